/*
 * Checks the assembled chip through its bus, where the fixture attaches no model by hand. Reset
 * values read at known addresses show that the blocks are mapped, and a reset after register
 * writes must bring back both registers and clock.
 */
#include "soc/chip.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

class ChipTest : public ModelTest {
 protected:
  Chip chip{ctx};
};

TEST_F(ChipTest, EachModelAnswersAtItsRegisterBlock) {
  const struct {
    uint32_t address, reset_value;
  } cases[] = {
      {0x01e00000, 0x7},         // INTCON
      {0x01e0000c, 0x07ffffff},  // INTMSK
      {0x01d80004, 0x7ff8},      // CLKCON
      {0x01d30000, 0x8021},      // WTCON
      {0x01c00000, 0x1},         // SYSCFG
      {0x01c40000, 0x80000000},  // SBUSCON
      {0x01d20000, 0x3ff},       // PCONA
      {0x01d00010, 0x6},         // UTRSTAT0
      {0x01d04010, 0x6},         // UTRSTAT1
  };
  for (const auto& c : cases) EXPECT_EQ(read32(c.address), c.reset_value) << std::hex << c.address;
  // An address that no model claimed would have left a line here.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ChipTest, AnAddressNoModelImplementsIsLogged) {
  read32(0x01d30010);  // past the watchdog's registers
  EXPECT_TRUE(log.contains("0x01d30010"));
}

TEST_F(ChipTest, ResetRestoresEveryModelAndTheCrystalClock) {
  // These three writes all move away from the reset state, so the checks below cannot pass unless
  // reset() reaches each of those models.
  write32(0x01d80000, 0x38021);  // PLLCON: 64 MHz
  write32(0x01d30000, 0);        // watchdog off
  write32(0x01e0000c, 0);        // INTMSK
  chip.reset();
  EXPECT_EQ(clock.mclk_hz(), 8'000'000u);
  EXPECT_EQ(read32(0x01e0000c), 0x07ffffffu);
  EXPECT_EQ(read32(0x01d30000), 0x8021u);
  EXPECT_NE(scheduler.next_due(), kNever);  // the watchdog counts again
}

}  // namespace
}  // namespace s3cev40
