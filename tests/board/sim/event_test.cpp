#include "sim/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace s3cev40 {
namespace {

class EventTest : public ::testing::Test {
 protected:
  // Runs every event due up to `cycle`, each at its own cycle.
  void run_until(uint64_t cycle) {
    while (scheduler.next_due() <= cycle) {
      clock.jump_to(scheduler.next_due());
      scheduler.run_due();
    }
    clock.jump_to(cycle);
  }

  VirtualClock clock;
  Scheduler scheduler{clock};
  std::string ran;
};

TEST_F(EventTest, RunsOnceAtItsCycleAndMovesOrCancelsBeforeThen) {
  Event a(scheduler, [&] { ran += 'a'; });
  Event b(scheduler, [&] { ran += 'b'; });
  EXPECT_FALSE(a.scheduled());
  EXPECT_EQ(a.cycle(), kNever);
  a.at(100);
  b.at(100);
  a.at(100);  // already due then: keeps its place before b
  EXPECT_TRUE(a.scheduled());
  EXPECT_EQ(a.cycle(), 100u);
  run_until(99);
  EXPECT_EQ(ran, "");
  run_until(100);
  EXPECT_EQ(ran, "ab");
  EXPECT_FALSE(a.scheduled());

  // While its action runs, an event tells the cycle it was due at, to set the next from it.
  uint64_t seen = 0;
  Event periodic(scheduler, [&] {
    seen = periodic.cycle();
    if (seen < 130) periodic.at(seen + 30);
  });
  periodic.at(105);
  run_until(200);
  EXPECT_EQ(seen, 135u);
  EXPECT_EQ(periodic.cycle(), kNever);
  clock.reset();

  a.after(50);  // cycle 150
  a.at(120);
  b.after(10);
  b.cancel();
  run_until(200);
  EXPECT_EQ(ran, "aba");
  EXPECT_EQ(clock.now(), 200u);
  a.at(kNever);
  EXPECT_FALSE(a.scheduled());
}

TEST_F(EventTest, DestroyedOrClearedHandlesLeaveNothingBehind) {
  auto gone = std::make_unique<Event>(scheduler, [&] { ran += 'x'; });
  gone->at(10);
  gone.reset();
  EXPECT_TRUE(scheduler.empty());

  // An action may set its own event again: a periodic event.
  Event tick(scheduler, [&] {});
  int ticks = 0;
  Event periodic(scheduler, [&] {
    ++ticks;
    tick.after(1);
  });
  periodic.at(5);
  scheduler.clear();
  EXPECT_FALSE(periodic.scheduled());
  periodic.at(5);
  run_until(5);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(tick.scheduled());
  EXPECT_EQ(tick.cycle(), 6u);
  run_until(1000);
  EXPECT_EQ(ran, "");
}

TEST_F(EventTest, TimeSetInPicosecondsHoldsWhenMclkRisesOrFalls) {
  // 1 ms at 8 MHz is cycle 8000; the PLL then changes MCLK halfway.
  for (const uint32_t hz : {64'000'000u, 2'000'000u}) {
    SCOPED_TRACE(hz);
    clock.reset();
    uint64_t fired_ps = 0;
    Event e(scheduler, [&] { fired_ps = clock.picoseconds(); });
    e.after(Duration::ms(1));
    EXPECT_EQ(e.cycle(), 8000u);
    run_until(4000);  // 0.5 ms
    clock.set_mclk_hz(hz);
    EXPECT_EQ(e.cycle(), 4000 + hz / 2000);
    run_until(1'000'000);
    EXPECT_EQ(fired_ps, 1'000'000'000u);
    // Set by cycle, it stays at its cycle.
    clock.reset();
    e.at(8000);
    clock.set_mclk_hz(hz);
    EXPECT_EQ(e.cycle(), 8000u);
    e.cancel();
  }
}

TEST(VirtualDuration, ConvertsUnitsAndSaturatesInsteadOfWrapping) {
  EXPECT_EQ(Duration::ns(3).in_ps(), 3'000u);
  EXPECT_EQ(Duration::us(2).in_ns(), 2'000u);
  EXPECT_EQ(Duration::ms(5).in_ps(), 5'000'000'000u);
  EXPECT_EQ(Duration::seconds(2).in_seconds(), 2.0);
  EXPECT_EQ(Duration::ps(1999).in_ns(), 1u);
  // 2^64 ps is about 213 days: longer spans are the largest duration, not a short one.
  EXPECT_TRUE(Duration::seconds(1'000'000'000).is_max());
  EXPECT_TRUE(Duration::ns(UINT64_MAX / 999).is_max());
  EXPECT_TRUE((Duration::max() + Duration::ns(1)).is_max());
  EXPECT_TRUE((Duration::seconds(1) * UINT64_MAX).is_max());
  EXPECT_EQ(Duration::max().in_ns(), UINT64_MAX);
  EXPECT_EQ((Duration::ns(1) - Duration::ns(2)).in_ps(), 0u);
  EXPECT_EQ(ps_after(UINT64_MAX - 5, Duration::ns(1)), UINT64_MAX);
  EXPECT_LT(Duration::ns(999), Duration::us(1));
}

}  // namespace
}  // namespace s3cev40
