// The board's speed while the recorder records and while it plays, in virtual seconds per
// wall-clock second, with idle skipping on and off; and whether both runs leave the same
// results (store, table, sound played, screen, console).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/microphone.h"
#include "machine/board.h"
#include "scenario/scenario.h"
#include "scenario/scenario_runner.h"

namespace {

using namespace s3cev40;

constexpr double kRecordSeconds = 10, kPlaySeconds = 8;
constexpr double kTargetRatio = 20;
constexpr int kRuns = 3;

// What a run leaves behind, compared between the two runs.
struct Outcome {
  double record_ratio = 0, play_ratio = 0;
  uint64_t idle_skips = 0;
  std::vector<uint8_t> store;  // the used part of the sample store
  std::vector<uint8_t> table;  // grabaciones
  std::vector<StereoFrame> sound;
  GreyImage screen;
  std::string console;
};

// Each wait is for the last thing a screen draws: a key pressed earlier finds the keypad closed.
void run_steps(Board& board, ScenarioRunner& runner, const std::string& steps, const char* what) {
  const Scenario scenario = parse_scenario(steps, what, ".");
  const ScenarioResult r = runner.run(scenario);
  if (!r.passed) {
    std::fprintf(stderr, "bench_recorder_speed: %s\n",
                 summary(scenario, r, board.seconds()).c_str());
    std::exit(1);
  }
}

// Virtual seconds per wall second of `seconds` of waiting in the current phase.
double timed_wait(Board& board, ScenarioRunner& runner, double seconds, const char* what) {
  const auto start = std::chrono::steady_clock::now();
  run_steps(board, runner, "- wait: " + std::to_string(seconds) + "s\n", what);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds / wall;
}

Outcome measure(const ElfImage& image, bool idle_skip) {
  Board board(BoardOptions{.idle_skip = idle_skip});
  board.codec().set_microphone(open_microphone("tone:440"));
  board.boot(image);
  ScenarioRunner runner(board);
  Outcome out;
  run_steps(board, runner,
            "- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}\n"
            "- press: 1\n"
            "- wait-text: {text: \"GRABANDO:0\", x: 50, y: 100, size: 2, timeout: 1s}\n",
            "start of the recording");
  out.record_ratio = timed_wait(board, runner, kRecordSeconds, "recording");
  run_steps(board, runner,
            "- press: 3\n"
            "- wait-text: {text: Salir, x: 60, y: 100, timeout: 1s}\n"
            "- press: 2\n"
            "- wait-text: {text: \"0\", x: 150, y: 50, timeout: 1s}\n"
            "- press: 0\n"
            "- wait-text: {text: \"3\", x: 50, y: 110, timeout: 1s}\n"
            "- speaker: start\n"
            "- press: 0\n"
            "- wait-text: {text: \"KEYPAD 3 para\", x: 50, y: 132, timeout: 1s}\n",
            "start of the playback");
  out.play_ratio = timed_wait(board, runner, kPlaySeconds, "playback");
  out.idle_skips = board.idle_skip().skips();
  const uint32_t block = board.symbol("audioBlock");
  out.store = board.read_bytes(board.read32(block), 2 * board.read32(block + 8));
  out.table = board.read_bytes(board.symbol("grabaciones"), 32);
  out.sound = runner.sound().frames();
  out.screen = board.chip().lcd().render();
  out.console = board.console();
  return out;
}

std::string differences(const Outcome& a, const Outcome& b) {
  std::string d;
  auto note = [&](bool same, const char* what) {
    if (!same) d += std::string(d.empty() ? "" : ", ") + what;
  };
  note(a.store == b.store, "sample store");
  note(a.table == b.table, "recording table");
  note(a.sound == b.sound, "sound played");
  note(a.screen == b.screen, "screen");
  note(a.console == b.console, "console");
  return d.empty() ? "identical" : "DIFFER in " + d;
}

}  // namespace

int main() {
  const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  // The best of a few runs: on a shared machine a run is only ever slowed down by others.
  Outcome skip = measure(image, true);
  for (int run = 1; run < kRuns; ++run) {
    const Outcome again = measure(image, true);
    skip.record_ratio = std::max(skip.record_ratio, again.record_ratio);
    skip.play_ratio = std::max(skip.play_ratio, again.play_ratio);
  }
  const Outcome plain = measure(image, false);
  std::printf(
      "recorder speed, virtual seconds per wall second (%g s recording, %g s playback;\n"
      "with idle skipping the best of %d runs):\n",
      kRecordSeconds, kPlaySeconds, kRuns);
  std::printf("                   idle skipping on   off\n");
  std::printf("  recording        %16.1f %5.1f\n", skip.record_ratio, plain.record_ratio);
  std::printf("  normal playback  %16.1f %5.1f\n", skip.play_ratio, plain.play_ratio);
  std::printf("  idle skips       %16llu %5llu\n", static_cast<unsigned long long>(skip.idle_skips),
              static_cast<unsigned long long>(plain.idle_skips));
  std::printf(
      "  target           %16.1f (with idle skipping): %s\n", kTargetRatio,
      skip.record_ratio >= kTargetRatio && skip.play_ratio >= kTargetRatio ? "met" : "NOT met");
  std::printf("  results with and without idle skipping: %s\n", differences(skip, plain).c_str());
  return 0;
}
