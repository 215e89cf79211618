// The counted set of breakpoints and watchpoints both engines keep: placements of different
// kinds share an address, each counted, and the address stays a breakpoint until the last.
#include "cpu/breakpoints.h"

#include <gtest/gtest.h>

namespace s3cev40 {
namespace {

using Removed = Breakpoints::Removed;
constexpr auto kBoard = BreakpointKind::kBoard, kSoftware = BreakpointKind::kSoftware,
               kHardware = BreakpointKind::kHardware;

TEST(Breakpoints, AnAddressStaysABreakpointUntilItsLastPlacementOfAnyKindGoes) {
  Breakpoints set;
  EXPECT_TRUE(set.insert(0x100, kBoard));      // new: the engine places its trap
  EXPECT_FALSE(set.insert(0x100, kSoftware));  // shared: nothing to place
  EXPECT_FALSE(set.insert(0x100, kSoftware));
  EXPECT_TRUE(set.debugger_at(0x100));
  EXPECT_EQ(set.count(0x100, kSoftware), 2u);
  EXPECT_EQ(set.remove(0x100, kHardware), Removed::kNone) << "no hardware one was placed";
  EXPECT_EQ(set.remove(0x100, kSoftware), Removed::kCounted);
  EXPECT_EQ(set.remove(0x100, kSoftware), Removed::kCounted);
  EXPECT_FALSE(set.debugger_at(0x100)) << "the board's trap is not the debugger's";
  EXPECT_FALSE(set.has_debugger_points());
  EXPECT_TRUE(set.contains(0x100));
  EXPECT_EQ(set.remove(0x100, kBoard), Removed::kGone);
  EXPECT_FALSE(set.contains(0x100));
  EXPECT_EQ(set.remove(0x100, kBoard), Removed::kNone);
}

TEST(Breakpoints, LookupsFindEachAddressAmongMany) {
  Breakpoints set;
  for (uint32_t a : {0x300u, 0x100u, 0x200u, 0x0u, 0xfffffffcu}) set.insert(a, kHardware);
  for (uint32_t a : {0x300u, 0x100u, 0x200u, 0x0u, 0xfffffffcu}) EXPECT_TRUE(set.contains(a));
  for (uint32_t a : {0x104u, 0x2fcu, 0x4u, 0xfffffff8u}) EXPECT_FALSE(set.contains(a));
  const auto all = set.debugger_breakpoints();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().address, 0x0u);
  EXPECT_EQ(all.back().address, 0xfffffffcu);
}

TEST(Breakpoints, WatchpointsAreCountedPerRangeAndKind) {
  Breakpoints set;
  const Watchpoint write{0x1000, 4, WatchKind::kWrite};
  EXPECT_TRUE(set.insert_watch(write));
  EXPECT_FALSE(set.insert_watch(write));
  EXPECT_TRUE(set.insert_watch({0x1000, 4, WatchKind::kRead})) << "another kind is another";
  EXPECT_TRUE(set.insert_watch({0x1000, 8, WatchKind::kWrite})) << "another size too";
  EXPECT_EQ(set.remove_watch(write), Removed::kCounted);
  EXPECT_EQ(set.remove_watch(write), Removed::kGone);
  EXPECT_EQ(set.remove_watch(write), Removed::kNone);
  EXPECT_TRUE(set.has_debugger_points());
}

TEST(Breakpoints, AnAccessHitsTheWatchedBytesItTouchesTheWatchedWay) {
  Breakpoints set;
  set.insert_watch({0x1002, 2, WatchKind::kWrite});
  set.insert_watch({0x2000, 1, WatchKind::kAccess});
  const struct {
    uint32_t address;
    unsigned size;
    bool write;
    std::optional<uint32_t> hit;
  } cases[] = {
      {0x1000, 4, true, 0x1002},  // a word store over the halfword: its first watched byte
      {0x1003, 1, true, 0x1003},
      {0x1000, 2, true, {}},   // the bytes below
      {0x1004, 4, true, {}},   // the bytes above
      {0x1000, 4, false, {}},  // a load: a write watchpoint does not see it
      {0x2000, 4, false, 0x2000},
      {0x1ffd, 4, true, 0x2000},  // an access ending on the watched byte
  };
  for (const auto& c : cases)
    EXPECT_EQ(set.watched(c.address, c.size, c.write), c.hit)
        << std::hex << c.address << " size " << c.size << (c.write ? " store" : " load");
  EXPECT_TRUE(set.covers(0x1003, WatchKind::kWrite));
  EXPECT_FALSE(set.covers(0x1003, WatchKind::kAccess));
  EXPECT_TRUE(set.watches_range(0x1000, 0x1003));
  EXPECT_FALSE(set.watches_range(0x1004, 0x2000));
}

}  // namespace
}  // namespace s3cev40
