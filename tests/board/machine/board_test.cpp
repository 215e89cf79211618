// The core on small programs of its own: halts, idle waits, interrupt entry, aborts, calls.
#include "machine/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "machine/boot_monitor.h"
#include "machine/power_on.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kCode = 0x0c100000, kHandler = 0x0c100100;
constexpr uint32_t kEnableIrqAndSpin[] = {0xe10f0000, 0xe3c00080, 0xe121f000, 0xeafffffe};
constexpr uint32_t kHandlerMarks[] = {0xe3a05001, 0xeafffffe};  // mov r5, #1; b .
constexpr uint32_t kIntmsk = 0x01e0000c, kIntcon = 0x01e00000, kWtcon = 0x01d30000;

std::unique_ptr<Board> board_with(std::vector<uint32_t> code, BoardOptions options = {}) {
  auto board = std::make_unique<Board>(options);
  code.resize(0x100 / 4, 0xe1a00000);  // nop up to the handler
  code.insert(code.end(), std::begin(kHandlerMarks), std::end(kHandlerMarks));
  board->boot(ElfImage::from_code(kCode, code,
                                  {{"main", kCode, 0x100, true}, {"handler", kHandler, 8, true}}));
  board->write32(kWtcon, 0);
  return board;
}

TEST(BoardCore, AnImageIsBootedOnlyWhenItStaysInTheRamBelowTheMonitorsArea) {
  const struct {
    uint32_t address;
    const char* problem;  // empty: bootable
  } cases[] = {
      {0x0c100000, ""},
      {0x0c7cfffc, ""},  // its last word just below the monitor's area
      {0x0c7d0000,
       "segment at 0x0c7d0000 of 4 bytes reaches into the monitor's stacks and "
       "vectors (0x0c7d0000 up)"},
      {0x0c7fff00,
       "segment at 0x0c7fff00 of 4 bytes reaches into the monitor's stacks and "
       "vectors (0x0c7d0000 up)"},
      {0x00100000, "segment at 0x00100000 lies outside the board's RAM"},
  };
  for (const auto& c : cases) {
    const ElfImage image = ElfImage::from_code(c.address, {0xeafffffe});
    try {
      check_image_fits(image);
      EXPECT_STREQ(c.problem, "") << std::hex << c.address;
    } catch (const ElfError& e) {
      EXPECT_EQ(std::string(e.what()), image.path() + ": " + c.problem);
    }
  }
}

TEST(BoardCore, SpinWithInterruptsOffHalts) {
  auto board = board_with({0xeafffffe});
  const RunResult r = board->run_until(kNever);
  ASSERT_EQ(r.reason, StopReason::kHalted);
  EXPECT_EQ(r.message, "halted in main (pc 0x0c100000)");
}

TEST(BoardCore, SpinWithAnInterruptToComeWaitsForItAndEntersItsSlot) {
  for (bool idle_skip : {true, false}) {
    auto board = board_with({std::begin(kEnableIrqAndSpin), std::end(kEnableIrqAndSpin)},
                            {.idle_skip = idle_skip});
    board->write32(kIntcon, 0x1);  // vectored, IRQ line on
    board->write32(kIntmsk, ~((1u << kSrcTimer0) | (1u << 26)));
    board->write32(0x0c7fff54, kHandler);  // pISR_TIMER0
    InterruptController& ic = board->chip().interrupts();
    board->scheduler().at(1'000'000, [&ic] { ic.request(kSrcTimer0); });
    const RunResult r = board->run_until(kNever);
    ASSERT_EQ(r.reason, StopReason::kHalted) << "the handler spins with IRQs off";
    EXPECT_EQ(board->describe(r.pc), "handler");
    EXPECT_EQ(board->cpu().reg(5), 1u);
    EXPECT_EQ(board->cpu().cpsr() & 0x9f, 0x92u) << "IRQ mode, IRQs off";
    EXPECT_EQ(board->cpu().reg(14), kCode + 12 + 4) << "returns to the spin";
    // Entry (a word fetched from SDRAM, 4; the vector's two fetches from the 16-bit flash at
    // 6 clocks a halfword, 24), the controller's branch to the slot (36), the monitor's ldr pc
    // (46) and the handler's mov (4): 114 cycles, and less than one pass of `b .` (12) before.
    EXPECT_GE(board->clock().now(), 1'000'000u + 114);
    EXPECT_LT(board->clock().now(), 1'000'000u + 114 + 12)
        << "entered at the request, idle_skip=" << idle_skip;
  }
}

TEST(BoardCore, SpinWaitingForAnInterruptNothingWillRaiseHalts) {
  auto board = board_with({std::begin(kEnableIrqAndSpin), std::end(kEnableIrqAndSpin)});
  board->write32(kIntcon, 0x1);
  board->write32(kIntmsk, ~((1u << kSrcTimer0) | (1u << 26)));
  const RunResult r = board->run_until(kNever);
  ASSERT_EQ(r.reason, StopReason::kHalted);
  EXPECT_NE(r.message.find("waiting for an interrupt nothing will raise"), std::string::npos);
}

TEST(BoardCore, AReadBeyondTheBanksBecomesADataAbort) {
  auto board = board_with({0xe3a00203, 0xe5901000, 0xe1a00000, 0xe1a00000, 0xeafffffe});
  const RunResult r = board->run_until(kNever);
  ASSERT_EQ(r.reason, StopReason::kHalted);
  EXPECT_EQ(r.message,
            "halted in monitor handler for pISR_DABORT (pc 0x00000110): unexpected exception "
            "through pISR_DABORT");
  EXPECT_TRUE(board->log().contains("data abort: read of unmapped address 0x30000000"));
}

TEST(BoardCore, TheHostReadsAnEmptyBankAsTheCpuDoes) {
  auto board = board_with({0xeafffffe});
  board->write32(0x0a000000, 0x12345678);
  EXPECT_EQ(board->read32(0x0a000000), 0xffffffffu);
  EXPECT_EQ(board->read16(0x0c800002), 0xffffu) << "bank 6 past the SDRAM";
  EXPECT_EQ(board->read8(0x02000001), 0xffu);
  EXPECT_FALSE(board->log().contains("unimplemented")) << board->log().lines().back();
}

TEST(BoardCore, TimeLimitStopsARunningProgramAndResumesIt) {
  auto board = board_with({0xeaffffff, 0xeafffffd});  // two branches chasing each other
  RunResult r = board->run_until(10'000);
  EXPECT_EQ(r.reason, StopReason::kTimeLimit);
  EXPECT_GE(board->clock().now(), 10'000u);
  r = board->run_until(20'000);
  EXPECT_EQ(r.reason, StopReason::kTimeLimit);
  EXPECT_EQ(board->cpu_cycles(), board->clock().now()) << "the clock follows the CPU alone";
}

TEST(BoardCore, CallThatNeverReturnsFailsWithWhereItWas) {
  auto board = board_with({0xeaffffff, 0xeafffffd});
  try {
    board->call("main", {}, 1'000'000);
    FAIL() << "returned";
  } catch (const CallError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("main did not return within 0.001000 s; it was in main", 0), 0u)
        << e.what();
  }
}

TEST(BoardCore, WatchdogLeftOnResetsTheBoard) {
  auto board = board_with({0xeaffffff, 0xeafffffd});
  board->write32(kWtcon, 0x8021);   // as after reset: enabled, reset output on
  board->write32(0x01d30008, 100);  // WTCNT
  board->run_until(8'000'000);
  EXPECT_TRUE(board->log().contains("board reset: watchdog timeout"));
}

// A device read sees the time of its own instruction on Dynarmic, and the end of its
// translated block on Unicorn (which counts a block when it starts).
TEST(BoardCore, ADeviceReadSeesTheCycleOfItsInstructionOrBlock) {
  // Between the reads: the first ldr (its fetch, a word from 16-bit SDRAM: 2 beats + CAS
  // latency 2; the register read, 3; 1I) and two nops of a fetch each.
  constexpr uint64_t kFetch = 2 + 2, ldr = kFetch + 3 + 1, nop = kFetch;
  const struct {
    CpuEngineKind cpu;
    uint64_t gap;  // cycles between the two reads
  } cases[] = {{CpuEngineKind::kDynarmic, ldr + 2 * nop}, {CpuEngineKind::kUnicorn, 0}};
  for (const auto& c : cases) {
    // ldr r1, [r0]; nop; nop; ldr r2, [r0]; b . (IRQs off: a halt)
    auto board =
        board_with({0xe3a0061d, 0xe5901000, 0xe1a00000, 0xe1a00000, 0xe5902000, 0xeafffffe},
                   {.trace = true, .cpu = c.cpu});
    board->run_until(kNever);
    std::vector<uint64_t> reads;
    for (const Access& a : board->bus().trace())
      if (!a.write && a.address == 0x01d00000) reads.push_back(a.cycle);
    ASSERT_EQ(reads.size(), 2u) << cpu_engine_name(c.cpu);
    EXPECT_EQ(reads[1] - reads[0], c.gap) << cpu_engine_name(c.cpu);
  }
}

// A call whose return comes just as an event ends the engine's run still returns: the next
// run does not step over the return's trap.
TEST(BoardCore, ACallReturningAtAnEventsCycleReturns) {
  for (CpuEngineKind cpu : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn}) {
    auto board = board_with({0xe3a00001, 0xe12fff1e}, {.cpu = cpu});  // mov r0, #1; bx lr
    const uint64_t start = board->clock().now();
    ASSERT_EQ(board->call("main"), 1u);
    const uint64_t took = board->clock().now() - start;
    for (uint64_t offset : {took - 1, took, took + 1}) {
      const uint64_t at = board->clock().now() + offset;
      board->scheduler().at(at, [] {});
      EXPECT_EQ(board->call("main"), 1u) << cpu_engine_name(cpu) << ", event " << offset;
    }
  }
}

// Code the host writes over code that already ran runs as written, on both engines.
TEST(BoardCore, CodeTheHostRewritesRunsAsRewritten) {
  for (CpuEngineKind cpu : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn}) {
    auto board = board_with({0xe3a00001, 0xe12fff1e}, {.cpu = cpu});  // mov r0, #1; bx lr
    EXPECT_EQ(board->call("main"), 1u) << cpu_engine_name(cpu);
    board->write32(kCode, 0xe3a00002);  // mov r0, #2
    EXPECT_EQ(board->call("main"), 2u) << cpu_engine_name(cpu);
  }
}

// A loop that polls two UART registers in turn waits for a received byte: with idle skipping
// it jumps to the byte's arrival instead of executing the wait, and leaves at the same time.
TEST(BoardCore, IdleSkipFollowsALoopPollingTwoRegisters) {
  auto run = [](bool idle_skip) {
    auto board =
        board_with({0xe3a0061d, 0xe5901010, 0xe5902018, 0xe312000f, 0x0afffffb, 0xeafffffe},
                   {.idle_skip = idle_skip});
    for (auto [reg, value] : {std::pair{0x08u, 0x1u}, {0x00u, 0x3u}, {0x28u, 0x22u}, {0x04u, 0x5u}})
      board->write32(0x01d00000 + reg, value);
    board->chip().uart0().push_rx("x");
    board->run_until(kNever);
    return std::pair{board->clock().now(), board->instructions()};
  };
  const auto [skip_end, skip_instructions] = run(true);
  const auto [step_end, step_instructions] = run(false);
  constexpr double kOnePass = 5 * 30;  // five instructions, none dearer than 30 cycles here
  EXPECT_NEAR(static_cast<double>(skip_end), static_cast<double>(step_end), kOnePass);
  EXPECT_LT(skip_instructions * 10, step_instructions);
}

// A loop that waits on a byte in RAM for an interrupt handler: with idle skipping the clock
// jumps to the interrupt instead of executing the wait.
TEST(BoardCore, IdleSkipJumpsOverAWaitOnMemory) {
  struct End {
    uint64_t cycle, instructions, passes_skipped;
  };
  auto run = [](bool idle_skip) {
    auto board = board_with({0xe3a05303, 0xe10f0000, 0xe3c00080, 0xe121f000, 0xe5d53000, 0xe3530000,
                             0x0afffffc, 0xeafffffe},
                            {.idle_skip = idle_skip});
    board->write32(kIntcon, 0x1);
    board->write32(kIntmsk, ~((1u << kSrcTimer0) | (1u << 26)));
    board->write32(0x0c7fff54, kHandler);
    InterruptController& ic = board->chip().interrupts();
    board->scheduler().at(1'000'000, [&ic] { ic.request(kSrcTimer0); });
    const RunResult r = board->run_until(kNever);
    EXPECT_EQ(board->describe(r.pc), "handler");
    // Where in the wait's three instructions depends on where the engine's run stops.
    EXPECT_GE(board->cpu().reg(14) - 4, kCode + 16) << "interrupted in the wait";
    EXPECT_LE(board->cpu().reg(14) - 4, kCode + 24) << "interrupted in the wait";
    return End{board->clock().now(), board->instructions(), board->passes_skipped()};
  };
  const End skip = run(true), step = run(false);
  // ldrb (a word fetched from 16-bit SDRAM, a byte read in another row, the code's row
  // opened again), cmp and a taken beq: at most one pass apart.
  constexpr double kOnePass = 4 + (2 + 3 + 1 + 2) + 1 + (2 + 3) + 4 + 12;
  EXPECT_NEAR(static_cast<double>(skip.cycle), static_cast<double>(step.cycle), kOnePass);
  EXPECT_NEAR(static_cast<double>(skip.instructions), static_cast<double>(step.instructions), 3);
  EXPECT_GT(skip.passes_skipped * 100, step.instructions / 3) << "the clock jumped the wait";
  EXPECT_EQ(step.passes_skipped, 0u);
}

// Events that cannot end a wait on memory (no interrupt, no DMA) run without the CPU going
// round the wait between them; the interrupt that ends it comes at the same instruction and
// cycle, with the same registers, as when the CPU runs every pass (a debugger's watchpoint,
// far from the wait, makes it do so).
TEST(BoardCore, EventsDuringAProvenWaitOnMemoryLeaveEverythingAsTheCpuWould) {
  struct End {
    uint64_t cycle, instructions, passes_counted;
    uint32_t lr;
  };
  // Ticks `gap` cycles apart, every third one `short_gap` after the one before; the 301st
  // (a short gap after the 300th) requests the interrupt.
  auto run = [](CpuEngineKind cpu, uint64_t gap, uint64_t short_gap, bool watched) {
    auto board = board_with({0xe3a05303, 0xe10f0000, 0xe3c00080, 0xe121f000, 0xe5d53000, 0xe3530000,
                             0x0afffffc, 0xeafffffe},
                            {.cpu = cpu});
    board->write32(kIntcon, 0x1);
    board->write32(kIntmsk, ~((1u << kSrcTimer0) | (1u << 26)));
    board->write32(0x0c7fff54, kHandler);
    if (watched) board->cpu().add_watchpoint(0x0c600000, 4, WatchKind::kWrite);
    Scheduler& scheduler = board->scheduler();
    InterruptController& ic = board->chip().interrupts();
    int ticks = 0;
    std::function<void()> tick = [&] {
      if (++ticks == 301) return ic.request(kSrcTimer0);
      scheduler.after(ticks % 3 == 0 ? short_gap : gap, tick);
    };
    scheduler.at(2'000, tick);
    const RunResult r = board->run_until(kNever);
    EXPECT_EQ(board->describe(r.pc), "handler") << cpu_engine_name(cpu);
    return End{board->clock().now(), board->instructions(), board->passes_counted(),
               board->cpu().reg(14)};
  };
  // Events far apart, and some closer than a pass (the CPU must run the wait up to them).
  for (CpuEngineKind cpu : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn})
    for (uint64_t short_gap : {3'001, 3}) {
      const End counted = run(cpu, 3'001, short_gap, false);
      const End run_through = run(cpu, 3'001, short_gap, true);
      const std::string what =
          std::string(cpu_engine_name(cpu)) + ", short gap " + std::to_string(short_gap);
      // A tick closer than a pass leaves the CPU inside the wait on Dynarmic, which then
      // proves it again: fewer passes are counted there.
      EXPECT_GT(counted.passes_counted, short_gap < 3'001 ? 30u : 100u) << what;
      EXPECT_EQ(run_through.passes_counted, 0u) << what;
      EXPECT_EQ(counted.cycle, run_through.cycle) << what;
      EXPECT_EQ(counted.instructions, run_through.instructions) << what;
      EXPECT_EQ(counted.lr, run_through.lr) << what;
    }
}

}  // namespace
}  // namespace s3cev40

namespace s3cev40 {
namespace {

// An image of two segments: `b .` at kCode, and 64 KiB of zero-initialised data only at
// 0x0c180000, with no bytes in the file.
ElfImage image_with_bss_segment() {
  std::vector<uint8_t> b(52 + 2 * 32 + 4, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); };
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
  put16(16, 2);
  put16(18, 40);
  put32(24, kCode);
  put32(28, 52);
  put16(42, 32);
  put16(44, 2);
  const uint32_t segments[2][4] = {{52 + 64, kCode, 4, 4}, {0, 0x0c180000, 0, 0x10000}};
  for (int i = 0; i < 2; ++i) {
    const size_t ph = 52 + 32 * i;
    put32(ph, 1);
    put32(ph + 4, segments[i][0]);
    put32(ph + 12, segments[i][1]);
    put32(ph + 16, segments[i][2]);
    put32(ph + 20, segments[i][3]);
  }
  put32(52 + 64, 0xeafffffe);
  return ElfImage::parse(b, "bss.elf");
}

TEST(BoardMonitor, ClearsASegmentOfOnlyZeroInitialisedData) {
  Board board;
  const ElfImage image = image_with_bss_segment();
  board.boot(image);
  board.write32(0x0c180000, 0xdeadbeef);
  board.write32(0x0c18fffc, 0xdeadbeef);
  board.boot(image);
  EXPECT_EQ(board.read32(0x0c180000), 0u);
  EXPECT_EQ(board.read32(0x0c18fffc), 0u);
  EXPECT_EQ(board.read32(kCode), 0xeafffffeu);
}

// The interrupt controller names a source; the monitor turns it into its slot, the chip's
// power-on path into its vector.
TEST(BoardMonitor, ForwardsThroughTheSlotAndPowerOnThroughTheVectorOfTheSource) {
  const struct {
    CpuException kind;
    std::optional<int> source;
    uint32_t slot, vector;
  } cases[] = {
      {CpuException::kIrq, kSrcTimer0, 0x0c7fff54, 0x60},
      {CpuException::kIrq, kSrcAdc, 0x0c7fff20, 0xc0},
      {CpuException::kIrq, kSrcEint0, 0x0c7fff84, 0x20},
      {CpuException::kIrq, std::nullopt, 0x0c7fff18, 0x18},  // non-vectored: pISR_IRQ
      {CpuException::kFiq, std::nullopt, 0x0c7fff1c, 0x1c},
      {CpuException::kSwi, std::nullopt, 0x0c7fff08, 0x08},
      {CpuException::kDataAbort, std::nullopt, 0x0c7fff10, 0x10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pseudo_vector_slot(c.kind, c.source), c.slot) << pseudo_vector_name(c.slot);
    EXPECT_EQ(hardware_vector(c.kind, c.source), c.vector) << pseudo_vector_name(c.slot);
  }
  EXPECT_STREQ(pseudo_vector_name(0x0c7fff54), "pISR_TIMER0");
}

}  // namespace
}  // namespace s3cev40
