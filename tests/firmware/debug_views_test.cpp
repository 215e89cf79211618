// The panel's debug views read the recorder's board without disturbing it: a run with every
// view read between every two slices is the same, cycle for cycle, as one without.
#include "front/panel/debug_views.h"

#include <gtest/gtest.h>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

struct Outcome {
  uint64_t cycle, instructions;
  size_t uart_waiting;       // received characters not yet on the line
  uint32_t utrstat, ufstat;  // what UART0 holds
  int iis_rx;
  std::vector<uint32_t> registers;
  std::string console, log;
  std::vector<uint8_t> ram;
};

// What the views show of the devices the recorder polls and the CPU's state.
void read_every_view(Board& board) {
  (void)cpu_view(board, true);
  for (const uint32_t base :
       {0x01d00000u /* UART0 */, 0x01d18000u /* IIS */, 0x01d70000u /* RTC */,
        0x01d50000u /* timers */, 0x01e00000u /* interrupts */, 0x01d20000u /* ports */,
        0x01d30000u /* watchdog */, 0x01f80000u /* BDMA */, kKeypadAddress, kSegsAddress})
    (void)memory_view(board, base, 256);
  (void)memory_view(board, board.reg(13) - 64, 128);
  (void)disassembly_view(board, board.reg(15), 8, 16);
}

// Boots the recorder, types on the console and records for a moment, in 5 ms slices.
Outcome run(bool viewed) {
  Board board(BoardOptions{.idle_skip = true});
  board.boot(firmware_image());
  board.input().press(keypad_key(1), 400 * kMs, 100 * kMs);  // starts a recording
  for (int slice = 0; slice < 240; ++slice) {
    if (slice == 40) board.chip().uart0().push_rx("hola\r");
    board.run_for_ns(5 * kMs);
    if (viewed) read_every_view(board);
  }
  Outcome o{board.clock().now(),
            board.instructions(),
            board.chip().uart0().rx_waiting(),
            board.read32(0x01d00010),
            board.read32(0x01d00018),
            board.chip().iis().rx_count(),
            {},
            board.console(),
            {},
            {}};
  for (int n = 0; n <= Board::kCpsrIndex; ++n) o.registers.push_back(board.reg(n));
  for (const std::string& line : board.log().lines()) o.log += line + "\n";
  o.ram.assign(board.ram(), board.ram() + kRamSize);
  return o;
}

TEST(DebugViews, ARunReadByEveryViewBetweenSlicesIsTheSameCycleForCycle) {
  const Outcome plain = run(false), viewed = run(true);
  EXPECT_GT(plain.instructions, 1000u);
  EXPECT_EQ(viewed.cycle, plain.cycle);
  EXPECT_EQ(viewed.instructions, plain.instructions);
  EXPECT_EQ(viewed.registers, plain.registers);
  EXPECT_EQ(viewed.uart_waiting, plain.uart_waiting);
  EXPECT_EQ(viewed.utrstat, plain.utrstat);
  EXPECT_EQ(viewed.ufstat, plain.ufstat);
  EXPECT_EQ(viewed.iis_rx, plain.iis_rx);
  EXPECT_EQ(viewed.console, plain.console);
  EXPECT_EQ(viewed.log, plain.log);  // no view's read was noted as the firmware's
  EXPECT_TRUE(viewed.ram == plain.ram);
}

}  // namespace
}  // namespace s3cev40::testing
