// Timers 0 and 3 and the calibrated delays, measured in virtual time on the board.
#include <gtest/gtest.h>

#include <cmath>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

// Measures the firmware's timer routines in the board's virtual time, so the limits can be tight
// and do not depend on the host. Each test starts from sys_init and timers_init, the latter of
// which also calibrates the software delays against timer 3. Timer 0 is tested with a small
// handler that counts its runs in scratch RAM, next to the registers the firmware programmed.
// Delays and the stopwatch are timed by reading the clock around the calls.
constexpr uint32_t kTcfg0 = 0x01d50000, kTcfg1 = 0x01d50004, kTcon = 0x01d50008,
                   kTcntb0 = 0x01d5000c, kTcmpb0 = 0x01d50010, kTimersEnd = 0x01d50050;
constexpr uint32_t kIntmsk = 0x01e0000c, kSlotTimer0 = 0x0c7fff54;
// Bits of the interrupt mask register, where a set bit blocks: an interrupt needs both its own bit
// and the global one clear.
constexpr uint32_t kBitTimer0 = 1u << 13, kBitGlobal = 1u << 26;
constexpr uint32_t kOneShot = 0, kInterval = 1;
constexpr double kMclkHz = 64e6;

class Timers : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
    call("timers_init");
    handler_ = put_counting_handler(kCounter, kBitTimer0);
  }
  // Virtual milliseconds a call lasts.
  double call_ms(const std::string& function, const std::vector<uint32_t>& args) {
    // The time includes the call's own instructions, which is why even a delay of zero is given a
    // few microseconds below.
    const uint64_t t0 = now_ns();
    call(function, args, 10 * kSec);
    return static_cast<double>(now_ns() - t0) / 1e6;
  }
  uint32_t runs() { return board().read32(kCounter); }
  uint32_t reg(uint32_t address) { return board().read32(address); }
  PwmTimers& timers() { return board().chip().pwm_timers(); }
  // Replaces one instruction of the image (the board drops its stale translation).
  void patch(uint32_t address, uint32_t instruction) { board().write32(address, instruction); }

  static constexpr uint32_t kCounter = kScratch + 0x3000;
  uint32_t handler_ = 0;
};

TEST_F(Timers, InitZeroesAndStopsAllSixTimersInOrderThenCalibrates) {
  // A running timer 0 gives timers_init something to stop; its writes are then cleared from the
  // trace.
  call("timer0_open_tick", {handler_, 1000});
  board().bus().clear_trace();
  call("timers_init");
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {kTcfg0, 0},     {kTcfg1, 0},     {0x01d5000c, 0}, {0x01d50010, 0},    {0x01d50018, 0},
      {0x01d5001c, 0}, {0x01d50024, 0}, {0x01d50028, 0}, {0x01d50030, 0},    {0x01d50034, 0},
      {0x01d5003c, 0}, {0x01d50040, 0}, {0x01d50048, 0}, {kTcon, 0x2222202}, {kTcon, 0}};
  const auto writes = writes_between(kTcfg0, kTimersEnd);
  // The calibration writes more registers after these. The check also keeps begin() +
  // expected.size() inside the vector, so it has to be an ASSERT.
  ASSERT_GT(writes.size(), expected.size());
  EXPECT_EQ(std::vector(writes.begin(), writes.begin() + expected.size()), expected);
  EXPECT_FALSE(timers().counting(0));
  EXPECT_EQ(timers().count(0), 0u);
  // The calibration leaves timer 3 stopped with the loop's ticks counted off.
  EXPECT_FALSE(timers().counting(3));
}

TEST_F(Timers, DelaysLastWhatTheyAsk) {
  const struct {
    const char* function;
    uint32_t n;
    double ms;
  } cases[] = {
      {"sw_delay_ms", 100, 100}, {"sw_delay_ms", 1, 1},         {"sw_delay_s", 1, 1000},
      {"sw_delay_s", 2, 2000},   {"timer3_delay_ms", 100, 100}, {"timer3_delay_s", 1, 1000},
      {"sw_delay_ms", 0, 0},     {"sw_delay_s", 0, 0},          {"timer3_delay_ms", 0, 0},
      {"timer3_delay_s", 0, 0},
  };
  for (const auto& c : cases) {
    const double ms = call_ms(c.function, {c.n});
    // Two per cent plus 5 us: 100 ms may be off by 2.005 ms, while a delay of 0 must return within
    // 5 us and not wrap round to a very long one.
    EXPECT_NEAR(ms, c.ms, 0.02 * c.ms + 0.005) << c.function << "(" << c.n << ")";
  }
}

TEST_F(Timers, StopwatchCountsTenthsOfAMillisecondAndSaturates) {
  call("timer3_start");
  call("sw_delay_ms", {50});
  const uint32_t ticks = call("timer3_stop");
  // A tick is 0.1 ms, so 50 ms make 500.
  EXPECT_NEAR(ticks, 500, 10);
  call("timer3_start");
  // 7 s would be 70000 ticks, more than a 16-bit counter holds, so the result must stay at 65535
  // and not wrap to a small number.
  board().run_devices_for_ns(7 * kSec);
  EXPECT_EQ(call("timer3_stop"), 65535u);
}

TEST_F(Timers, TimeoutExpiresAfterItsTicks) {
  EXPECT_LT(call_ms("timer3_start_timeout", {50}), 0.01) << "returns at once";
  EXPECT_EQ(call("timer3_timeout"), 0u);
  // 50 ticks are 5 ms; the time-out is polled at about 4.9 ms and again at about 5.1 ms.
  board().run_devices_for_ns(4 * kMs + 900'000);
  EXPECT_EQ(call("timer3_timeout"), 0u);
  board().run_devices_for_ns(200'000);
  EXPECT_EQ(call("timer3_timeout"), 1u);
  // A zero time-out has expired at once.
  EXPECT_LT(call_ms("timer3_start_timeout", {0}), 0.01);
  EXPECT_EQ(call("timer3_timeout"), 1u);
}

TEST_F(Timers, OpenTickProgramsTheCountAndTheClockItAssumes) {
  // The cases sit on both sides of each change of clock. The count is 64 MHz / (prescaler + 1) /
  // divider / tps, cut to an integer, with code 2 dividing by 8 and code 0 by 2. For 11 a second:
  // 64000000 / 20 / 8 = 400000, and 400000 / 11 gives 36363.
  const struct {
    uint32_t tps, count, prescaler, divider_code;
  } cases[] = {
      {1, 40000, 0xc7, 2},  {10, 4000, 0xc7, 2},  {11, 36363, 0x13, 2},
      {100, 4000, 0x13, 2}, {101, 39603, 0x1, 2}, {1000, 4000, 0x1, 2},
      {1001, 31968, 0, 0},  {16000, 2000, 0, 0},  {65535, 488, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tps);
    call("timer0_open_tick", {handler_, c.tps});
    EXPECT_EQ(reg(kTcntb0), c.count);
    EXPECT_EQ(reg(kTcfg0) & 0xff, c.prescaler);
    EXPECT_EQ(reg(kTcfg1) & 0xf, c.divider_code);
    EXPECT_EQ(reg(kTcon) & 0xf, 0x9u) << "auto-reload, started";
    EXPECT_TRUE(timers().counting(0));
    EXPECT_EQ(reg(kSlotTimer0), handler_);
    EXPECT_EQ(reg(kIntmsk) & (kBitTimer0 | kBitGlobal), 0u);
    // The rate the timer really runs at is the one asked for, to the count's truncation.
    const double period = static_cast<double>(timers().tick_cycles(0) * c.count);
    // Truncation costs most where the count is small: 65535 a second asks for 488.28, gets 488 and
    // so runs at about 65574, within the 0.1 per cent allowed.
    EXPECT_NEAR(kMclkHz / period, c.tps, c.tps * 1e-3);
  }
}

TEST_F(Timers, TickAt16000RunsItsHandler16000TimesAVirtualSecond) {
  call("timer0_open_tick", {handler_, 16000});
  // The timer is already running when the call returns, so runs are counted from here. Dividing by
  // the time that really passed allows for a wait that ends slightly late.
  const uint32_t runs0 = runs();
  const uint64_t t0 = now_ns();
  wait_for(1 * kSec);
  const double seconds = static_cast<double>(now_ns() - t0) / 1e9;
  const double rate = (runs() - runs0) / seconds;
  EXPECT_NEAR(rate, 16000, 2);
  EXPECT_GE(runs() - runs0, 16000u);
}

TEST_F(Timers, OpenMsInterruptsOnceOrEveryInterval) {
  call("timer0_open_ms", {handler_, 5, kOneShot});
  EXPECT_EQ(reg(kTcfg0), 0xc7u);
  EXPECT_EQ(reg(kTcfg1), 0x4u);
  // Dividing by 200 and then by 32 leaves 10 kHz, so 5 ms are 50 ticks.
  EXPECT_EQ(reg(kTcntb0), 50u);
  // Started without the auto-reload bit; the interval mode below has it and reads 0x9.
  EXPECT_EQ(reg(kTcon) & 0xf, 0x1u);
  wait_for(4 * kMs + 900'000);
  EXPECT_EQ(runs(), 0u);
  wait_for(200'000);
  EXPECT_EQ(runs(), 1u);
  wait_for(50 * kMs);
  EXPECT_EQ(runs(), 1u) << "one shot only";

  board().write32(kCounter, 0);
  call("timer0_open_ms", {handler_, 5, kInterval});
  EXPECT_EQ(reg(kTcon) & 0xf, 0x9u);
  wait_for(4 * kMs + 900'000);
  EXPECT_EQ(runs(), 0u);
  wait_for(200'000);
  EXPECT_EQ(runs(), 1u);
  // 5.1 ms have passed since the timer was opened; with 45 more, the tenth interval, at 50 ms, has
  // just ended.
  wait_for(45 * kMs);
  EXPECT_EQ(runs(), 10u);
}

// Polling TCNTO3 lets the board skip ahead; the delay must end where it ends without skipping.
TEST_F(Timers, Timer3DelayIsTheSameWithIdleSkippingOff) {
  Board plain(BoardOptions{.idle_skip = false, .trace = false});
  plain.boot(firmware_image());
  plain.call("sys_init");
  plain.call("timers_init");
  const uint64_t plain_start = plain.clock().picoseconds();
  plain.call("timer3_delay_ms", {20});
  const uint64_t plain_ps = plain.clock().picoseconds() - plain_start;

  const uint64_t skips = board().idle_skip().skips();
  const uint64_t start = board().clock().picoseconds();
  call("timer3_delay_ms", {20});
  const uint64_t ps = board().clock().picoseconds() - start;
  EXPECT_GT(board().idle_skip().skips(), skips);
  // Without skipping each millisecond's wait ends at the first poll after the count's end:
  // up to a pass of the loop (ldr, cmp, bne: 7 cycles at zero wait) later, 20 times.
  EXPECT_NEAR(static_cast<double>(ps), static_cast<double>(plain_ps), 2.5e6) << "within 2.5 us";
}

// Requests outside the ranges: no hang, no division by zero, no interrupt storm.
TEST_F(Timers, RequestsForZeroTimeOpenWithoutInterrupts) {
  const struct {
    const char* function;
    std::vector<uint32_t> args;
  } cases[] = {{"timer0_open_tick", {0}},
               {"timer0_open_ms", {0, kInterval}},
               {"timer0_open_ms", {0, kOneShot}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // With timer 0 already running, a request that merely returned early would leave it counting
    // and fail the checks below.
    call("timer0_open_tick", {handler_, 1000});  // a running timer 0 to stop
    board().write32(kCounter, 0);
    std::vector<uint32_t> args = {handler_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    call(c.function, args);
    EXPECT_EQ(reg(kSlotTimer0), handler_);
    // The handler is installed and the source unmasked as for a normal request; it is the stopped
    // timer that keeps interrupts away.
    EXPECT_EQ(reg(kIntmsk) & kBitTimer0, 0u);
    EXPECT_FALSE(timers().counting(0));
    wait_for(20 * kMs);
    EXPECT_EQ(runs(), 0u);
  }
}

TEST_F(Timers, OpenMsAboveItsRangeTimesTheLongestItCan) {
  call("timer0_open_ms", {handler_, 10000, kOneShot});
  // 10000 ms would need 100000 ticks of 0.1 ms. The longest whole number of milliseconds that fits
  // 16 bits is 6553, which is 65530 ticks.
  EXPECT_EQ(reg(kTcntb0), 65530u);
}

TEST_F(Timers, CloseLeavesTimer0StoppedMaskedWithItsDefaultHandler) {
  call("timer0_open_tick", {handler_, 16000});
  wait_for(1 * kMs);
  // Unless the handler ran before the close, its silence afterwards would prove nothing.
  ASSERT_GT(runs(), 0u);
  call("timer0_close");
  EXPECT_EQ(reg(kTcntb0), 0u);
  EXPECT_EQ(reg(kTcmpb0), 0u);
  EXPECT_FALSE(timers().counting(0));
  EXPECT_EQ(reg(kTcon) & 0xf, 0x8u) << "stopped; auto-reload left as it was";
  // Only timer 0's own bit is set again; the global bit stays clear, so other sources can still
  // interrupt.
  EXPECT_EQ(reg(kIntmsk) & (kBitTimer0 | kBitGlobal), kBitTimer0);
  EXPECT_EQ(reg(kSlotTimer0), symbol("isr_TIMER0_dummy"));
  const uint32_t before = runs();
  wait_for(10 * kMs);
  EXPECT_EQ(runs(), before);
  // The slot now holds the default handler, which halts the board, so a late timer interrupt would
  // show here.
  EXPECT_FALSE(board().halted());
}

// A calibration that counts no tick (here: the loop patched to return at once) must neither
// divide by zero nor leave delays that end early.
TEST_F(Timers, CalibrationOfZeroTicksErrsLongWithoutHanging) {
  const uint32_t loop = symbol("sw_delay_loop");
  const uint32_t first = board().read32(loop);
  patch(loop, 0xe12fff1e);  // bx lr
  call("sw_delay_init");
  patch(loop, first);
  // loop_s saturates at 2^32 - 1: a millisecond is 4294967 counts of the loop, which counts
  // two a pass (subs, a failed bxeq, subs, a taken bne: 1S+1S+1S+2S+1N, each S and N a word
  // fetched from 16-bit SDRAM, 2 beats + CAS latency 2). Unicorn prices a block before it
  // runs, so the failed bxeq as a taken one (2S+1N), whose target, known only at run time,
  // is taken to be in another SDRAM row (precharge 2 + RAS to CAS 3 more).
  constexpr double kFetch = 2 + 2, kRowMiss = 2 + 3;
  const double bxeq =
      board().cpu().kind() == CpuEngineKind::kUnicorn ? 3 * kFetch + kRowMiss : kFetch;
  const double per_count = (kFetch + bxeq + kFetch + 3 * kFetch) / 2;
  EXPECT_NEAR(call_ms("sw_delay_ms", {1}), 4294967 * per_count / kMclkHz * 1e3, 0.1);
}

}  // namespace
}  // namespace s3cev40::testing
