/*
 * Checks on a simulated clock that scripted key and button actions take effect at the requested
 * time, and that key names convert back to their keys. The fixture's tests post actions, advance
 * the clock and read the contacts, with the moments checked in ascending order.
 */
#include "devices/input_script.h"

#include <gtest/gtest.h>

#include <string>

#include "model_fixture.h"
#include "soc/interrupt_controller.h"
#include "soc/ports.h"

namespace s3cev40 {
namespace {

constexpr uint64_t kMs = 1'000'000;  // ns

TEST(InputNames, EveryKeyIsFoundByItsName) {
  for (int code = 0; code < 16; ++code)
    EXPECT_EQ(input_from_name(input_name(keypad_key(code))), keypad_key(code));
}

class InputScriptTest : public ModelTest {
 protected:
  InputScriptTest() {
    keypad.set_bounce(false);
    buttons.set_bounce(false);
  }
  // Milliseconds become picoseconds, then a cycle at the clock's present rate, so call this after
  // a rate change, not before it.
  void run_to_ms(uint64_t ms) { run_until(clock.cycle_at_picoseconds(ms * 1'000'000'000)); }

  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  Keypad keypad{ctx, PortLine{ports, Port::G, 1}};
  PushButtons buttons{ctx, ports};
  InputScript script{ctx, keypad, buttons};
};

TEST_F(InputScriptTest, ActionsHappenAtTheirMoments) {
  // The last argument is a duration: down at 10 ms, up at 10 + 30 = 40 ms.
  script.press(Input::kKey5, 10 * kMs, 30 * kMs);
  script.hold(Input::kRightButton, 20 * kMs);
  script.release(Input::kRightButton, 50 * kMs);
  const struct {
    uint64_t ms;
    bool key5, right;
  } timeline[] = {{9, false, false}, {10, true, false}, {20, true, true},
                  {39, true, true},  {40, false, true}, {50, false, false}};
  for (const auto& t : timeline) {
    run_to_ms(t.ms);
    EXPECT_EQ(keypad.pressed(5), t.key5) << t.ms << " ms";
    EXPECT_EQ(buttons.pressed(PushButton::kRight), t.right) << t.ms << " ms";
  }
  EXPECT_EQ(script.pending(), 0u);
}

TEST_F(InputScriptTest, MomentsHoldWhenMclkRisesAfterPosting) {
  script.hold(Input::kKey3, 100 * kMs);  // posted at 8 MHz: cycle 800000
  run_to_ms(10);
  clock.set_mclk_hz(64'000'000);  // the PLL: cycle 800000 now comes at 21 ms
  // By 10 ms, 80000 cycles have passed; the remaining 720000 take 11.25 ms at 64 MHz. An action
  // tied to its cycle would already show here.
  run_to_ms(99);
  EXPECT_FALSE(keypad.pressed(3));
  run_to_ms(100);
  EXPECT_TRUE(keypad.pressed(3));
}

TEST_F(InputScriptTest, SameMomentKeepsTheOrderGivenAndPastMomentsRunAtOnce) {
  run_to_ms(5);
  script.hold(Input::kKey1, 2 * kMs);
  script.release(Input::kKey1, 2 * kMs);
  script.hold(Input::kKey2, 2 * kMs);
  run_for(1);
  // In the other order, the release would come first and leave key 1 down.
  EXPECT_FALSE(keypad.pressed(1));
  EXPECT_TRUE(keypad.pressed(2));
}

TEST_F(InputScriptTest, RearmAfterABoardResetKeepsTheActionsNotYetDone) {
  script.press(Input::kLeftButton, 10 * kMs, 10 * kMs);
  run_to_ms(15);
  scheduler.clear();  // what a board reset does first
  // The press at 10 ms is done and its release at 20 ms is still owed.
  script.rearm();
  EXPECT_TRUE(buttons.pressed(PushButton::kLeft));
  run_to_ms(20);
  EXPECT_FALSE(buttons.pressed(PushButton::kLeft));
  script.hold(Input::kKey7, 30 * kMs);
  script.clear();
  run_to_ms(40);
  EXPECT_FALSE(keypad.pressed(7));
}

}  // namespace
}  // namespace s3cev40
