/*
 * Works out MCLK from the clock registers and passes it to the simulation clock. Writes to PLLCON
 * and CLKSLOW are stored first, then their handlers call apply_mclk(), which recomputes the rate
 * from the stored values. CLKCON does not affect the rate; its handler passes idle requests on to
 * the context.
 */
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

}  // namespace

// CLKCON's idle and stop bits read back cleared: by the next read the CPU has woken.
// clang-format off
const RegisterFile<ClockPower>::Table ClockPower::kRegisters = {
    // name       offset     reset           writable                   read     write
    {"PLLCON",   kPllcon,   kPllconReset,   0xff3f3,                   nullptr, &ClockPower::pllcon_written},
    {"CLKCON",   kClkcon,   kClkconReset,   kPeripheralClocks|kSlIdle, nullptr, &ClockPower::clkcon_written},
    {"CLKSLOW",  kClkslow,  kClkslowReset,  0x3f,                      nullptr, &ClockPower::clkslow_written},
    {"LOCKTIME", kLocktime, kLocktimeReset, 0xfff},
};
// clang-format on

ClockPower::ClockPower(Context& ctx)
    : ctx_(ctx),
      notes_(ctx.log, "clock and power", kClockPowerBase),
      regs_(*this, kRegisters, kClockPowerSize, notes_),
      pllcon_(regs_[kPllcon]),
      clkslow_(regs_[kClkslow]) {
  reset();
}

void ClockPower::reset() {
  regs_.reset();
  // Cleared before apply_mclk(), which would otherwise still select the PLL after a reset.
  pll_programmed_ = false;
  apply_mclk();
}

uint32_t ClockPower::pll_output_hz(uint32_t pllcon) {
  // The reset value 0x38080 gives mdiv 56, pdiv 8 and sdiv 0: 64 x 8 MHz / 10 = 51.2 MHz. The
  // divisor is at least 2, so no register value divides by zero.
  const uint64_t mdiv = (pllcon >> 12) & 0xff, pdiv = (pllcon >> 4) & 0x3f, sdiv = pllcon & 0x3;
  return static_cast<uint32_t>((mdiv + 8) * kClkinHz / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::mclk_hz() const {
  // Slow mode is tested first and so overrides the PLL settings. A divider value of 2 gives 8 MHz
  // / 4 = 2 MHz; 0 means the undivided crystal.
  if (clkslow_ & kSlowBit) {
    const uint32_t slow_val = clkslow_ & kSlowValMask;
    return slow_val == 0 ? kClkinHz : kClkinHz / (2 * slow_val);
  }
  // The reset value of PLLCON is a valid setting but does not count until the register has been
  // written.
  if (!pll_programmed_ || (clkslow_ & kPllOff)) return kClkinHz;
  return pll_output_hz(pllcon_);
}

void ClockPower::apply_mclk() { ctx_.clock.set_mclk_hz(mclk_hz()); }

uint32_t ClockPower::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void ClockPower::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

void ClockPower::pllcon_written(unsigned, uint32_t, uint32_t) {
  pll_programmed_ = true;
  apply_mclk();
}

void ClockPower::clkslow_written(unsigned, uint32_t, uint32_t) {
  if ((clkslow_ & kPllOff) && !(clkslow_ & kSlowBit))
    notes_.note_once("PLL switched off outside slow mode: MCLK taken as the crystal");
  apply_mclk();
}

void ClockPower::clkcon_written(unsigned, uint32_t value, uint32_t) {
  if ((value & kPeripheralClocks) != kPeripheralClocks)
    notes_.note_once("peripheral clock gating is not modelled");
  if (value & kStop) notes_.note_once("STOP mode is modelled as IDLE: any interrupt wakes");
  // Idle and stop are not writable bits, so the request is visible only in the written value. The
  // callback is optional: with none set, the request does nothing.
  if ((value & (kIdle | kStop)) && ctx_.enter_idle) ctx_.enter_idle();
}

void ClockPower::state(StateVisitor& v) {
  regs_.state(v);
  // Saved separately because PLLCON alone cannot show whether it was written: firmware may have
  // programmed its reset value.
  v("pll_programmed", pll_programmed_);
}

}  // namespace s3cev40
