// The board's speed while the recorder records and while it plays, in virtual seconds per
// wall-clock second, on each CPU engine with idle skipping on and off, side by side in one
// process; and whether every run leaves the same results (store, table, sound played, screen,
// console).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/microphone.h"
#include "machine/board.h"
#include "front/scenario/scenario.h"
#include "front/scenario/scenario_runner.h"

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

Outcome measure(const ElfImage& image, bool idle_skip, CpuEngineKind cpu) {
  Board board(BoardOptions{.idle_skip = idle_skip, .cpu = cpu});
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

struct EngineOutcome {
  CpuEngineKind cpu;
  Outcome skip, plain;
};

// The best of a few runs with idle skipping: on a shared machine a run is only ever slowed
// down by others.
EngineOutcome measure_engine(const ElfImage& image, CpuEngineKind cpu) {
  EngineOutcome e{cpu, measure(image, true, cpu), measure(image, false, cpu)};
  for (int run = 1; run < kRuns; ++run) {
    const Outcome again = measure(image, true, cpu);
    e.skip.record_ratio = std::max(e.skip.record_ratio, again.record_ratio);
    e.skip.play_ratio = std::max(e.skip.play_ratio, again.play_ratio);
  }
  return e;
}

}  // namespace

int main() {
  const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  std::vector<EngineOutcome> engines;
  for (CpuEngineKind cpu : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn})
    engines.push_back(measure_engine(image, cpu));
  std::printf(
      "recorder speed, virtual seconds per wall second (%g s recording, %g s playback;\n"
      "with idle skipping the best of %d runs):\n",
      kRecordSeconds, kPlaySeconds, kRuns);
  std::printf("                     recording  playback  idle skips\n");
  for (const EngineOutcome& e : engines) {
    for (const Outcome* o : {&e.skip, &e.plain})
      std::printf("  %-8s skip %-3s %9.1f %9.1f %11llu\n", cpu_engine_name(e.cpu),
                  o == &e.skip ? "on" : "off", o->record_ratio, o->play_ratio,
                  static_cast<unsigned long long>(o->idle_skips));
  }
  const EngineOutcome& first = engines.front();
  for (const EngineOutcome& e : engines) {
    std::printf("  %-8s target %.1f (with idle skipping): %s; without skipping: %s\n",
                cpu_engine_name(e.cpu), kTargetRatio,
                e.skip.record_ratio >= kTargetRatio && e.skip.play_ratio >= kTargetRatio
                    ? "met"
                    : "NOT met",
                differences(e.skip, e.plain).c_str());
  }
  for (size_t i = 1; i < engines.size(); ++i)
    std::printf("  %s against %s: %s\n", cpu_engine_name(engines[i].cpu),
                cpu_engine_name(first.cpu), differences(engines[i].skip, first.skip).c_str());
  std::printf("  real-time factor while recording, %s / %s: %.2f\n", cpu_engine_name(first.cpu),
              cpu_engine_name(engines.back().cpu),
              first.skip.record_ratio / engines.back().skip.record_ratio);
  return 0;
}
