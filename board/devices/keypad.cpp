/*
 * Models the key matrix from sixteen contacts. Operator calls act on a contact, whose change
 * callback recomputes the key-down line. Bus reads go through byte_at(), which works out the
 * column bits from the contacts at that moment, so no scan result is stored. read() adds notes and
 * trace entries to this, peek() does not.
 */
#include "devices/keypad.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "sim/memory_map.h"

namespace s3cev40 {

namespace {

constexpr int kRows = 4, kColumns = 4;
constexpr uint32_t kRowSelectShift = 1;  // A1..A4 select rows 0..3, active low
constexpr uint8_t kColumnsFree = 0x0f;

template <std::size_t... I>
std::array<Contact, sizeof...(I)> make_contacts(Context& ctx, std::index_sequence<I...>) {
  // The comma operator discards each index and yields one Contact, built in place in the array.
  // That matters because a Contact's timer callback holds the object's own address, which a move
  // would leave stale.
  return {{((void)I, Contact{ctx})...}};
}

}  // namespace

Keypad::Keypad(Context& ctx, PortLine key_down_line)
    : ctx_(ctx),
      line_(key_down_line),
      notes_(ctx.log, "keypad", kKeypadAddress),
      keys_(make_contacts(ctx, std::make_index_sequence<kKeypadKeys>{})) {
  for (Contact& key : keys_) key.on_change([this](bool) { update_line(); });
}

void Keypad::reset() {
  for (Contact& key : keys_) key.settle();
  // settle() reports only contacts that change, so the line is also set here for keys that were
  // already at rest.
  update_line();
}

const Contact& Keypad::contact(int key) const {
  if (key < 0 || key >= kKeypadKeys)
    throw std::out_of_range("keypad: no key " + std::to_string(key) + " (keys are 0..15)");
  return keys_[key];
}

Contact& Keypad::contact(int key) {
  return const_cast<Contact&>(std::as_const(*this).contact(key));
}

void Keypad::press(int key) { contact(key).actuate(true); }
void Keypad::release(int key) { contact(key).actuate(false); }
void Keypad::release_all() {
  for (Contact& key : keys_) key.actuate(false);
}
bool Keypad::pressed(int key) const { return contact(key).pressed(); }
bool Keypad::closed(int key) const { return contact(key).closed(); }

void Keypad::set_bounce(bool on) {
  bounce_ = on;
  for (Contact& key : keys_) key.set_bounce(on);
}

void Keypad::update_line() {
  bool any_closed = false;
  // The line depends on all the keys together: one key opening must not free it while another is
  // still closed.
  for (const Contact& key : keys_) any_closed = any_closed || key.closed();
  if (any_closed)
    line_.drive(false);
  else
    line_.release();
}

uint8_t Keypad::byte_at(uint32_t offset) const {
  uint8_t columns = kColumnsFree;
  for (int row = 0; row < kRows; ++row) {
    // Offset 0x16 has only A3 low among A1..A4, so row 2 alone is read; with key 9 closed, column
    // 1 clears bit 2 and the low nibble becomes 0xb.
    if ((offset >> (kRowSelectShift + row)) & 1) continue;  // row line not driven
    for (int column = 0; column < kColumns; ++column) {
      // Within a row, the lowest key code sits on bit 3.
      if (keys_[kColumns * row + column].closed()) columns &= ~(1u << (kColumns - 1 - column));
    }
  }
  return unwired_ | columns;
}

// The read drives its rows low for one bus cycle (shown as one MCLK cycle).
void Keypad::trace_rows(uint32_t offset) {
  // Needs ctx_.trace to be set, which read() checks. The falls are all recorded at the start time
  // before the rises at the end time, so entries go in time order.
  const uint64_t now = ctx_.clock.now();
  const uint64_t from = ctx_.trace->ps_at(now), to = ctx_.trace->ps_at(now + 1);
  for (int row = 0; row < kRows; ++row) {
    if ((offset >> (kRowSelectShift + row)) & 1) continue;
    ctx_.trace->set_at(WaveTrace::kKeypad, from, wave::kKeypadRow + row, 0);
  }
  for (int row = 0; row < kRows; ++row) {
    if ((offset >> (kRowSelectShift + row)) & 1) continue;
    ctx_.trace->set_at(WaveTrace::kKeypad, to, wave::kKeypadRow + row, 1);
  }
}

uint32_t Keypad::read(uint32_t offset, unsigned size) {
  if (size != 1) notes_.note_once("read wider than a byte: each lane decoded");
  uint32_t value = 0;
  for (unsigned lane = 0; lane < size; ++lane)
    value |= uint32_t{byte_at(offset + lane)} << 8 * lane;
  if (ctx_.trace) trace_rows(offset);
  return value;
}

uint32_t Keypad::peek(uint32_t offset, unsigned size) {
  uint32_t value = 0;
  for (unsigned lane = 0; lane < size; ++lane)
    value |= uint32_t{byte_at(offset + lane)} << 8 * lane;
  return value;
}

void Keypad::write(uint32_t offset, uint32_t, unsigned) { notes_.read_only_write(offset); }

void Keypad::state(StateVisitor& v) {
  for (size_t key = 0; key < keys_.size(); ++key) v("key" + std::to_string(key), keys_[key]);
  v("bounce", bounce_);
  v("unwired", unwired_);
}

}  // namespace s3cev40
