#include "soc/clock_power.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t { kPllcon = 0x0, kClkcon = 0x4, kClkslow = 0x8, kLocktime = 0xc };

constexpr uint32_t kPllconReset = 0x38080;
constexpr uint32_t kClkconReset = 0x7ff8;
constexpr uint32_t kClkslowReset = 0x9;
constexpr uint32_t kLocktimeReset = 0xfff;

// CLKCON bits.
constexpr uint32_t kStop = 1u << 0;
constexpr uint32_t kSlIdle = 1u << 1;
constexpr uint32_t kIdle = 1u << 2;
constexpr uint32_t kPeripheralClocks = 0x7ff8;  // bits 14..3

// CLKSLOW fields.
constexpr uint32_t kSlowValMask = 0xf;
constexpr uint32_t kSlowBit = 1u << 4;
constexpr uint32_t kPllOff = 1u << 5;

enum NoteKey { kStopAsIdle, kPllOffInNormalMode, kClockGating };

}  // namespace

ClockPower::ClockPower(Context& ctx)
    : ctx_(ctx), warnings_(ctx.log, "clock and power", kClockPowerBase) {
  reset();
}

void ClockPower::reset() {
  pllcon_ = kPllconReset;
  clkcon_ = kClkconReset;
  clkslow_ = kClkslowReset;
  locktime_ = kLocktimeReset;
  pll_programmed_ = false;
  apply_mclk();
}

uint32_t ClockPower::pll_output_hz(uint32_t pllcon) {
  const uint64_t mdiv = (pllcon >> 12) & 0xff, pdiv = (pllcon >> 4) & 0x3f, sdiv = pllcon & 0x3;
  return static_cast<uint32_t>((mdiv + 8) * kClkinHz / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::mclk_hz() const {
  if (clkslow_ & kSlowBit) {
    const uint32_t slow_val = clkslow_ & kSlowValMask;
    return slow_val == 0 ? kClkinHz : kClkinHz / (2 * slow_val);
  }
  if (!pll_programmed_ || (clkslow_ & kPllOff)) return kClkinHz;
  return pll_output_hz(pllcon_);
}

void ClockPower::apply_mclk() { ctx_.clock.set_mclk_hz(mclk_hz()); }

uint32_t ClockPower::read(uint32_t offset, unsigned size) {
  uint32_t value = 0;
  switch (offset & ~3u) {
    case kPllcon:
      value = pllcon_;
      break;
    case kClkcon:
      value = clkcon_;
      break;
    case kClkslow:
      value = clkslow_;
      break;
    case kLocktime:
      value = locktime_;
      break;
    default:
      warnings_.unimplemented_read(offset);
      break;
  }
  return read_lanes(value, offset, size);
}

void ClockPower::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = offset & ~3u;
  uint32_t current = 0;
  switch (reg) {
    case kPllcon:
      current = pllcon_;
      break;
    case kClkcon:
      current = clkcon_;
      break;
    case kClkslow:
      current = clkslow_;
      break;
    case kLocktime:
      current = locktime_;
      break;
    default:
      warnings_.unimplemented_write(offset);
      return;
  }
  write_register(reg, write_lanes(current, offset, value, size));
}

void ClockPower::write_register(uint32_t reg, uint32_t value) {
  switch (reg) {
    case kPllcon:
      pllcon_ = value & 0xff3f3;
      pll_programmed_ = true;
      apply_mclk();
      break;
    case kClkslow:
      clkslow_ = value & 0x3f;
      if ((clkslow_ & kPllOff) && !(clkslow_ & kSlowBit))
        warnings_.note_once(kPllOffInNormalMode,
                            "PLL switched off outside slow mode: MCLK taken as the crystal");
      apply_mclk();
      break;
    case kLocktime:
      locktime_ = value & 0xfff;
      break;
    case kClkcon:
      if ((value & kPeripheralClocks) != kPeripheralClocks)
        warnings_.note_once(kClockGating, "peripheral clock gating is not modelled");
      // The idle and stop bits read back cleared: by the next read the CPU has woken.
      clkcon_ = value & (kPeripheralClocks | kSlIdle);
      if (value & kStop)
        warnings_.note_once(kStopAsIdle, "STOP mode is modelled as IDLE: any interrupt wakes");
      if ((value & (kIdle | kStop)) && ctx_.enter_idle) ctx_.enter_idle();
      break;
  }
}

}  // namespace s3cev40
