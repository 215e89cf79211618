/*
 * Checks the text form of scripted key and button presses, then the script that plays them against
 * the keypad and button models. Parsing turns a text into an input, a start time and a hold time
 * in nanoseconds. The script takes such actions and carries them out through the scheduler as the
 * clock runs, so a test posts actions, runs to a moment and looks at the models. Moments are
 * absolute times, not cycle counts.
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

TEST(InputScriptText, ParsesKeysTimesAndDurations) {
  const struct {
    const char* text;
    Input input;
    uint64_t at_ns, hold_ns;
  } cases[] = {
      {"5@1s", Input::kKey5, 1000 * kMs, kDefaultPressNs},
      {"a@1.5s:40ms", Input::kKeyA, 1500 * kMs, 40 * kMs},
      {"F@250ms:2s", Input::kKeyF, 250 * kMs, 2000 * kMs},
      {"left@0s:1s", Input::kLeftButton, 0, 1000 * kMs},
      {"RIGHT@2s", Input::kRightButton, 2000 * kMs, kDefaultPressNs},
  };
  for (const auto& c : cases) {
    const ScriptedInput s = parse_press(c.text);
    EXPECT_EQ(s.input, c.input) << c.text;
    EXPECT_EQ(s.at_ns, c.at_ns) << c.text;
    EXPECT_EQ(s.hold_ns, c.hold_ns) << c.text;
  }
  const ScriptedInput moment = parse_moment("0@3s");
  EXPECT_EQ(moment.input, Input::kKey0);
  EXPECT_EQ(moment.at_ns, 3000 * kMs);
  // A moment has no hold time, so the field must test as false here.
  EXPECT_FALSE(moment.hold_ns);
}

TEST(InputScriptText, BadTextsGiveOneLineNamingTheProblem) {
  const struct {
    const char* text;
    bool duration_allowed;
    const char* message;
  } cases[] = {
      {"g@1s", true, "'g@1s': unknown key 'g' (keys: 0..9, a..f, left, right)"},
      {"@1s", true, "'@1s': unknown key '' (keys: 0..9, a..f, left, right)"},
      {"5", true, "'5': expected KEY@TIME[:DURATION]"},
      {"5@soon", true, "'5@soon': 'soon' is not a time (for example 1.5s, 500ms)"},
      {"5@1", true, "'5@1': '1' is not a time (for example 1.5s, 500ms)"},
      {"5@1s:", true, "'5@1s:': '' is not a duration (for example 1.5s, 500ms)"},
      {"5@1s:0ms", true, "'5@1s:0ms': the duration must be positive"},
      {"5@1s:2s", false, "'5@1s:2s': expected KEY@TIME, no DURATION"},
  };
  for (const auto& c : cases) {
    try {
      c.duration_allowed ? parse_press(c.text) : parse_moment(c.text);
      // Reached only when parsing returned instead of throwing, so a text wrongly accepted fails
      // the test.
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const InputScriptError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Each name must lead back to the key it came from, for the whole 4 x 4 matrix.
  for (int code = 0; code < 16; ++code)
    EXPECT_EQ(input_from_name(input_name(keypad_key(code))), keypad_key(code));
}

class InputScriptTest : public ModelTest {
 protected:
  InputScriptTest() {
    // Without bounce a press or release is a single change, with no chatter events in the
    // scheduler beside the script's own.
    keypad.set_bounce(false);
    buttons.set_bounce(false);
  }
  // Takes a moment since clock zero, not a length: after run_to_ms(10), run_to_ms(99) runs 89 ms
  // more. One millisecond is 10^9 ps.
  void run_to_ms(uint64_t ms) { run_until(clock.cycle_at_picoseconds(ms * 1'000'000'000)); }

  // Members are built in this order, and each takes references to earlier ones, so the order must
  // stay.
  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  Keypad keypad{ctx, ports};
  PushButtons buttons{ctx, ports};
  InputScript script{ctx, keypad, buttons};
};

TEST_F(InputScriptTest, ActionsHappenAtTheirMoments) {
  script.press(Input::kKey5, 10 * kMs, 30 * kMs);
  script.hold(Input::kRightButton, 20 * kMs);
  script.release(Input::kRightButton, 50 * kMs);
  // Key 5 is down from 10 ms to 10 + 30 = 40 ms, the right button from 20 to 50 ms. An action has
  // already happened when its own millisecond is reached.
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
  // At 10 ms 80000 cycles have passed; the other 720000 take 11.25 ms at 64 MHz. An action tied to
  // its first cycle number would therefore show as pressed long before 99 ms.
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
  // One cycle is enough for all three overdue actions. Had the release of key 1 run before its
  // hold, the key would still be down.
  run_for(1);
  EXPECT_FALSE(keypad.pressed(1));
  EXPECT_TRUE(keypad.pressed(2));
}

TEST_F(InputScriptTest, RearmAfterABoardResetKeepsTheActionsNotYetDone) {
  script.press(Input::kLeftButton, 10 * kMs, 10 * kMs);
  run_to_ms(15);
  // This drops the event for the release at 20 ms too; rearm() has to post it again without
  // undoing the press already made.
  scheduler.clear();  // what a board reset does first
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
