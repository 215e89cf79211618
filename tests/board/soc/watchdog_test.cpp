#include "soc/watchdog.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kWtcon = 0x01d30000, kWtdat = 0x01d30004, kWtcnt = 0x01d30008;
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;

class WatchdogTest : public ModelTest {
 protected:
  WatchdogTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kWatchdogBase, 0x0c, watchdog);
  }
  InterruptController ic{ctx};
  Watchdog watchdog{ctx, ic};
};

// Out of reset: prescaler 0x80 (129), factor 16, count 0x8000, reset enabled.
constexpr uint64_t kResetExpiry = 0x8000ull * 129 * 16;

TEST_F(WatchdogTest, LeftEnabledItResetsTheBoardAtExpiry) {
  run_until(kResetExpiry - 1);
  EXPECT_TRUE(resets.empty());
  run_until(kResetExpiry);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0], "watchdog timeout");
  EXPECT_EQ(read32(kIntpnd), 0u);  // interrupt not enabled out of reset
}

TEST_F(WatchdogTest, SwitchedOffItNeverFires) {
  run_until(1000);
  write32(kWtcon, 0);
  const uint32_t frozen = read32(kWtcnt);
  run_until(10 * kResetExpiry);
  EXPECT_TRUE(resets.empty());
  EXPECT_EQ(read32(kWtcnt), frozen);
}

TEST_F(WatchdogTest, CountsDownFromTimeAndReloadsWtdatWithAnInterrupt) {
  // Prescaler 63 (64), factor 32, enabled, interrupt only: one count per 2048 cycles.
  constexpr uint32_t kInterruptOnly = 63u << 8 | 1u << 5 | 1u << 3 | 1u << 2;
  constexpr uint64_t kTick = 64 * 32;
  write32(kWtdat, 50);
  write32(kWtcnt, 100);
  write32(kWtcon, kInterruptOnly);
  run_for(10 * kTick + kTick / 2);
  EXPECT_EQ(read32(kWtcnt), 90u);
  run_until(100 * kTick - 1);
  EXPECT_EQ(read32(kIntpnd), 0u);
  run_until(100 * kTick);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcWdt);
  EXPECT_EQ(read32(kWtcnt), 50u);
  write32(kIIspc, 1u << kSrcWdt);
  run_until(150 * kTick);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcWdt);
  EXPECT_TRUE(resets.empty());
}

TEST_F(WatchdogTest, PollingTheCountDoesNotLetIdleSkippingPassTheNextTick) {
  skip_idle_polling();
  scheduler.at(1'000'000'000, [] {});  // something far away to skip to
  write32(kWtcnt, 1000);
  write32(kWtcon, 0x0020);  // prescaler 0 (1), factor 16, no reset
  clock.advance(5);
  // Each skip may only reach the next tick: the counts read go down one at a time.
  uint32_t previous = read32(kWtcnt);
  for (int i = 0; i < 12; ++i) {
    const uint32_t count = read32(kWtcnt);
    EXPECT_LE(previous - count, 1u) << "read " << i;
    previous = count;
  }
  EXPECT_LT(previous, 1000u);          // skipping did move time on
  EXPECT_LT(clock.now(), 1000u * 16);  // but never towards the far event
}

}  // namespace
}  // namespace s3cev40
