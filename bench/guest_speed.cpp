// Guest instructions per second of the virtual board on a memory-heavy loop, against the same
// loop on a bare Unicorn engine with no hooks, in one process.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <vector>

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

double board_rate() {
  Board board;
  board.boot(ElfImage::from_code(kCode, kLoop, {{"loop", kCode, 40, true}}));
  board.write32(0x01d30000, 0);    // WTCON: the watchdog would reset the board mid-run
  board.call("loop", {kData, 1});  // translate once before timing
  const auto start = std::chrono::steady_clock::now();
  board.call("loop", {kData, kRounds}, 1000ULL * 1'000'000'000);
  return kInstructions / seconds_since(start);
}

double bare_rate() {
  uc_engine* uc;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926);
  uc_mem_map(uc, kRamBase, kRamSize, UC_PROT_ALL);
  uc_mem_write(uc, kCode, kLoop.data(), kLoop.size() * 4);
  const uint32_t end = kCode + 4 * (kLoop.size() - 1);
  auto run = [&](uint32_t rounds) {
    uint32_t r0 = kData, r1 = rounds;
    uc_reg_write(uc, UC_ARM_REG_R0, &r0);
    uc_reg_write(uc, UC_ARM_REG_R1, &r1);
    uc_emu_start(uc, kCode, end, 0, 0);
  };
  run(1);
  const auto start = std::chrono::steady_clock::now();
  run(kRounds);
  const double rate = (kInstructions - 1) / seconds_since(start);
  uc_close(uc);
  return rate;
}

}  // namespace

int main() {
  const double bare = bare_rate();
  const double board = board_rate();
  std::printf("guest instructions per second, memory-heavy loop (%.0f instructions):\n",
              kInstructions);
  std::printf("  virtual board : %8.1f M/s\n", board / 1e6);
  std::printf("  bare engine   : %8.1f M/s\n", bare / 1e6);
  std::printf("  ratio         : %8.3f\n", board / bare);
  std::printf(
      "  target        : %8.1f M/s (60 M/s or half the bare rate, whichever is lower): %s\n",
      std::min(60e6, bare / 2) / 1e6, board >= std::min(60e6, bare / 2) ? "met" : "NOT met");
  return 0;
}
