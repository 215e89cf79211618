#pragma once
// Clock and power management: the PLL that makes MCLK from the 8 MHz crystal, slow mode,
// the peripheral clock enables and the idle request.
//
// The board's monitor leaves the PLL unprogrammed, so MCLK is the crystal until the firmware
// first writes PLLCON; from then on it follows PLLCON and CLKSLOW at once (the PLL's lock
// time is not modelled). Gating a peripheral's clock off does not stop its model.
#include <cstdint>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kClockPowerBase = 0x01d80000;
inline constexpr uint32_t kClockPowerSize = 0x10;  // up to LOCKTIME

class ClockPower : public Device {
 public:
  explicit ClockPower(Context& ctx);

  std::string name() const override { return "clock and power"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // Fout = (MDIV + 8) x CLKIN / ((PDIV + 2) x 2^SDIV) for a PLLCON value.
  static uint32_t pll_output_hz(uint32_t pllcon);
  // MCLK as the registers select it now.
  uint32_t mclk_hz() const;

 private:
  void apply_mclk();
  void pllcon_written(unsigned, uint32_t, uint32_t);
  void clkcon_written(unsigned, uint32_t value, uint32_t);
  void clkslow_written(unsigned, uint32_t, uint32_t);

  static const RegisterFile<ClockPower>::Table kRegisters;

  Context& ctx_;
  RegisterNotes notes_;
  RegisterFile<ClockPower> regs_;
  uint32_t &pllcon_, &clkslow_;
  bool pll_programmed_ = false;
};

}  // namespace s3cev40
