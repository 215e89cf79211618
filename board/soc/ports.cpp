/*
 * Computes the level of every I/O port pin from the data registers, the pin directions and the
 * levels that outside devices drive, and reports each change. Register writes and drive or release
 * calls end in refresh, which merges these sources, stores the result, and tells the trace and the
 * listeners which pins moved. Port G also goes through external interrupt detection, which
 * compares old and new levels and signals the interrupt controller. Directions are cached per
 * port, so they must be recomputed from PCONx before refresh runs.
 */
#include "soc/ports.h"

#include <string>

namespace s3cev40 {

namespace {

constexpr int kPortCount = 7;
// Indexed by port number, A = 0 to G = 6, like kPcon below. Loops and masks take their bounds from
// here; port A's 10 pins give the mask 0x3ff.
constexpr std::array<int, kPortCount> kPinCount{10, 11, 16, 8, 9, 9, 8};
// PCONx of each port; PDATx follows at + 4 and, from port C on, PUPx at + 8.
constexpr std::array<uint32_t, kPortCount> kPcon{0x00, 0x08, 0x10, 0x1c, 0x28, 0x34, 0x40};
constexpr uint32_t kSpucr = 0x4c, kExtint = 0x50, kExtintpnd = 0x54;

uint32_t pin_mask(int port) { return (1u << kPinCount[port]) - 1; }

// EXTINT's 3-bit field of line n (at bits 4n+2..4n).
enum Trigger { kLowLevel, kHighLevel, kFalling, kRising, kBoth };
// The last line relies on the order of Trigger: fields 2 and 3 give 1 + 1 = kFalling, 4 and 5 give
// 1 + 2 = kRising, 6 and 7 give 1 + 3 = kBoth.
Trigger trigger_of(uint32_t extint, int line) {
  const uint32_t field = (extint >> (4 * line)) & 7;
  if (field < 2) return field == 0 ? kLowLevel : kHighLevel;
  return static_cast<Trigger>(1 + (field >> 1));  // 01x falling, 10x rising, 11x both
}

constexpr int kEintLines = 8;
constexpr uint32_t kEintFunction = 3;  // PCONG field 11

int eint_source(int line) { return kSrcEint0 - line; }  // EINT0..3: sources 25..22

}  // namespace

// Port A and B pins start in their functions (the address bus and chip selects), port C in
// its data-bus function, ports D..G as inputs with pull-ups on. PDATx reads the pins' levels;
// the last column is the port, A = 0, that the actions get.
// clang-format off
const RegisterFile<Ports>::Table Ports::kRegisters = {
    // name       offset      reset       writable    read                    write                      count stride port
    {"PCONA",     0x00,       0x3ff,      0x3ff,      nullptr,                &Ports::con_written,       1, 4, 0},
    {"PDATA",     0x04,       0,          0x3ff,      &Ports::read_dat,       &Ports::pins_written,      1, 4, 0},
    {"PCONB",     0x08,       0x7ff,      0x7ff,      nullptr,                &Ports::con_written,       1, 4, 1},
    {"PDATB",     0x0c,       0,          0x7ff,      &Ports::read_dat,       &Ports::pins_written,      1, 4, 1},
    {"PCONC",     0x10,       0xaaaaaaaa, 0xffffffff, nullptr,                &Ports::con_written,       1, 4, 2},
    {"PDATC",     0x14,       0,          0xffff,     &Ports::read_dat,       &Ports::pins_written,      1, 4, 2},
    {"PUPC",      0x18,       0,          0xffff,     nullptr,                &Ports::pins_written,      1, 4, 2},
    {"PCOND",     0x1c,       0,          0xffff,     nullptr,                &Ports::con_written,       1, 4, 3},
    {"PDATD",     0x20,       0,          0xff,       &Ports::read_dat,       &Ports::pins_written,      1, 4, 3},
    {"PUPD",      0x24,       0,          0xff,       nullptr,                &Ports::pins_written,      1, 4, 3},
    {"PCONE",     0x28,       0,          0x3ffff,    nullptr,                &Ports::con_written,       1, 4, 4},
    {"PDATE",     0x2c,       0,          0x1ff,      &Ports::read_dat,       &Ports::pins_written,      1, 4, 4},
    {"PUPE",      0x30,       0,          0x1ff,      nullptr,                &Ports::pins_written,      1, 4, 4},
    {"PCONF",     0x34,       0,          0x3fffff,   nullptr,                &Ports::con_written,       1, 4, 5},
    {"PDATF",     0x38,       0,          0x1ff,      &Ports::read_dat,       &Ports::pins_written,      1, 4, 5},
    {"PUPF",      0x3c,       0,          0x1ff,      nullptr,                &Ports::pins_written,      1, 4, 5},
    {"PCONG",     0x40,       0,          0xffff,     nullptr,                &Ports::con_written,       1, 4, 6},
    {"PDATG",     0x44,       0,          0xff,       &Ports::read_dat,       &Ports::pins_written,      1, 4, 6},
    {"PUPG",      0x48,       0,          0xff,       nullptr,                &Ports::pins_written,      1, 4, 6},
    {"SPUCR",     kSpucr,     0x4,        0x7},
    {"EXTINT",    kExtint,    0,          0x77777777, nullptr,                &Ports::extint_written},
    {"EXTINTPND", kExtintpnd, 0,          0,          &Ports::read_extintpnd, &Ports::extintpnd_written},
};
// clang-format on

Ports::Ports(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, "I/O ports", kPortsBase),
      regs_(*this, kRegisters, kPortsSize, notes_),
      extint_(regs_[kExtint]) {
  reset();
}

int Ports::pin_count(Port port) { return kPinCount[static_cast<int>(port)]; }

uint32_t Ports::con(int port) const { return regs_[kPcon[port]]; }
uint32_t Ports::dat(int port) const { return regs_[kPcon[port] + 4]; }
// Ports A and B have no pull-up register. Without the port check, port A's offset + 8 would land
// on PCONB.
uint32_t Ports::pup(int port) const { return port < 2 ? 0 : regs_[kPcon[port] + 8]; }

// What outside devices drive is kept, so driven inputs hold their level through a reset. All
// directions are recomputed before the first refresh, because a listener called from it may ask
// about another port.
void Ports::reset() {
  regs_.reset();
  extintpnd_ = 0;
  for (int p = 0; p < kPortCount; ++p) ports_[p].outputs = outputs_of(static_cast<Port>(p), con(p));
  for (int p = 0; p < kPortCount; ++p) refresh(static_cast<Port>(p));
}

// Returns a mask with a 1 for each pin that PCONx makes an output. Ports A and B have one bit per
// pin, so 0x3fe in PCONA makes only pin 0 an output; on the other ports a field value of 1 means
// output.
uint32_t Ports::outputs_of(Port port, uint32_t con) {
  const int p = static_cast<int>(port);
  if (port == Port::A || port == Port::B) return ~con & pin_mask(p);  // 0 = output
  uint32_t outputs = 0;
  for (int pin = 0; pin < kPinCount[p]; ++pin) {
    // PCONF gives pins 5..8 3-bit fields from bit 10; every other field is 2 bits wide.
    const bool wide = port == Port::F && pin >= 5;
    // On port F, pin 5 uses bits 12..10 and pin 8 uses bits 21..19, which is why PCONF is 22 bits
    // wide.
    const uint32_t field = wide ? (con >> (10 + 3 * (pin - 5))) & 7 : (con >> (2 * pin)) & 3;
    if (field == 1) outputs |= 1u << pin;
  }
  return outputs;
}

// Callers test this before shifting by the pin number, so a pin out of range never reaches a shift
// or an array index. A bad pin is logged, then ignored by drive and release and reported as false
// by the queries.
bool Ports::valid_pin(Port port, int pin) const {
  const int p = static_cast<int>(port);
  if (p >= 0 && p < kPortCount && pin >= 0 && pin < kPinCount[p]) return true;
  ctx_.log.warn_once(
      "ports pin " + std::to_string(p) + "/" + std::to_string(pin),
      "I/O ports: no pin " + std::to_string(pin) + " on port " + static_cast<char>('A' + p));
  return false;
}

void Ports::drive(Port port, int pin, bool level) {
  if (!valid_pin(port, pin)) return;
  PortState& s = state(port);
  const uint32_t bit = 1u << pin;
  // Recorded even while the pin is an output; the driven level then shows once PCONx turns the pin
  // back into an input.
  s.driven |= bit;
  s.drive_levels = level ? s.drive_levels | bit : s.drive_levels & ~bit;
  refresh(port);
}

void Ports::release(Port port, int pin) {
  if (!valid_pin(port, pin)) return;
  // The old bit in drive_levels may stay, as refresh ignores it while driven is clear.
  state(port).driven &= ~(1u << pin);
  refresh(port);
}

bool Ports::level(Port port, int pin) const {
  return valid_pin(port, pin) && (state(port).levels >> pin & 1) != 0;
}

uint32_t Ports::levels(Port port) const { return state(port).levels; }

bool Ports::is_output(Port port, int pin) const {
  return valid_pin(port, pin) && (state(port).outputs >> pin & 1) != 0;
}

bool Ports::pull_up_enabled(Port port, int pin) const {
  if (!valid_pin(port, pin) || port == Port::A || port == Port::B) return false;
  return (pup(static_cast<int>(port)) >> pin & 1) == 0;  // PUPx bit 0 = pull-up on
}

void Ports::refresh(Port port) {
  const int p = static_cast<int>(port);
  PortState& s = ports_[p];
  const uint32_t inputs_level = (s.driven & s.drive_levels) | ~s.driven;  // free lines high
  const uint32_t old_levels = s.levels;
  // Outputs take the data register, inputs the outside level. On an 8-pin port with outputs =
  // 0x02, data = 0x02, driven = 0x01 and drive_levels = 0, pin 0 is low, pin 1 is high and the
  // free pins are high: 0xfe.
  s.levels = ((dat(p) & s.outputs) | (inputs_level & ~s.outputs)) & pin_mask(p);
  // Must come before the early return below: a line still held at its active level has to pend
  // again after EXTINTPND is cleared, though no pin has changed.
  if (port == Port::G) detect_external_interrupts(old_levels, s.levels);
  const uint32_t changed = old_levels ^ s.levels;
  if (changed == 0) return;
  for (int pin = 0; pin < kPinCount[p]; ++pin) {
    if (!(changed >> pin & 1)) continue;
    // Read afresh for each pin, while the set of changed pins is fixed. If a listener drives this
    // port again, later pins report the newer level.
    const bool level = (s.levels >> pin & 1) != 0;
    if (ctx_.trace) ctx_.trace->set(wave::level_id(p, pin), level);
    for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i](port, pin, level);
  }
}

// Edges need old and new levels to differ, so a refresh without a change can't repeat an edge.
// Level triggers look only at the new levels and hold on each call.
void Ports::detect_external_interrupts(uint32_t old_levels, uint32_t new_levels) {
  const uint32_t pcong = con(static_cast<int>(Port::G));
  for (int line = 0; line < kEintLines; ++line) {
    const bool enabled = ((pcong >> (2 * line)) & 3) == kEintFunction;
    const Trigger trigger = trigger_of(extint_, line);
    const bool was = (old_levels >> line & 1) != 0, is = (new_levels >> line & 1) != 0;
    bool fire = false, held = false;
    if (!enabled) {
      // A line out of its interrupt function detects nothing.
    } else if (trigger == kLowLevel || trigger == kHighLevel) {
      // For kLowLevel the right side is false, so a low pin counts as held; for kHighLevel a high
      // pin does.
      held = is == (trigger == kHighLevel);
    } else {
      const bool fell = was && !is, rose = !was && is;
      fire = trigger == kFalling ? fell : trigger == kRising ? rose : fell || rose;
    }
    if (line < 4) {
      // Runs for disabled and edge-triggered lines too, with held false, so changing a line's
      // function or trigger drops a level left from before.
      interrupts_.set_level(eint_source(line), held);
      if (fire) interrupts_.request(eint_source(line));
    } else if (fire || held) {
      extintpnd_ |= 1u << (line - 4);
    }
  }
  // One source serves four lines, so it stays raised until all four pending bits are clear.
  interrupts_.set_level(kSrcEint4567, (extintpnd_ & 0xf) != 0);
}

uint32_t Ports::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void Ports::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

// Expects PCONx to hold its new value already, since con() reads it back. The old directions are
// saved first so that the trace gets only the pins whose direction changed.
void Ports::con_written(unsigned port, uint32_t, uint32_t) {
  const Port p = static_cast<Port>(port);
  const uint32_t old_outputs = ports_[port].outputs;
  ports_[port].outputs = outputs_of(p, con(static_cast<int>(port)));
  if (ctx_.trace) trace_directions(static_cast<int>(port), old_outputs ^ ports_[port].outputs);
  refresh(p);
}

// Uses ctx_.trace without a check, so the caller must make sure that it is set.
void Ports::trace_directions(int port, uint32_t changed) {
  for (int pin = 0; pin < kPinCount[port]; ++pin)
    if (changed >> pin & 1)
      ctx_.trace->set(wave::output_id(port, pin), ports_[port].outputs >> pin & 1);
}

// EXTINTPND bits are cleared by writing 1; lines still held at their level pend again.
void Ports::extintpnd_written(unsigned, uint32_t value, uint32_t) {
  // Zeros leave bits alone: with 0x5 pending, writing 0x1 leaves 0x4 and the shared source stays
  // raised.
  extintpnd_ &= ~value;
  refresh(Port::G);
}

// The levels are visited although refresh can derive them: they are the old side of its next
// comparison, and stale ones would give false edges and change reports after a restore.
void Ports::state(StateVisitor& v) {
  regs_.state(v);
  for (size_t port = 0; port < ports_.size(); ++port) {
    v.begin(std::string(1, static_cast<char>('A' + port)));
    v("outputs", ports_[port].outputs);
    v("driven", ports_[port].driven);
    v("drive_levels", ports_[port].drive_levels);
    v("levels", ports_[port].levels);
    v.end();
  }
  v("extintpnd", extintpnd_);
}

}  // namespace s3cev40
