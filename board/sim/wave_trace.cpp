/*
 * Signal changes are queued per stream, merged by time and handed to a sink in batches, with IIS
 * frames passed along whole. The catalogue part names the signals and turns a user's selection
 * into flags per name and per id; the id flags decide what gets queued. Reports go through add()
 * or iis_frame(), which call flush() once enough has piled up. `flushed_` ties both sides
 * together: it is the latest time handed on, and new reports are moved up to it so that output
 * never runs backwards.
 */
#include "sim/wave_trace.h"

#include <algorithm>
#include <stdexcept>

namespace s3cev40 {

namespace wave {

namespace {

// Port 1, pin 4 gives "PB4".
std::string pin_name(int port, int pin) {
  return std::string("P") + static_cast<char>('A' + port) + std::to_string(pin);
}

// A name's position here is its index in Selection::names. Several names may share an id: L3MODE
// and PB4 are both level_id(1, 4), so one recorded change serves both.
std::vector<SignalName> make_names() {
  std::vector<SignalName> names;
  const auto add = [&](std::string scope, std::string name, uint32_t id, int width = 1) {
    names.push_back({std::move(scope), std::move(name), id, width});
  };
  for (int port = 0; port < kPortCount; ++port)
    for (int pin = 0; pin < kPortPins[port]; ++pin)
      add("ports", pin_name(port, pin), level_id(port, pin));
  for (int port = 0; port < kPortCount; ++port)
    for (int pin = 0; pin < kPortPins[port]; ++pin)
      add("dir", pin_name(port, pin), output_id(port, pin));
  add("uart0", "TXD", kUart0Txd);
  add("uart0", "RXD", kUart0Rxd);
  add("uart1", "TXD", kUart1Txd);
  add("uart1", "RXD", kUart1Rxd);
  add("l3", "L3MODE", level_id(1, 4));
  add("l3", "L3CLOCK", level_id(1, 5));
  add("l3", "L3DATA", level_id(0, 9));
  add("iis", "LRCK", kIisLrck);
  add("iis", "SCLK", kIisSclk);
  add("iis", "SDO", kIisSdo);
  add("iis", "SDI", kIisSdi);
  add("leds", "LEFT", kLedLeft);
  add("leds", "RIGHT", kLedRight);
  add("segs", "SEGS", kSegs, 8);
  for (int row = 0; row < 4; ++row)
    add("keypad", "ROW" + std::to_string(row + 1), kKeypadRow + row);
  add("keypad", "KEYDOWN", level_id(6, 1));
  add("buttons", "LEFT", level_id(6, 6));
  add("buttons", "RIGHT", level_id(6, 7));
  for (int s = 0; s < kIrqSources; ++s) add("irq", interrupt_source_name(s), kIrqLine + s);
  add("cpu", "IRQ", kCpuIrq);
  add("cpu", "FIQ", kCpuFiq);
  for (int t = 0; t < kToutCount; ++t) add("timers", "TOUT" + std::to_string(t), kTout + t);
  return names;
}

}  // namespace

// Built on the first call and unchanged after that, so references and indexes into it stay valid.
const std::vector<SignalName>& signal_names() {
  static const std::vector<SignalName> names = make_names();
  return names;
}

std::string group_list() {
  std::string list;
  for (const SignalName& s : signal_names()) {
    // A substring test is enough because no scope's name lies inside another's; a new scope called
    // "uart" would be left out of the list.
    if (list.find(s.scope) != std::string::npos) continue;
    list += (list.empty() ? "" : ", ") + s.scope;
  }
  return list;
}

Selection select_signals(const std::vector<std::string>& selection) {
  const std::vector<SignalName>& names = signal_names();
  Selection on{std::vector<bool>(names.size(), selection.empty()),
               std::vector<bool>(kSignalCount, selection.empty())};
  for (const std::string& wanted : selection) {
    bool found = false;
    for (size_t i = 0; i < names.size(); ++i) {
      const SignalName& s = names[i];
      // A bare name can match more than one entry: "PB4" selects both the level and the direction
      // of the pin, "TXD" both UARTs.
      if (wanted == "all" || wanted == s.scope || wanted == s.name ||
          wanted == s.scope + "." + s.name) {
        // Names and ids are marked apart: choosing "L3DATA" records the id it shares with PA9
        // without declaring PA9.
        on.names[i] = true;
        on.ids[s.id] = true;
        found = true;
      }
    }
    if (!found)
      throw std::invalid_argument("unknown signal '" + wanted + "' (a group: " + group_list() +
                                  "; or a signal such as PB4, uart0.TXD, L3DATA, TOUT0)");
  }
  return on;
}

}  // namespace wave

WaveTrace::WaveTrace(const VirtualClock& clock, std::vector<bool> enabled, Sink& sink)
    : clock_(&clock), enabled_(std::move(enabled)), sink_(sink) {
  // Lookups index by signal id unchecked, so the flags must cover the whole id range.
  enabled_.resize(wave::kSignalCount, false);
}

void WaveTrace::add(int stream, uint64_t ps, uint32_t id, uint32_t value) {
  if (!enabled_[id]) return;
  Queue& q = queues_[stream];
  // A stream is ordered in itself; nothing goes before what was handed on already.
  ps = std::max(ps, flushed_);
  // With `flushed_` at 500 and the stream's last change at 700, a report for 400 is recorded at
  // 700.
  if (!q.changes.empty()) ps = std::max(ps, q.changes.back().ps);
  q.changes.push_back({ps, id, value});
  if (++buffered_ >= flush_at_) flush(false);
}

void WaveTrace::cut(Stream stream, uint64_t ps) {
  Queue& q = queues_[stream];
  // The stream is in time order, so trimming from the back suffices. It stops at `next`, as
  // changes already handed on cannot be recalled.
  while (q.changes.size() > q.next && q.changes.back().ps >= ps) {
    q.changes.pop_back();
    --buffered_;
  }
}

// Records edges, not bits. For 0x282 with a count of 10 the line changes at bits 0, 1, 2, 7, 8 and
// 9, six changes in all. Bits are read from a 32-bit word, so `count` must not exceed 32.
void WaveTrace::serial_character(Stream stream, uint32_t line, uint64_t start_cycle,
                                 uint64_t bit_cycles, uint32_t bits, int count) {
  if (!enabled_[line]) return;
  uint32_t level = 1;  // the idle line
  for (int i = 0; i < count; ++i) {
    const uint32_t bit = bits >> i & 1;
    if (bit != level) add(stream, ps_at(start_cycle + bit_cycles * i), line, bit);
    level = bit;
  }
  // A character ending low, such as a break, returns to idle one bit time after its last bit
  // began.
  if (level != 1) add(stream, ps_at(start_cycle + bit_cycles * count), line, 1);
}

void WaveTrace::iis_frame(uint64_t start_cycle, uint64_t cycles, int slots, bool sending,
                          int16_t out_left, int16_t out_right, bool receiving, int16_t in_left,
                          int16_t in_right) {
  // Only the start is moved up to `flushed_`; the span is taken from the unmoved times, so a late
  // frame keeps its length.
  const uint64_t t0 = std::max(ps_at(start_cycle), flushed_);
  const IisFrame frame{t0,
                       ps_at(start_cycle + cycles) - ps_at(start_cycle),
                       slots,
                       enabled_[wave::kIisSclk],
                       enabled_[wave::kIisLrck],
                       sending && enabled_[wave::kIisSdo],
                       receiving && enabled_[wave::kIisSdi],
                       out_left,
                       out_right,
                       in_left,
                       in_right};
  if (!frame.clock && !frame.lrck && !frame.sending && !frame.receiving) return;
  frames_.push_back(frame);
  if (++buffered_ >= flush_at_) flush(false);
}

// Slot k of the frame lasts from half-period 2k to 2k + 2; SCLK rises at 2k + 1.
void WaveTrace::IisLines::expand(const IisFrame& f, std::vector<Change>& out) {
  // Two channels of `slots` bit clocks, two halves each: 64 halves for 16 slots.
  const uint64_t halves = 4 * static_cast<uint64_t>(f.slots);
  // Each edge is computed from the frame's start, so rounding does not build up over the slots.
  const auto at = [&](uint64_t half) { return f.ps + f.span_ps * half / halves; };
  const auto bit_of = [&](int16_t left, int16_t right, uint32_t prev_lsb, int slot) -> uint32_t {
    // Slot 0 carries the previous frame's right LSB; 1..16 the left word, 17.. the right one.
    if (slot == 0) return prev_lsb;
    // With 16 slots, slot 1 carries the left word's bit 15, slot 16 its bit 0, slot 17 the right
    // word's bit 15 and slot 31 its bit 1. Bit 0 of the right word is left for the next frame's
    // slot 0.
    const bool in_left = slot <= f.slots;
    const int in_word = in_left ? slot - 1 : slot - f.slots - 1;
    const auto word = static_cast<uint16_t>(in_left ? left : right);
    return in_word < 16 ? (word >> (15 - in_word)) & 1 : 0;
  };
  for (int slot = 0; slot < 2 * f.slots; ++slot) {
    const uint64_t fall = at(2 * static_cast<uint64_t>(slot));
    if (f.clock) out.push_back({fall, wave::kIisSclk, 0});
    if (f.lrck && (slot == 0 || slot == f.slots))
      out.push_back({fall, wave::kIisLrck, slot == 0 ? 0u : 1u});
    if (f.sending)
      out.push_back({fall, wave::kIisSdo, bit_of(f.out_left, f.out_right, sdo_lsb_, slot)});
    if (f.receiving)
      out.push_back({fall, wave::kIisSdi, bit_of(f.in_left, f.in_right, sdi_lsb_, slot)});
    if (f.clock) out.push_back({at(2 * static_cast<uint64_t>(slot) + 1), wave::kIisSclk, 1});
  }
  // Kept for the next call, so frames must be expanded in order through the same object. A frame
  // without data on a line resets its bit to 0.
  sdo_lsb_ = f.sending ? static_cast<uint16_t>(f.out_right) & 1 : 0;
  sdi_lsb_ = f.receiving ? static_cast<uint16_t>(f.in_right) & 1 : 0;
}

// Picks a time limit, takes the frames that end by it, merges the queues up to it, then compacts
// what was handed on.
void WaveTrace::flush(bool all) {
  const uint64_t now = now_ps();
  uint64_t mark = all ? UINT64_MAX : (now > kLag ? now - kLag : 0);
  // Whole frames only: the other streams stop where the first frame left behind begins.
  frame_batch_.clear();
  while (next_frame_ < frames_.size()) {
    const IisFrame& f = frames_[next_frame_];
    if (f.ps + f.span_ps > mark) {
      // With the limit at 1000 and a frame from 900 to 1100, the limit drops to 900, so later
      // changes wait for that frame.
      mark = std::min(mark, f.ps);
      break;
    }
    frame_batch_.push_back(f);
    ++next_frame_;
  }
  // The frames' end counts as handed on too, or a later report could land inside a frame already
  // written.
  if (!frame_batch_.empty())
    flushed_ = std::max(flushed_, frame_batch_.back().ps + frame_batch_.back().span_ps);
  if (next_frame_ > frames_.size() / 2) {
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<ptrdiff_t>(next_frame_));
    next_frame_ = 0;
  }
  batch_.clear();
  for (;;) {
    // The stream whose next change comes first; ties keep the streams' order.
    Queue* first = nullptr;
    for (Queue& q : queues_)
      if (q.next < q.changes.size() && q.changes[q.next].ps <= mark &&
          (!first || q.changes[q.next].ps < first->changes[first->next].ps))
        first = &q;
    if (!first) break;
    // Everything of this stream up to the next stream's first change goes in one run.
    uint64_t until = mark;
    // If this stream holds 10, 20 and 50 and another starts at 30, the run takes 10 and 20, then
    // the outer loop picks the other stream.
    for (Queue& q : queues_)
      if (&q != first && q.next < q.changes.size()) until = std::min(until, q.changes[q.next].ps);
    do {
      batch_.push_back(first->changes[first->next++]);
    } while (first->next < first->changes.size() && first->changes[first->next].ps <= until);
    flushed_ = std::max(flushed_, batch_.back().ps);
  }
  // Counted afresh from what remains, both queued changes and frames.
  buffered_ = 0;
  for (Queue& q : queues_) {
    // Handed-on changes are dropped once they are the larger part: each moves at most once.
    if (q.next > q.changes.size() / 2) {
      q.changes.erase(q.changes.begin(), q.changes.begin() + static_cast<ptrdiff_t>(q.next));
      q.next = 0;
    }
    buffered_ += q.changes.size() - q.next;
  }
  buffered_ += frames_.size() - next_frame_;
  // A fixed threshold would make each report flush again while a large backlog waits. With 1000
  // left behind, the next flush comes at 66536.
  flush_at_ = buffered_ + kFlushEvery;  // what stays behind the watermark waits for more
  // The sink gets pointers into buffers that the next flush clears and refills, so it must copy
  // what it wants to keep.
  if (!batch_.empty() || !frame_batch_.empty())
    sink_.write(batch_.data(), batch_.size(), frame_batch_.data(), frame_batch_.size());
}

// Called before the clock goes back to 0.
void WaveTrace::clock_restarted() {
  flush(true);
  // Changes may have been reported ahead of the clock: if the old clock stands at 80 and a change
  // at 95 went out, the new boot's cycle 0 falls at 95.
  offset_ = std::max(flushed_, offset_ + clock_->picoseconds());
}

void WaveTrace::clock_replaced(const VirtualClock& next) {
  // Must come before the swap, since it reads the old clock for the final flush and the new
  // offset.
  clock_restarted();
  clock_ = &next;
}

}  // namespace s3cev40
