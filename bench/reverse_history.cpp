// The history a debugger goes back through, on the recorder recording (key 1 at 1 s, key 3 at
// 2.5 s): the guest speed of a run that keeps a 1 s window against one that keeps none, and,
// with one second of history kept, the wall time of a step back and of a continue back to a
// breakpoint at the window's start. Best of three rounds.
#include <chrono>
#include <cstdio>

#include "devices/input.h"
#include "machine/board.h"
#include "machine/history.h"
#include "machine/runner.h"
#include "sim/duration.h"

namespace {

using namespace s3cev40;

constexpr Duration kWindow = Duration::seconds(1);
constexpr uint64_t kRunPs = Duration::seconds(3).in_ps();

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<Board> recording_board(const ElfImage& image) {
  auto board = std::make_unique<Board>();
  board->boot(image);
  board->input().press(keypad_key(1), 1'000'000'000, 200'000'000);
  board->input().press(keypad_key(3), 2'500'000'000, 200'000'000);
  return board;
}

// Virtual seconds per wall second over the run, with `history` recording (or none).
double real_time_factor(const ElfImage& image, History* history) {
  auto board = recording_board(image);
  Runner runner(*board);
  runner.set_history(history);
  const auto start = Clock::now();
  runner.run_until_ps(kRunPs);
  return board->seconds() / since(start);
}

struct Latency {
  double step_back, continue_back;
  size_t checkpoints, bytes;
};

Latency latency(const ElfImage& image) {
  auto board = recording_board(image);
  History history(kWindow);
  Runner runner(*board);
  runner.set_history(&history);
  runner.run_until_ps(kRunPs);
  Latency l{0, 0, history.checkpoints(), history.bytes()};
  auto start = Clock::now();
  history.step_back(*board);
  l.step_back = since(start);
  // A breakpoint never hit: the continue back replays the whole window to its start.
  board->cpu().add_breakpoint(0x0c000000, BreakpointKind::kSoftware);
  start = Clock::now();
  history.continue_back(*board);
  l.continue_back = since(start);
  return l;
}

}  // namespace

int main() {
  const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  double without = 0, with = 0;
  Latency best{1e9, 1e9, 0, 0};
  for (int round = 0; round < 3; ++round) {
    without = std::max(without, real_time_factor(image, nullptr));
    History history(kWindow);
    with = std::max(with, real_time_factor(image, &history));
    const Latency l = latency(image);
    best = {std::min(best.step_back, l.step_back), std::min(best.continue_back, l.continue_back),
            l.checkpoints, l.bytes};
  }
  std::printf("recorder recording, 3 s of virtual time:\n");
  std::printf("  real-time factor without history:  %8.1f\n", without);
  std::printf("  with a 1 s window kept:            %8.1f (%.3f of without)\n", with,
              with / without);
  std::printf("  history kept: %zu checkpoints, %.1f MB\n", best.checkpoints, best.bytes / 1e6);
  std::printf("  step back (reverse-stepi):         %8.1f ms\n", best.step_back * 1e3);
  std::printf("  continue back over 1 s:            %8.1f ms\n", best.continue_back * 1e3);
  return 0;
}
