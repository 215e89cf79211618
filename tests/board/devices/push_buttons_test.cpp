/*
 * Checks two push buttons, each pulling its own port line low, and the external interrupts their
 * falling edges raise. The fixture connects the buttons to the port block and that to the
 * interrupt controller, so a press travels from contact to pin, to EXTINTPND, to the pending
 * register. Tests with bounce on run the clock through the chatter, where one press makes several
 * falling edges.
 */
#include "devices/push_buttons.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "soc/interrupt_controller.h"
#include "soc/ports.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kPdatg = 0x01d20044, kPcong = 0x01d20040, kExtint = 0x01d20050,
                   kExtintpnd = 0x01d20054;
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;

class PushButtonsTest : public ModelTest {
 protected:
  PushButtonsTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kPortsBase, kPortsSize, ports);
  }
  // PG6, PG7 as EINT6, EINT7 on falling edges, as the firmware's start-up sets them.
  void eint_on_falling_edges() {
    write32(kPcong, 0xf5ff);
    write32(kExtint, 0x22000220);
    // Both pending registers clear where ones are written; doing it after the pin set-up starts a
    // test with nothing pending.
    write32(kExtintpnd, 0xf);
    write32(kIIspc, 0x3ffffff);
  }
  void run_for_us(uint64_t us) {
    run_until(clock.cycle_at_picoseconds(clock.picoseconds() + us * 1'000'000));
  }

  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  PushButtons buttons{ctx, ports};
};

TEST_F(PushButtonsTest, EachButtonPullsItsOwnLineLow) {
  buttons.set_bounce(false);
  // The left button owns bit 6 and the right bit 7, low when pressed: left alone leaves 0x80.
  const struct {
    bool left, right;
    uint32_t lines;  // PDATG bits 7..6
  } cases[] = {{false, false, 0xc0}, {true, false, 0x80}, {false, true, 0x40}, {true, true, 0x00}};
  for (const auto& c : cases) {
    c.left ? buttons.press(PushButton::kLeft) : buttons.release(PushButton::kLeft);
    c.right ? buttons.press(PushButton::kRight) : buttons.release(PushButton::kRight);
    EXPECT_EQ(read32(kPdatg) & 0xc0, c.lines) << c.left << c.right;
  }
}

TEST_F(PushButtonsTest, PressesPendInExtintpndThroughSource21) {
  buttons.set_bounce(false);
  eint_on_falling_edges();
  buttons.press(PushButton::kRight);
  EXPECT_EQ(read32(kExtintpnd), 0x8u);
  // Both buttons share this one source; only EXTINTPND tells them apart, bit 2 for left and bit 3
  // for right.
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcEint4567);
  buttons.press(PushButton::kLeft);
  EXPECT_EQ(read32(kExtintpnd), 0xcu);
  buttons.release(PushButton::kLeft);  // a rising edge pends nothing
  // There are two levels to clear: the lines' own bits, then the source they share.
  write32(kExtintpnd, 0xc);
  write32(kIIspc, 1u << kSrcEint4567);
  EXPECT_EQ(read32(kExtintpnd), 0u);
  EXPECT_EQ(read32(kIntpnd), 0u);
}

TEST_F(PushButtonsTest, BounceMakesTheLinePendAgainAfterAClear) {
  eint_on_falling_edges();
  buttons.press(PushButton::kLeft);
  write32(kExtintpnd, 0x4);  // cleared at the first edge, as a quick handler would
  run_for_us(1000);          // closed again at 0.7 ms
  EXPECT_EQ(read32(kExtintpnd), 0x4u);
  write32(kExtintpnd, 0x4);
  run_for_us(10000);  // rests closed from 5 ms on
  EXPECT_EQ(read32(kExtintpnd), 0x4u);
  EXPECT_EQ(read32(kPdatg) & 0x40, 0u);
  write32(kExtintpnd, 0x4);
  // The release ends with the line high, yet its chatter closes the contact on the way, so a
  // handler sees a falling edge for a release too.
  buttons.release(PushButton::kLeft);
  run_for_us(10000);  // closings at 0.4 and 2.0 ms of the release chatter
  EXPECT_EQ(read32(kExtintpnd), 0x4u);
  EXPECT_EQ(read32(kPdatg) & 0x40, 0x40u);
}

TEST_F(PushButtonsTest, ResetEndsTheChatterAndKeepsHeldButtons) {
  buttons.press(PushButton::kRight);
  run_for_us(400);
  // At 0.4 ms the contact is open in the chatter although the button is held, so the closed state
  // after the reset can only come from the reset.
  ASSERT_FALSE(buttons.closed(PushButton::kRight));
  scheduler.clear();
  buttons.reset();
  EXPECT_TRUE(buttons.closed(PushButton::kRight));
  EXPECT_EQ(read32(kPdatg) & 0x80, 0u);
}

}  // namespace
}  // namespace s3cev40
