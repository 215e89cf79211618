// What looking inside a run costs: the recorder's real-time factor while it records, with
// nothing, with a VCD of every signal, with a cycle profile, and with both, side by side in
// one process (the four alternate, best of a few rounds), on each CPU engine; and whether each
// run leaves the same sample store and console as the run without either.
//
//   bench_inspect_overhead [SECONDS]   (virtual seconds of recording per run; default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "front/scenario/scenario.h"
#include "front/scenario/scenario_runner.h"
#include "io/microphone.h"
#include "machine/board.h"
#include "machine/cycle_profile.h"
#include "machine/wave_dump.h"

namespace {

using namespace s3cev40;
namespace fs = std::filesystem;

constexpr int kRounds = 3;

enum class Look { kNothing, kVcd, kProfile, kBoth };
// kNothing must stay first: main takes the entry at index 0 as the baseline for both the relative
// factor and the comparison of store and console.
constexpr Look kLooks[] = {Look::kNothing, Look::kVcd, Look::kProfile, Look::kBoth};
const char* look_name(Look l) {
  switch (l) {
    case Look::kNothing:
      return "nothing";
    case Look::kVcd:
      return "--vcd (all)";
    case Look::kProfile:
      return "--profile";
    default:
      return "both";
  }
}

// What one run leaves behind. The ratio starts at 0, so the first finished run of each look
// replaces the empty entry in main.
struct Outcome {
  double ratio = 0;  // virtual seconds per wall second while recording
  uint64_t instructions = 0;
  std::vector<uint8_t> store;
  std::string console;
};

// A failed scenario ends the whole process with status 1, so code after a call can rely on the
// steps having passed.
void run_steps(Board& board, ScenarioRunner& runner, const std::string& steps, const char* what) {
  const Scenario scenario = parse_scenario(steps, what, ".");
  const ScenarioResult r = runner.run(scenario);
  if (!r.passed) {
    std::fprintf(stderr, "bench_inspect_overhead: %s\n",
                 summary(scenario, r, board.seconds()).c_str());
    std::exit(1);
  }
}

// Each call boots a fresh board and drives it to the recording screen before the clock starts, so
// boot and menu stay out of the factor and no state carries over between looks.
Outcome measure(const ElfImage& image, CpuEngineKind cpu, Look look, double seconds,
                const fs::path& dir) {
  Board board(BoardOptions{.cpu = cpu});
  board.codec().set_microphone(open_microphone("tone:440"));
  board.boot(image);
  ScenarioRunner runner(board);
  run_steps(board, runner,
            "- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}\n"
            "- press: 1\n"
            "- wait-text: {text: \"GRABANDO:0\", x: 50, y: 100, size: 2, timeout: 1s}\n",
            "start of the recording");
  // Declared after the board, so both are destroyed before the board they were built on.
  std::unique_ptr<WaveDump> vcd;
  std::unique_ptr<CycleProfile> profile;
  // The clock starts before the observers are built and is read after they stop, so their set-up
  // and finishing work count as part of their cost.
  const auto start = std::chrono::steady_clock::now();
  if (look == Look::kVcd || look == Look::kBoth)
    vcd = std::make_unique<WaveDump>(board, (dir / "all.vcd").string(), wave::select_signals({}),
                                     kDefaultVcdLimit);
  if (look == Look::kProfile || look == Look::kBoth)
    profile = std::make_unique<CycleProfile>(board, board.clock().picoseconds(), kNever);
  run_steps(board, runner, "- wait: " + std::to_string(seconds) + "s\n", "recording");
  if (profile) profile->stop();
  if (vcd) vcd->stop();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Outcome out;
  // For example, 5 virtual seconds in 2.5 s of wall time give 2.0; above 1 is faster than real
  // time.
  out.ratio = seconds / wall;
  // No starting count is subtracted, so the instructions run before the timed part are included.
  out.instructions = board.instructions();
  const uint32_t block = board.symbol("audioBlock");
  // The word at audioBlock is the store's address and the word at offset 8 its length in two-byte
  // units: a length of 8000 reads 16000 bytes.
  out.store = board.read_bytes(board.read32(block), 2 * board.read32(block + 8));
  out.console = board.console();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  // Text that atof cannot parse gives 0 and is refused here; the negated test also catches NaN.
  // The default of 5 passes, so argv[1] exists whenever the message prints.
  if (!(seconds > 0)) {
    std::fprintf(stderr, "bench_inspect_overhead: '%s' is not a positive number of seconds\n",
                 argv[1]);
    return 2;
  }
  const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  // The process id keeps benches running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("bench_inspect_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("recording %g virtual s per run, real-time factor (best of %d alternating rounds)\n",
              seconds, kRounds);
  std::printf("  engine    looking at      factor  / nothing  instructions  store, console\n");
  for (CpuEngineKind cpu : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn}) {
    std::vector<Outcome> best(std::size(kLooks));
    // Rounds are the outer loop, so a slow spell of the host falls on neighbouring looks rather
    // than on all the runs of one.
    for (int round = 0; round < kRounds; ++round)
      for (size_t i = 0; i < std::size(kLooks); ++i) {
        Outcome o = measure(image, cpu, kLooks[i], seconds, dir);
        if (o.ratio > best[i].ratio) best[i] = std::move(o);
      }
    for (size_t i = 0; i < std::size(kLooks); ++i) {
      const Outcome& o = best[i];
      // The baseline is the same engine's run with nothing attached, so the first row compares
      // with itself: factor 1.000 and "same".
      const bool same = o.store == best[0].store && o.console == best[0].console;
      std::printf("  %-9s %-14s %7.2f %9.3f %13llu  %s\n", cpu_engine_name(cpu),
                  look_name(kLooks[i]), o.ratio, o.ratio / best[0].ratio,
                  static_cast<unsigned long long>(o.instructions), same ? "same" : "DIFFER");
    }
  }
  fs::remove_all(dir);
  return 0;
}
