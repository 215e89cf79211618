#include "soc/ports.h"

#include <string>

namespace s3cev40 {

namespace {

constexpr int kPortCount = 7;
constexpr std::array<int, kPortCount> kPinCount{10, 11, 16, 8, 9, 9, 8};
constexpr std::array<uint32_t, kPortCount> kConMask{0x3ff,   0x7ff,    0xffffffff, 0xffff,
                                                    0x3ffff, 0x3fffff, 0xffff};
// Port A and B pins start in their functions (the address bus and chip selects), port C
// in its data-bus function, ports D..G as inputs with pull-ups on.
constexpr std::array<uint32_t, kPortCount> kConReset{0x3ff, 0x7ff, 0xaaaaaaaa, 0, 0, 0, 0};

constexpr uint32_t kSpucr = 0x4c, kExtint = 0x50, kExtintpnd = 0x54;
constexpr uint32_t kSpucrReset = 0x4;

// Register kinds within a port's block.
enum Kind { kCon, kDat, kPup };

// Offsets: A and B have PCON, PDAT (8 bytes each) from 0x00; C..G have PCON, PDAT, PUP
// (12 bytes each) from 0x10.
bool decode(uint32_t reg, int* port, Kind* kind) {
  if (reg < 0x10) {
    *port = static_cast<int>(reg / 8);
    *kind = static_cast<Kind>(reg % 8 / 4);
    return true;
  }
  if (reg < kSpucr) {
    *port = 2 + static_cast<int>((reg - 0x10) / 12);
    *kind = static_cast<Kind>((reg - 0x10) % 12 / 4);
    return true;
  }
  return false;
}

uint32_t pin_mask(int port) { return (1u << kPinCount[port]) - 1; }

// EXTINT's 3-bit field of line n (at bits 4n+2..4n).
enum Trigger { kLowLevel, kHighLevel, kFalling, kRising, kBoth };
Trigger trigger_of(uint32_t extint, int line) {
  const uint32_t field = (extint >> (4 * line)) & 7;
  if (field < 2) return field == 0 ? kLowLevel : kHighLevel;
  return static_cast<Trigger>(1 + (field >> 1));  // 01x falling, 10x rising, 11x both
}

constexpr int kEintLines = 8;
constexpr uint32_t kEintFunction = 3;  // PCONG field 11

int eint_source(int line) { return kSrcEint0 - line; }  // EINT0..3: sources 25..22

}  // namespace

Ports::Ports(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx), interrupts_(interrupts), warnings_(ctx.log, "I/O ports", kPortsBase) {
  reset();
}

int Ports::pin_count(Port port) { return kPinCount[static_cast<int>(port)]; }

void Ports::reset() {
  for (int p = 0; p < kPortCount; ++p) {
    PortState& s = ports_[p];
    s.con = kConReset[p];
    s.dat = s.pup = 0;
    s.outputs = outputs_of(static_cast<Port>(p), s.con);
  }
  spucr_ = kSpucrReset;
  extint_ = extintpnd_ = 0;
  for (int p = 0; p < kPortCount; ++p) refresh(static_cast<Port>(p));
}

uint32_t Ports::outputs_of(Port port, uint32_t con) {
  const int p = static_cast<int>(port);
  if (port == Port::A || port == Port::B) return ~con & pin_mask(p);  // 0 = output
  uint32_t outputs = 0;
  for (int pin = 0; pin < kPinCount[p]; ++pin) {
    // PCONF gives pins 5..8 3-bit fields from bit 10; every other field is 2 bits wide.
    const bool wide = port == Port::F && pin >= 5;
    const uint32_t field = wide ? (con >> (10 + 3 * (pin - 5))) & 7 : (con >> (2 * pin)) & 3;
    if (field == 1) outputs |= 1u << pin;
  }
  return outputs;
}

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
  s.driven |= bit;
  s.drive_levels = level ? s.drive_levels | bit : s.drive_levels & ~bit;
  refresh(port);
}

void Ports::release(Port port, int pin) {
  if (!valid_pin(port, pin)) return;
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
  return (state(port).pup >> pin & 1) == 0;  // PUPx bit 0 = pull-up on
}

void Ports::refresh(Port port) {
  const int p = static_cast<int>(port);
  PortState& s = ports_[p];
  const uint32_t inputs_level = (s.driven & s.drive_levels) | ~s.driven;  // free lines high
  const uint32_t old_levels = s.levels;
  s.levels = ((s.dat & s.outputs) | (inputs_level & ~s.outputs)) & pin_mask(p);
  if (port == Port::G) detect_external_interrupts(old_levels, s.levels);
  const uint32_t changed = old_levels ^ s.levels;
  if (changed == 0) return;
  for (int pin = 0; pin < kPinCount[p]; ++pin) {
    if (!(changed >> pin & 1)) continue;
    const bool level = (s.levels >> pin & 1) != 0;
    for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i](port, pin, level);
  }
}

void Ports::detect_external_interrupts(uint32_t old_levels, uint32_t new_levels) {
  const uint32_t pcong = state(Port::G).con;
  for (int line = 0; line < kEintLines; ++line) {
    const bool enabled = ((pcong >> (2 * line)) & 3) == kEintFunction;
    const Trigger trigger = trigger_of(extint_, line);
    const bool was = (old_levels >> line & 1) != 0, is = (new_levels >> line & 1) != 0;
    bool fire = false, held = false;
    if (!enabled) {
      // A line out of its interrupt function detects nothing.
    } else if (trigger == kLowLevel || trigger == kHighLevel) {
      held = is == (trigger == kHighLevel);
    } else {
      const bool fell = was && !is, rose = !was && is;
      fire = trigger == kFalling ? fell : trigger == kRising ? rose : fell || rose;
    }
    if (line < 4) {
      interrupts_.set_level(eint_source(line), held);
      if (fire) interrupts_.request(eint_source(line));
    } else if (fire || held) {
      extintpnd_ |= 1u << (line - 4);
    }
  }
  interrupts_.set_level(kSrcEint4567, (extintpnd_ & 0xf) != 0);
}

uint32_t Ports::read(uint32_t offset, unsigned size) {
  const uint32_t reg = offset & ~3u;
  uint32_t value = 0;
  int p;
  Kind kind;
  if (decode(reg, &p, &kind)) {
    const PortState& s = ports_[p];
    value = kind == kCon ? s.con : kind == kDat ? s.levels : s.pup;
  } else if (reg == kSpucr) {
    value = spucr_;
  } else if (reg == kExtint) {
    value = extint_;
  } else if (reg == kExtintpnd) {
    value = extintpnd_;
  } else {
    warnings_.unimplemented_read(offset);
  }
  return read_lanes(value, offset, size);
}

void Ports::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = offset & ~3u;
  int p;
  Kind kind;
  if (decode(reg, &p, &kind)) {
    PortState& s = ports_[p];
    const Port port = static_cast<Port>(p);
    if (kind == kCon) {
      s.con = write_lanes(s.con, offset, value, size) & kConMask[p];
      s.outputs = outputs_of(port, s.con);
    } else if (kind == kDat) {
      s.dat = write_lanes(s.dat, offset, value, size) & pin_mask(p);
    } else {
      s.pup = write_lanes(s.pup, offset, value, size) & pin_mask(p);
    }
    refresh(port);
  } else if (reg == kSpucr) {
    spucr_ = write_lanes(spucr_, offset, value, size) & 0x7;
  } else if (reg == kExtint) {
    extint_ = write_lanes(extint_, offset, value, size) & 0x77777777;
    refresh(Port::G);
  } else if (reg == kExtintpnd) {
    extintpnd_ &= ~write_lanes(0, offset, value, size);
    refresh(Port::G);  // lines still held at their level pend again
  } else {
    warnings_.unimplemented_write(offset);
  }
}

}  // namespace s3cev40
