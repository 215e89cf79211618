#pragma once
// Clock and power management: the PLL that makes MCLK from the 8 MHz crystal, slow mode,
// the peripheral clock enables and the idle request.
//
// The board's monitor leaves the PLL unprogrammed, so MCLK is the crystal until the firmware
// first writes PLLCON; from then on it follows PLLCON and CLKSLOW at once (the PLL's lock
// time is not modelled). Gating a peripheral's clock off does not stop its model.
#include <cstdint>

#include "core/context.h"
#include "core/device.h"
#include "soc/registers.h"

namespace s3cev40 {

inline constexpr uint32_t kClockPowerBase = 0x01d80000;

class ClockPower : public Device {
 public:
  explicit ClockPower(Context& ctx);

  std::string name() const override { return "clock and power"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // Fout = (MDIV + 8) x CLKIN / ((PDIV + 2) x 2^SDIV) for a PLLCON value.
  static uint32_t pll_output_hz(uint32_t pllcon);
  // MCLK as the registers select it now.
  uint32_t mclk_hz() const;

 private:
  void write_register(uint32_t reg, uint32_t value);
  void apply_mclk();

  Context& ctx_;
  RegisterWarnings warnings_;
  uint32_t pllcon_ = 0, clkcon_ = 0, clkslow_ = 0, locktime_ = 0;
  bool pll_programmed_ = false;
};

}  // namespace s3cev40
