#include "sim/wave_trace.h"

#include <gtest/gtest.h>

#include <vector>

#include "../model_fixture.h"
#include "soc/pwm_timers.h"

namespace s3cev40 {
namespace {

struct Collect : WaveTrace::Sink {
  void write(const WaveTrace::Change* c, size_t n, const WaveTrace::IisFrame* f,
             size_t m) override {
    changes.insert(changes.end(), c, c + n);
    frames.insert(frames.end(), f, f + m);
  }
  std::vector<WaveTrace::Change> changes;
  std::vector<WaveTrace::IisFrame> frames;
};

std::vector<bool> all() { return wave::select_signals({}).ids; }

TEST(WaveTrace, StreamsMergeInTimeOrderAndALateReportWithinTheLagStillLandsInOrder) {
  VirtualClock clock;
  clock.set_mclk_hz(1'000'000'000);  // one cycle per nanosecond
  Collect sink;
  WaveTrace trace(clock, all(), sink);
  // A character sent from cycle 1000, bits 100 cycles long: 0x41 (start 0, data 1000 0010 LSB
  // first, stop 1).
  trace.serial_character(WaveTrace::kUart0Tx, wave::kUart0Txd, 1000, 100, 0x41 << 1 | 1u << 9, 10);
  clock.advance(1500);
  trace.set(wave::kSegs, 7);  // now, in the middle of the character
  clock.advance(500);
  // Received from cycle 1200, reported when it has ended.
  trace.serial_character(WaveTrace::kUart0Rx, wave::kUart0Rxd, 1200, 50, 0x3fe, 10);
  clock.advance(WaveTrace::kLag / 1000 + 10'000);
  trace.flush(false);
  std::vector<uint64_t> times;
  for (const auto& c : sink.changes) times.push_back(c.ps / 1000);
  EXPECT_EQ(times, (std::vector<uint64_t>{1000, 1100, 1200, 1200, 1250, 1500, 1700, 1800, 1900}));
  EXPECT_EQ(sink.changes[3].id, wave::kUart0Rxd);
  EXPECT_EQ(sink.changes[5].id, wave::kSegs);
}

TEST(WaveTrace, CutDropsWhatAStreamHeldForLaterAndAFreshBootGoesOnInTime) {
  VirtualClock clock;
  clock.set_mclk_hz(1'000'000'000);
  Collect sink;
  WaveTrace trace(clock, all(), sink);
  trace.set_at(WaveTrace::kTimer0, 100'000, wave::kTout, 1);
  trace.set_at(WaveTrace::kTimer0, 200'000, wave::kTout, 0);
  trace.cut(WaveTrace::kTimer0, 150'000);
  clock.advance(300);
  trace.clock_restarted();
  clock.reset();
  clock.set_mclk_hz(1'000'000'000);
  trace.set(wave::kSegs, 1);
  trace.flush(true);
  ASSERT_EQ(sink.changes.size(), 2u);
  EXPECT_EQ(sink.changes[0].ps, 100'000u);
  EXPECT_EQ(sink.changes[1].ps, 300'000u);  // time went on from where the first boot left it
}

TEST(WaveTrace, SelectionByGroupNameOrFullNameAndUnknownNamesRefused) {
  const wave::Selection l3 = wave::select_signals({"l3"});
  EXPECT_TRUE(l3.ids[wave::level_id(1, 4)]);  // L3MODE is PB4
  EXPECT_FALSE(l3.ids[wave::kUart0Txd]);
  EXPECT_TRUE(wave::select_signals({"uart0.TXD"}).ids[wave::kUart0Txd]);
  EXPECT_FALSE(wave::select_signals({"uart0.TXD"}).ids[wave::kUart1Txd]);
  EXPECT_TRUE(wave::select_signals({"TOUT3"}).ids[wave::kTout + 3]);
  EXPECT_THROW(wave::select_signals({"uart7"}), std::invalid_argument);
}

// TOUT0 with TCNTB 10 and TCMPB 3: low for 7 ticks after each reload, high for the last 3.
class ToutTest : public ModelTest {};

TEST_F(ToutTest, ATimersOutputIsLowUntilTheCompareValueAndHighUntilZero) {
  Collect sink;
  WaveTrace trace(clock, wave::select_signals({"TOUT0"}).ids, sink);
  ctx.trace = &trace;
  InterruptController ic{ctx};
  PwmTimers timers{ctx, ic};
  bus.attach(kPwmTimersBase, kPwmTimersSize, timers);
  write32(kPwmTimersBase + 0x0c, 10);            // TCNTB0
  write32(kPwmTimersBase + 0x10, 3);             // TCMPB0
  write32(kPwmTimersBase + 0x08, 0xa);           // auto-reload, manual update
  write32(kPwmTimersBase + 0x08, 0x9);           // auto-reload, start
  const uint64_t start = clock.now(), tick = 2;  // prescaler 0, divider 2
  run_for(25 * tick);
  write32(kPwmTimersBase + 0x08, 0x8);  // stop
  trace.flush(true);
  std::vector<std::pair<uint64_t, uint32_t>> seen;
  for (const auto& c : sink.changes)
    seen.emplace_back(clock.cycle_at_picoseconds(c.ps) - start, c.value);
  const std::vector<std::pair<uint64_t, uint32_t>> want = {
      {0, 0}, {7 * tick, 1}, {10 * tick, 0}, {17 * tick, 1}, {20 * tick, 0}};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace s3cev40
