// Guest instructions per second of the virtual board on a memory-heavy loop, on each CPU
// engine, against the same loop on the bare engine (memory and nothing else), in one process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/bare_cpu.h"
#include "machine/board.h"

namespace {

using namespace s3cev40;

// For r1 rounds: load, increment and store each of 4096 words from r0 on; then return.
const std::vector<uint32_t> kLoop = {0xe1a02000, 0xe3a03a01, 0xe592c000, 0xe28cc001, 0xe482c004,
                                     0xe2533001, 0x1afffffa, 0xe2511001, 0x1afffff6, 0xe12fff1e};
constexpr uint32_t kCode = 0x0c100000, kData = 0x0c400000;
constexpr uint32_t kRounds = 2000;
constexpr double kInstructions = kRounds * (4096.0 * 5 + 4) + 1;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double board_rate(CpuEngineKind kind) {
  Board board(BoardOptions{.cpu = kind});
  board.boot(ElfImage::from_code(kCode, kLoop, {{"loop", kCode, 40, true}}));
  board.write32(0x01d30000, 0);    // WTCON: the watchdog would reset the board mid-run
  board.call("loop", {kData, 1});  // translate once before timing
  const auto start = std::chrono::steady_clock::now();
  board.call("loop", {kData, kRounds}, 1000ULL * 1'000'000'000);
  return kInstructions / seconds_since(start);
}

double bare_rate(CpuEngineKind kind) {
  constexpr uint32_t kReturn = BareCpu::kRam + 0x100;  // where the loop returns to: stop there
  BareCpu m(kind, 8u << 20);
  m.load_words(BareCpu::kRam + (kCode - kRamBase), kLoop);
  CpuEngine& cpu = m.cpu();
  cpu.add_breakpoint(kReturn);
  auto run = [&](uint32_t rounds) {
    cpu.set_cpsr(0xd3);
    cpu.set_reg(0, BareCpu::kRam + (kData - kRamBase));
    cpu.set_reg(1, rounds);
    cpu.set_reg(14, kReturn);
    cpu.set_reg(15, BareCpu::kRam + (kCode - kRamBase));
    while (cpu.run(uint64_t{1} << 40).reason != CpuStop::kBreakpoint) {
    }
  };
  run(1);
  const auto start = std::chrono::steady_clock::now();
  run(kRounds);
  return kInstructions / seconds_since(start);
}

}  // namespace

int main() {
  std::printf("guest instructions per second, memory-heavy loop (%.0f instructions):\n",
              kInstructions);
  for (CpuEngineKind kind : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn}) {
    const double bare = bare_rate(kind);
    const double board = board_rate(kind);
    const double target = std::min(60e6, bare / 2);
    std::printf(
        "  %-8s virtual board %8.1f M/s, bare engine %8.1f M/s, ratio %.3f; target %.1f M/s "
        "(60 M/s or half the bare rate, whichever is lower): %s\n",
        cpu_engine_name(kind), board / 1e6, bare / 1e6, board / bare, target / 1e6,
        board >= target ? "met" : "NOT met");
  }
  return 0;
}
