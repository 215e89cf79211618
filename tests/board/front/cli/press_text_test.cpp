/*
 * Checks how a KEY@TIME[:DURATION] text turns into a scripted input with times in nanoseconds, and
 * which message a malformed one gives. Two tables drive it: one compares the parsed fields, the
 * other expects a PressTextError whose text matches to the letter.
 */
#include "front/cli/press_text.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/input_script.h"

namespace s3cev40 {
namespace {

constexpr uint64_t kMs = 1'000'000;  // ns

TEST(PressText, ParsesKeysTimesAndDurations) {
  // Key names count in either case, and fractions scale exactly: 1.5s is 1500 * 1,000,000 =
  // 1,500,000,000 ns.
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
  // A moment has no duration, so hold_ns must test false here, where parse_press would fill in
  // kDefaultPressNs.
  const ScriptedInput moment = parse_moment("0@3s");
  EXPECT_EQ(moment.input, Input::kKey0);
  EXPECT_EQ(moment.at_ns, 3000 * kMs);
  EXPECT_FALSE(moment.hold_ns);
}

TEST(PressText, BadTextsGiveOneLineNamingTheProblem) {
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
      // Only the throw matters, so the parsed value is dropped; getting past this statement means
      // the text was accepted.
      c.duration_allowed ? parse_press(c.text) : parse_moment(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const PressTextError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace s3cev40
