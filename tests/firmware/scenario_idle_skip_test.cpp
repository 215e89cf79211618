// A scenario gives the same results with idle skipping off: its waits look at the same
// moments, so every step starts at the same moment and what it writes is the same, byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "firmware_fixture.h"
#include "front/scenario/scenario.h"
#include "front/scenario/scenario_runner.h"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

// Records a short pattern, plays it backwards into a WAV file and takes two screenshots.
constexpr const char* kScenario = R"(
- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}
- mic: {frames: [1000, 2000, 3000, -1000, 0, 500]}
- press: 1
- wait-text: {text: "GRABANDO:0", x: 50, y: 100, size: 2, timeout: 1s}
- wait-text: {text: "1", x: 176, y: 50, size: 2, timeout: 2s}
- wait: 300ms
- press: 3
- wait-text: {text: Salir, x: 60, y: 100, timeout: 1s}
- screenshot: menu.png
- press: 2
- wait-text: {text: "0", x: 150, y: 50, timeout: 1s}
- press: 0
- wait-text: {text: "3", x: 50, y: 110, timeout: 1s}
- speaker: {start: reverse.wav}
- press: 3
- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}
- speaker: stop
- screenshot: end.png
)";

std::string contents(const fs::path& file) {
  std::ostringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

struct Outcome {
  ScenarioResult result;
  uint64_t cycle;
  std::string console;
  std::vector<uint8_t> store;
  std::string files;  // every file written, in order
};

Outcome run(bool idle_skip, const fs::path& dir) {
  fs::create_directories(dir);
  Board board(BoardOptions{.idle_skip = idle_skip});
  board.boot(firmware_image());
  const Scenario scenario = parse_scenario(kScenario, "same.yaml", dir);
  check_against_image(scenario, board.image());
  Outcome out;
  {
    ScenarioRunner runner(board);
    out.result = runner.run(scenario);
    EXPECT_EQ(runner.finish(), "");
  }
  out.cycle = board.clock().now();
  out.console = board.console();
  out.store = board.read_bytes(0x0c200000, 64 * 1024);
  for (const char* name : {"menu.png", "reverse.wav", "end.png"}) out.files += contents(dir / name);
  return out;
}

TEST(ScenarioIdleSkip, AScenarioRunsToTheSameCycleAndWritesTheSameFilesWithoutSkipping) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("scenario_idle_skip_" + std::to_string(::getpid()));
  const Outcome skipping = run(true, dir / "skipping"), stepping = run(false, dir / "stepping");
  EXPECT_TRUE(skipping.result.passed) << skipping.result.message;
  EXPECT_TRUE(stepping.result.passed) << stepping.result.message;
  // Both look at the same moments; only the very last stop may lie a few cycles further
  // without skipping, where the block it stopped in ends.
  EXPECT_NEAR(static_cast<double>(skipping.cycle), static_cast<double>(stepping.cycle), 64);
  EXPECT_EQ(skipping.console, stepping.console);
  EXPECT_EQ(skipping.store, stepping.store);
  EXPECT_GT(skipping.files.size(), 1000u);
  EXPECT_TRUE(skipping.files == stepping.files) << "a screenshot or the capture differs";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40::testing
