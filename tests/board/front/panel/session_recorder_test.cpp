// "Record as scenario": the operator's inputs become scenario steps that the scenario reader
// takes, with the page's minimum press length kept.
#include "front/panel/session_recorder.h"

#include <gtest/gtest.h>

#include "front/scenario/scenario.h"
#include "front/panel/panel_board.h"

namespace s3cev40 {
namespace {

constexpr uint64_t kMs = 1'000'000;

// The steps as "kind" or "wait N" (in ms), in order.
std::vector<std::string> outline(const std::string& yaml) {
  const Scenario scenario = parse_scenario(yaml, "session.yaml", ".");
  std::vector<std::string> out;
  for (const Step& step : scenario.steps) {
    if (const auto* wait = std::get_if<WaitStep>(&step.action))
      out.push_back("wait " + std::to_string(wait->ns / kMs));
    else
      out.push_back(step.kind);
  }
  return out;
}

TEST(SessionRecorder, InputsBecomeStepsWithTheTimesBetweenThem) {
  SessionRecorder recorder("recorder.elf");
  recorder.input(Input::kKey1, true, 10 * kMs);
  recorder.input(Input::kKey1, false, 30 * kMs);  // a click: held for the minimum press
  recorder.input(Input::kLeftButton, true, 200 * kMs);
  recorder.input(Input::kLeftButton, false, 500 * kMs);
  recorder.console("12\r", 600 * kMs);
  const std::string yaml = recorder.scenario(700 * kMs, "", {{60, 40, "Grabar"}});
  EXPECT_EQ(outline(yaml),
            (std::vector<std::string>{"wait 10", "hold", "wait 100", "release", "wait 90", "button",
                                      "wait 300", "button", "wait 100", "write-uart", "wait 100",
                                      "expect-text"}));
  EXPECT_NE(yaml.find("- write-uart: \"12\\r\""), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("- button: {release: left}"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("- expect-text: {text: \"Grabar\", x: 60, y: 40}"), std::string::npos);
}

TEST(SessionRecorder, APressAgainBeforeAShortPressEndsGoesOn) {
  SessionRecorder recorder("recorder.elf");
  recorder.input(Input::kKey3, true, 0);
  recorder.input(Input::kKey3, false, 20 * kMs);
  recorder.input(Input::kKey3, true, 60 * kMs);
  recorder.input(Input::kKey3, false, 300 * kMs);
  EXPECT_EQ(outline(recorder.scenario(400 * kMs, "", {})),
            (std::vector<std::string>{"hold", "wait 300", "release", "wait 100"}));
  // A short press still running at the stop ends within the scenario only if it is due.
  SessionRecorder short_one("recorder.elf");
  short_one.input(Input::kKey5, true, 0);
  short_one.input(Input::kKey5, false, 10 * kMs);
  EXPECT_EQ(outline(short_one.scenario(50 * kMs, "", {})),
            (std::vector<std::string>{"hold", "wait 50"}));
}

}  // namespace
}  // namespace s3cev40
