#include "soc/clock_power.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kPllcon = 0x01d80000, kClkcon = 0x01d80004, kClkslow = 0x01d80008,
                   kLocktime = 0x01d8000c;

class ClockPowerTest : public ModelTest {
 protected:
  ClockPowerTest() { bus.attach(kClockPowerBase, 0x10, clock_power); }
  ClockPower clock_power{ctx};
};

TEST_F(ClockPowerTest, MclkIsTheCrystalUntilPllconIsWritten) {
  EXPECT_EQ(read32(kPllcon), 0x38080u);  // the chip's reset setting, 51.2 MHz once engaged
  EXPECT_EQ(read32(kClkcon), 0x7ff8u);
  EXPECT_EQ(read32(kClkslow), 0x9u);
  EXPECT_EQ(read32(kLocktime), 0xfffu);
  EXPECT_EQ(clock.mclk_hz(), 8'000'000u);
}

TEST_F(ClockPowerTest, PllconSetsMclkByTheFormula) {
  const struct {
    uint32_t pllcon, hz;
  } cases[] = {
      {0x38021, 64'000'000},   // the firmware's setting: 64 x 8 MHz / (4 x 2)
      {0x38080, 51'200'000},   // 64 x 8 MHz / 10
      {0x48032, 32'000'000},   // 80 x 8 MHz / (5 x 4)
      {0x00003, 4'000'000},    // 8 x 8 MHz / (2 x 8)
      {0x20010, 106'666'666},  // 40 x 8 MHz / 3, SDIV 0
  };
  for (const auto& c : cases) {
    write32(kPllcon, c.pllcon);
    EXPECT_EQ(clock.mclk_hz(), c.hz) << std::hex << c.pllcon;
  }
}

TEST_F(ClockPowerTest, SlowModeDividesTheCrystal) {
  write32(kPllcon, 0x38021);
  const struct {
    uint32_t clkslow, hz;
  } cases[] = {
      {0x08, 64'000'000},  // slow mode off: the PLL
      {0x18, 500'000},     // 8 MHz / (2 x 8)
      {0x11, 4'000'000},   // 8 MHz / 2
      {0x10, 8'000'000},   // SLOW_VAL 0: the crystal itself
      {0x31, 4'000'000},   // PLL off in slow mode
      {0x28, 8'000'000},   // PLL off outside slow mode: taken as the crystal, logged
  };
  for (const auto& c : cases) {
    write32(kClkslow, c.clkslow);
    EXPECT_EQ(clock.mclk_hz(), c.hz) << std::hex << c.clkslow;
  }
  EXPECT_TRUE(log.contains("PLL switched off outside slow mode"));
}

TEST_F(ClockPowerTest, IdleBitEntersIdleAndReadsBackCleared) {
  write32(kClkcon, 0x7ff8);
  EXPECT_EQ(idle_requests, 0);
  write32(kClkcon, 0x7ffc);
  EXPECT_EQ(idle_requests, 1);
  EXPECT_EQ(read32(kClkcon), 0x7ff8u);
}

TEST_F(ClockPowerTest, ResetReturnsToTheCrystal) {
  write32(kPllcon, 0x38021);
  clock_power.reset();
  EXPECT_EQ(clock.mclk_hz(), 8'000'000u);
}

}  // namespace
}  // namespace s3cev40
