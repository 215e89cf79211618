// Wall time of the recorder's run with the panel's debug views read between slices, against
// the same run with the views closed, in one process: the runs alternate and the best of each
// counts. Closed views cost nothing by construction (no code runs per slice for them); open
// ones are read after every slice here, far more often than the page's twice a second.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "io/elf.h"
#include "machine/board.h"
#include "front/panel/debug_views.h"

namespace {

using namespace s3cev40;

constexpr uint64_t kSliceNs = 10'000'000, kRunNs = 5'000'000'000;

void read_views(Board& board) {
  (void)cpu_view(board, true);
  (void)memory_view(board, 0x01d00000, 256);  // UART0's registers
  (void)memory_view(board, board.reg(13) - 128, 256);
  (void)disassembly_view(board, board.reg(15), 8, 16);
}

// Wall seconds for kRunNs of virtual time in slices; the views read after every slice or not.
double seconds(const ElfImage& image, bool views, uint64_t& cycles) {
  Board board;
  board.boot(image);
  board.input().press(keypad_key(1), 500'000'000, 100'000'000);  // records for a while
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t ns = 0; ns < kRunNs; ns += kSliceNs) {
    board.run_for_ns(kSliceNs);
    if (views) read_views(board);
  }
  cycles = board.clock().now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  double closed = 1e9, open = 1e9;
  uint64_t cycles_closed = 0, cycles_open = 0;
  for (int round = 0; round < 3; ++round) {
    closed = std::min(closed, seconds(image, false, cycles_closed));
    open = std::min(open, seconds(image, true, cycles_open));
  }
  std::printf("recorder, %.0f s of virtual time in %.0f ms slices:\n", kRunNs * 1e-9,
              kSliceNs * 1e-6);
  std::printf("  views closed:                     %.3f s wall (%llu cycles)\n", closed,
              static_cast<unsigned long long>(cycles_closed));
  std::printf("  every view read after each slice: %.3f s wall (%llu cycles), %.3f of closed\n",
              open, static_cast<unsigned long long>(cycles_open), open / closed);
  std::printf("  same cycles: %s\n", cycles_open == cycles_closed ? "yes" : "NO");
  return cycles_open == cycles_closed ? 0 : 1;
}
