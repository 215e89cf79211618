#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace s3cev40 {
namespace {

TEST(Scheduler, RunsDueEventsInOrderOfCycleThenPosting) {
  VirtualClock clock;
  Scheduler s(clock);
  std::string order;
  s.at(20, [&] { order += 'c'; });
  s.at(10, [&] { order += 'a'; });
  s.at(10, [&] { order += 'b'; });
  s.at(30, [&] { order += 'x'; });
  clock.jump_to(25);
  EXPECT_TRUE(s.run_due());
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(s.next_due(), 30u);
}

TEST(Scheduler, CancelledEventNeverRunsAndEventsMayPostForNow) {
  VirtualClock clock;
  Scheduler s(clock);
  int runs = 0;
  const auto id = s.at(5, [&] { runs += 100; });
  s.at(5, [&] { s.at(5, [&] { ++runs; }); });
  s.cancel(id);
  s.cancel(id);  // twice is harmless
  clock.jump_to(5);
  s.run_due();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.next_due(), kNever);
}

// Time passing with the CPU stalled: each event runs at its own cycle; the clock ends at the
// limit, or where the condition held, or (with no limit) at the last event.
TEST(Scheduler, AdvanceRunsEachEventAtItsCycleAndStopsWhereAsked) {
  VirtualClock clock;
  Scheduler s(clock);
  std::vector<uint64_t> ran_at;
  for (uint64_t c : {10, 20, 30, 40}) s.at(c, [&] { ran_at.push_back(clock.now()); });
  EXPECT_FALSE(s.advance_to(25));
  EXPECT_EQ(ran_at, (std::vector<uint64_t>{10, 20}));
  EXPECT_EQ(clock.now(), 25u);
  EXPECT_TRUE(s.advance_to(kNever, [&] { return ran_at.size() == 3; }));
  EXPECT_EQ(clock.now(), 30u);
  EXPECT_FALSE(s.advance_to(kNever));
  EXPECT_EQ(ran_at, (std::vector<uint64_t>{10, 20, 30, 40}));
  EXPECT_EQ(clock.now(), 40u);  // nothing left: the clock stays at the last event
}

TEST(VirtualClock, TimeIntegratesOverFrequencyChanges) {
  VirtualClock clock;  // 8 MHz crystal
  clock.advance(8'000'000);
  EXPECT_EQ(clock.picoseconds(), 1'000'000'000'000ULL);
  clock.set_mclk_hz(64'000'000);
  clock.advance(32'000'000);
  EXPECT_EQ(clock.picoseconds(), 1'500'000'000'000ULL);
  EXPECT_EQ(clock.cycles_for_ns(1'000'000), 64'000u);
  EXPECT_EQ(clock.cycle_at_picoseconds(2'000'000'000'000ULL), 40'000'000u + 32'000'000u);
}

}  // namespace
}  // namespace s3cev40
