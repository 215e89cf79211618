#include "devices/leds.h"

#include <gtest/gtest.h>

#include <vector>

#include "model_fixture.h"
#include "soc/interrupt_controller.h"
#include "soc/ports.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kPconb = kPortsBase + 0x08, kPdatb = kPortsBase + 0x0c;
constexpr uint32_t kLedLines = 0x600;  // PB9, PB10

class LedsTest : public ModelTest {
 protected:
  LedsTest() { bus.attach(kPortsBase, kPortsSize, ports); }

  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  Leds leds{ctx, ports};
};

TEST_F(LedsTest, LitOnlyWhileTheLineIsAnOutputDrivenLow) {
  const struct {
    uint32_t pconb, pdatb;
    bool left, right;
  } cases[] = {
      {0x7ff, 0x000, false, false},  // reset: both lines in their function
      {0x14f, 0x7ff, false, false},  // outputs, high
      {0x14f, 0x5ff, true, false},   // PB9 low
      {0x14f, 0x3ff, false, true},   // PB10 low
      {0x14f, 0x1ff, true, true},    // both low
      {0x34f, 0x1ff, false, true},   // PB9 back in its function: dark although its bit is 0
      {0x54f, 0x1ff, true, false},   // PB10 not an output
  };
  for (const auto& c : cases) {
    write32(kPdatb, c.pdatb);
    write32(kPconb, c.pconb);
    EXPECT_EQ(leds.lit(Led::kLeft), c.left) << std::hex << c.pconb << " " << c.pdatb;
    EXPECT_EQ(leds.lit(Led::kRight), c.right) << std::hex << c.pconb << " " << c.pdatb;
  }
}

TEST_F(LedsTest, HistoryRecordsEachChangeWithItsCycleAndNothingElse) {
  write32(kPdatb, 0x7ff);
  write32(kPconb, 0x14f);
  clock.advance(100);
  write32(kPdatb, 0x7ff & ~(1u << 9));  // left on
  clock.advance(50);
  write32(kPdatb, 0x7ff & ~(1u << 9) & ~0x30u);  // other lines change: no entry
  clock.advance(50);
  write32(kPdatb, 0x7ff & ~kLedLines);  // right on, left stays on
  clock.advance(25);
  write32(kPdatb, 0x7ff);  // both off
  EXPECT_EQ(leds.history(), (std::vector<Leds::Change>{{100, Led::kLeft, true},
                                                       {200, Led::kRight, true},
                                                       {225, Led::kLeft, false},
                                                       {225, Led::kRight, false}}));
}

TEST_F(LedsTest, ResetTakesTheLinesAsTheyAreAndEmptiesTheHistory) {
  write32(kPdatb, 0x7ff & ~(1u << 10));
  write32(kPconb, 0x14f);
  ASSERT_FALSE(leds.history().empty());
  leds.reset();
  EXPECT_TRUE(leds.history().empty());
  EXPECT_FALSE(leds.lit(Led::kLeft));
  EXPECT_TRUE(leds.lit(Led::kRight));
  ports.reset();  // the chip's reset returns the lines to their function
  EXPECT_FALSE(leds.lit(Led::kRight));
}

}  // namespace
}  // namespace s3cev40
