#include "soc/pwm_timers.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kTcfg0 = 0x01d50000, kTcfg1 = 0x01d50004, kTcon = 0x01d50008;
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;

constexpr uint32_t tcntb(int t) { return t < 5 ? 0x01d5000c + 0xc * t : 0x01d50048; }
constexpr uint32_t tcnto(int t) { return t < 5 ? 0x01d50014 + 0xc * t : 0x01d5004c; }
constexpr unsigned kShift[] = {0, 8, 12, 16, 20, 24};
constexpr uint32_t start_bit(int t) { return 1u << kShift[t]; }
constexpr uint32_t update_bit(int t) { return 2u << kShift[t]; }
constexpr uint32_t reload_bit(int t) { return (t == 5 ? 4u : 8u) << kShift[t]; }
constexpr uint32_t timer_bit(int t) { return 1u << (13 - t); }

class PwmTimersTest : public ModelTest {
 protected:
  PwmTimersTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kPwmTimersBase, kPwmTimersSize, timers);
  }

  // Loads `count` by a manual update, then starts the timer; other timers' bits are kept.
  void start(int t, uint32_t count, bool reload) {
    write32(tcntb(t), count);
    const uint32_t others = read32(kTcon) & ~(start_bit(t) | update_bit(t) | reload_bit(t));
    const uint32_t mode = reload ? reload_bit(t) : 0;
    write32(kTcon, others | mode | update_bit(t));
    write32(kTcon, others | mode | start_bit(t));
  }
  bool pending(int t) { return (read32(kIntpnd) & timer_bit(t)) != 0; }

  InterruptController ic{ctx};
  PwmTimers timers{ctx, ic};
};

// Each timer takes its prescaler (shared by pairs) and its own divider code.
TEST_F(PwmTimersTest, OneShotCountsDownAtItsClockAndRestsAtZeroWithOneRequest) {
  const struct {
    int timer;
    uint32_t tcfg0, tcfg1;
    uint64_t tick;
  } cases[] = {
      {0, 0x00000000, 0x00000000, 2},         // prescaler 0, 1/2
      {0, 0x000000c7, 0x00000002, 200 * 8},   // prescaler 199, 1/8
      {1, 0x00000013, 0x00000030, 20 * 16},   // timer 1 shares timer 0's prescaler
      {3, 0x0000c700, 0x00004000, 200 * 32},  // 64 MHz / 200 / 32: 0.1 ms at 64 MHz
      {4, 0x00ff0000, 0x00010000, 256 * 4},   // prescaler of timers 4 and 5
      {5, 0x00010000, 0x00400000, 2 * 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "timer " << c.timer << " tcfg0 " << std::hex << c.tcfg0);
    write32(kTcfg0, c.tcfg0);
    write32(kTcfg1, c.tcfg1);
    write32(kIIspc, 0x3ffffff);
    const uint64_t t0 = clock.now();
    start(c.timer, 100, false);
    EXPECT_EQ(read32(tcnto(c.timer)), 100u);
    run_until(t0 + 30 * c.tick + c.tick / 2);
    EXPECT_EQ(read32(tcnto(c.timer)), 70u);
    run_until(t0 + 100 * c.tick - 1);
    EXPECT_EQ(read32(tcnto(c.timer)), 1u);
    EXPECT_FALSE(pending(c.timer));
    run_until(t0 + 100 * c.tick);
    EXPECT_TRUE(pending(c.timer));
    EXPECT_EQ(read32(kIntpnd), timer_bit(c.timer)) << "only its own source";
    write32(kIIspc, timer_bit(c.timer));
    run_for(1000 * c.tick);
    EXPECT_EQ(read32(tcnto(c.timer)), 0u);
    EXPECT_FALSE(pending(c.timer)) << "a one-shot timer requests once";
  }
}

TEST_F(PwmTimersTest, AutoReloadRequestsOncePerCountWithoutDrift) {
  for (int t : {0, 3, 5}) {
    SCOPED_TRACE(t);
    write32(kTcon, 0);
    const uint64_t t0 = clock.now();
    start(t, 2000, true);  // prescaler 0, 1/2: 4000 cycles per period
    for (uint64_t period = 1; period <= 5; ++period) {
      run_until(t0 + period * 4000 - 1);
      EXPECT_FALSE(pending(t)) << "period " << period;
      run_until(t0 + period * 4000);
      EXPECT_TRUE(pending(t)) << "period " << period;
      EXPECT_EQ(read32(tcnto(t)), 2000u);
      write32(kIIspc, timer_bit(t));
    }
  }
}

TEST_F(PwmTimersTest, OtherTimersFieldsLeaveARunningTimerUndisturbed) {
  start(0, 1000, true);
  const uint64_t zero = timers.zero_cycle(0);
  run_for(777);
  // What the timer-3 operations write while timer 0 runs.
  write32(kTcfg0, (read32(kTcfg0) & ~0xff00u) | 0xc700);
  write32(kTcfg1, (read32(kTcfg1) & ~0xf000u) | 0x4000);
  start(3, 0xffff, false);
  write32(kTcon, read32(kTcon) & ~start_bit(3));
  EXPECT_EQ(timers.zero_cycle(0), zero);
  run_until(zero);
  EXPECT_TRUE(pending(0));
}

TEST_F(PwmTimersTest, StopFreezesTheCountAndAClockChangeKeepsIt) {
  start(0, 1000, false);  // 2 cycles per count
  run_for(200);
  write32(kTcon, 0);
  EXPECT_EQ(read32(tcnto(0)), 900u);
  run_for(10000);
  EXPECT_EQ(read32(tcnto(0)), 900u);
  EXPECT_FALSE(timers.counting(0));
  write32(kTcon, start_bit(0));  // resumes from 900, no reload
  run_for(100);
  EXPECT_EQ(read32(tcnto(0)), 850u);
  write32(kTcfg1, 0x4);  // 1/32 from now on: 32 cycles per count
  EXPECT_EQ(read32(tcnto(0)), 850u);
  const uint64_t change = clock.now();
  run_until(change + 850 * 32 - 1);
  EXPECT_FALSE(pending(0));
  run_until(change + 850 * 32);
  EXPECT_TRUE(pending(0));
}

TEST_F(PwmTimersTest, ExternalClockCodeDoesNotCountAndIsLoggedOnce) {
  write32(kTcfg1, 0x8);  // timer 0: code 8, the unconnected TCLK
  start(0, 100, true);
  start(0, 100, true);
  run_for(1'000'000);
  EXPECT_EQ(read32(tcnto(0)), 100u);
  EXPECT_FALSE(pending(0));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("timer 0 is clocked from the external input TCLK"));
  // Given an internal clock it counts; switched back to TCLK it stops where it was.
  write32(kTcfg1, 0x0);  // 1/2
  run_for(20);
  write32(kTcfg1, 0x5);
  EXPECT_EQ(read32(tcnto(0)), 90u);
  run_for(1000);
  EXPECT_EQ(read32(tcnto(0)), 90u);
  EXPECT_FALSE(timers.counting(0));
}

// A zero count has nothing to count: no request, and no event that could repeat forever.
TEST_F(PwmTimersTest, ZeroCountRestsWithoutRequests) {
  start(0, 0, true);
  EXPECT_EQ(scheduler.next_due(), kNever);
  start(0, 5, true);
  write32(tcntb(0), 0);  // the next reload brings 0
  run_for(1000);
  EXPECT_TRUE(pending(0));  // the one zero reached from 5
  EXPECT_EQ(scheduler.next_due(), kNever);
  EXPECT_EQ(read32(tcnto(0)), 0u);
}

TEST_F(PwmTimersTest, PollingTheCountDoesNotLetIdleSkippingPassTheNextTick) {
  skip_idle_polling();
  write32(kTcfg0, 0xc7);
  write32(kTcfg1, 0x4);  // 6400 cycles per count
  start(0, 1000, false);
  clock.advance(5);
  uint32_t previous = read32(tcnto(0));
  for (int i = 0; i < 20; ++i) {
    const uint32_t count = read32(tcnto(0));
    EXPECT_LE(previous - count, 1u) << "read " << i;
    previous = count;
  }
  EXPECT_LT(previous, 1000u);  // skipping did move time on
}

TEST_F(PwmTimersTest, ResetStopsEveryTimer) {
  start(0, 100, true);
  start(4, 100, true);
  timers.reset();
  EXPECT_EQ(scheduler.next_due(), kNever);
  EXPECT_EQ(read32(kTcon), 0u);
  EXPECT_EQ(read32(tcntb(0)), 0u);
  EXPECT_EQ(read32(tcnto(4)), 0u);
}

}  // namespace
}  // namespace s3cev40
