/*
 * Checks a write-only display latch on the bus: it keeps the last byte and a history of writes
 * stamped with the clock's cycle, both undone by a reset.
 */
#include "devices/segs.h"

#include <gtest/gtest.h>

#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kSegs = 0x02140000;

class SegsTest : public ModelTest {
 protected:
  SegsTest() { bus.attach(kSegs, 0x1000, segs); }
  Segs segs{ctx};
};

TEST_F(SegsTest, KeepsTheLastByteAndEveryWriteWithItsCycle) {
  EXPECT_EQ(segs.value(), kSegsResetValue);
  clock.advance(100);
  bus.write(kSegs, 0x0, 1);
  clock.advance(50);
  bus.write(kSegs, 0x75, 1);
  EXPECT_EQ(segs.value(), 0x75);
  // Stamps are absolute cycles: 100, then 100 + 50 = 150.
  EXPECT_EQ(segs.history(), (std::vector<Segs::Write>{{100, 0x0}, {150, 0x75}}));
  segs.reset();
  EXPECT_EQ(segs.value(), kSegsResetValue);
  EXPECT_TRUE(segs.history().empty());
}

TEST_F(SegsTest, WritesElsewhereInTheWindowAreLoggedAndIgnored) {
  // The whole 0x1000 window reaches the model, but only offset 0 is the latch.
  bus.write(kSegs + 4, 0x12, 1);
  EXPECT_EQ(segs.value(), kSegsResetValue);
  EXPECT_TRUE(segs.history().empty());
  EXPECT_TRUE(log.contains("unimplemented register 0x02140004"));
}

}  // namespace
}  // namespace s3cev40
