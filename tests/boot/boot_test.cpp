// The board's power-on from flash, run with small images of our own (images/): the state the
// chip resets to, exceptions through the hardware vectors, the flash's command set driven
// from SDRAM, the memory controller and the cache memory as start-up code uses them, and the
// command's --flash and --flash-writes, and runaway code ended by its time limit or a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../firmware/test_files.h"
#include "front/cli/flash_options.h"
#include "cpu/cpu_engine.h"
#include "io/flash_image.h"
#include "machine/board.h"
#include "front/panel/panel_board.h"

namespace s3cev40 {
namespace {

namespace fs = std::filesystem;

// The images leave their findings here in SDRAM as an array of words. Slot n lies at this address
// plus 4 * n, so slot 12 is at 0x0c700030, the address the flash-writes scenario checks.
constexpr uint32_t kResults = 0x0c700000;

std::string image_path(const std::string& name) { return std::string(BOOT_IMAGE_DIR) + "/" + name; }

// Gives each test a new Board. A test loads an image with power_on(), lets it run until it halts,
// then reads the words it left through result(). The meaning of a slot is fixed by the image, so
// the two must be changed together.
class PowerOn : public ::testing::Test {
 protected:
  void power_on(const std::string& name) {
    board.power_on(FlashImage::load(image_path(name), kFlashSize));
  }
  // The limit is virtual time, 2 s by default. A run that reaches it does not stop with kHalted,
  // which is why the tests assert the stop reason before they read a slot.
  RunResult run(uint64_t ns = 2'000'000'000) { return board.run_for_ns(ns); }
  uint32_t result(int slot) { return board.read32(kResults + 4 * slot); }
  std::string log_text() {
    std::string all;
    for (const auto& line : board.log().lines()) all += line + "\n";
    return all;
  }
  Board board;
};

TEST_F(PowerOn, TheCpuStartsAtTheResetVectorInSupervisorModeWithInterruptsOff) {
  power_on("reset_state.elf");
  // Nothing has run yet, so these are the values power_on() itself leaves.
  EXPECT_EQ(board.cpu().reg(15), 0u);
  // 0xd3 is 1101 0011 in binary: bits 7 and 6 mask IRQ and FIQ, bit 5 clear means ARM state, and
  // the low five bits, 0x13, are supervisor mode.
  EXPECT_EQ(board.cpu().cpsr(), 0xd3u) << "SVC, IRQ and FIQ disabled, ARM state";
  for (int r = 0; r <= 12; ++r) EXPECT_EQ(board.cpu().reg(r), 0u) << "r" << r;
  EXPECT_EQ(board.cpu().reg(13), 0u) << "no monitor set a stack";
  EXPECT_EQ(board.clock().mclk_hz(), 8'000'000u) << "MCLK is the crystal";
  EXPECT_EQ(board.read32(0), 0xe10f1000u) << "the image's first word (mrs r1, cpsr) at 0";
}

TEST_F(PowerOn, RegistersReadTheirResetValues) {
  power_on("reset_state.elf");
  const RunResult r = run();
  ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
  EXPECT_NE(r.message.find("halted in _start"), std::string::npos) << r.message;
  EXPECT_EQ(result(0), 0xd3u) << "CPSR as the image read it";
  const struct {
    const char* name;
    uint32_t value;
  } registers[] = {
      {"PLLCON", 0x38080}, {"CLKCON", 0x7ff8},  {"CLKSLOW", 0x9},      {"LOCKTIME", 0xfff},
      {"WTCON", 0x8021},   {"INTCON", 0x7},     {"INTMOD", 0x0},       {"INTMSK", 0x07ffffff},
      {"SYSCFG", 0x1},     {"NCACHBE0", 0x0},   {"NCACHBE1", 0x0},     {"SBUSCON", 0x80000000},
      {"BWSCON", 0x2},     {"BANKCON0", 0x700}, {"BANKCON6", 0x18008}, {"REFRESH", 0xac0000},
      {"BANKSIZE", 0x0},   {"PCONA", 0x3ff},    {"PCONB", 0x7ff},      {"PCONC", 0xaaaaaaaa},
      {"ULCON0", 0x0},     {"ULCON1", 0x0},     {"UCON1", 0x0},        {"UFCON1", 0x0},
      {"UMCON1", 0x0},     {"UTRSTAT1", 0x6},   {"UBRDIV1", 0x0},      {"BDCON0", 0x0},
      {"BDIDES0", 0x0},    {"BDIDES1", 0x0},    {"IICCON", 0x0},       {"IICSTAT", 0x0},
      {"TCON", 0x0},
  };
  // Slot 0 holds the CPSR, so the registers start at slot 1, in the order of the table. The table
  // has 33 entries, which leaves slot 34 for the LOCKTIME check after the loop. An entry added
  // here needs a matching store in the image.
  int slot = 1;
  for (const auto& reg : registers) EXPECT_EQ(result(slot++), reg.value) << reg.name;
  EXPECT_EQ(result(slot), 0xfffu) << "LOCKTIME after a byte store of 0xff";
  // The clock ran at 8 MHz after power-on, so 64 MHz here shows that the image's write to PLLCON
  // reached the clock model.
  EXPECT_EQ(board.clock().mclk_hz(), 64'000'000u) << "PLLCON written at the end";
  EXPECT_EQ(log_text().find("unimplemented"), std::string::npos) << log_text();
}

TEST_F(PowerOn, ExceptionsGoThroughTheHardwareVectors) {
  power_on("vectors.elf");
  const RunResult r = run();
  ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
  // A halt alone could come from a wrong turn on the way. The image's end marker has to be there
  // before the other slots are worth comparing.
  ASSERT_EQ(result(14), 1u) << "the image ran to its end";
  EXPECT_EQ(result(0), 1u) << "SWI taken once through 0x08";
  // The expected return address comes from another slot and not from a constant, so the check does
  // not depend on where the code is linked.
  EXPECT_EQ(result(1), result(12)) << "LR_svc: the instruction after the SWI";
  // The mask keeps the mode, state and interrupt bits and drops the condition flags, which depend
  // on the code before the exception. In the checks below, only the mode changes: 0x1b in 0xdb is
  // undefined mode, 0x12 in 0xd2 is IRQ mode.
  EXPECT_EQ(result(2) & 0xff, 0xd3u) << "SVC mode, IRQ off";
  EXPECT_EQ(result(3) & 0xff, 0xd3u) << "SPSR_svc";
  EXPECT_EQ(result(4), 1u) << "undefined instruction taken once through 0x04";
  EXPECT_EQ(result(5), result(13)) << "LR_und: the instruction after the undefined one";
  EXPECT_EQ(result(6) & 0xff, 0xdbu) << "undefined mode, IRQ off";
  EXPECT_EQ(result(7), 1u) << "timer 0's IRQ through 0x18 in non-vectored mode";
  EXPECT_EQ(result(8), 1u << 13) << "I_ISPR: timer 0 in service";
  EXPECT_EQ(result(10) & 0xff, 0xd2u) << "IRQ mode, IRQ off";
  EXPECT_EQ(result(11), 1u) << "timer 0's IRQ through its vector 0x60 in vectored mode";
}

TEST_F(PowerOn, TheFlashAnswersItsCommandsToCodeRunningFromSdram) {
  // The same program as an ELF file and as a raw image. Both passes use one board, and the first
  // leaves 0x1234 at 0x1f0000, so slot 12 reading 0xffff in the second pass also shows that
  // power_on() brings in a fresh flash array.
  for (const char* name : {"flash_ops.elf", "flash_ops.bin"}) {
    SCOPED_TRACE(name);
    power_on(name);
    const RunResult r = run();
    ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
    ASSERT_EQ(result(18), 1u) << "the image ran to its end";
    EXPECT_GE(result(0), kRamBase) << "the copy runs in SDRAM";
    EXPECT_EQ(result(1), result(2)) << "a plain store into flash changes nothing";
    EXPECT_EQ(result(3), 0x0001u) << "manufacturer ID";
    EXPECT_EQ(result(4), 0x2249u) << "device ID";
    EXPECT_EQ(result(5), 0x0001u) << "through 0x5555/0x2aaa";
    EXPECT_EQ(result(6), 0x2249u);
    EXPECT_EQ(result(7), result(1)) << "the reset command returns to the array";
    // Q, R and Y are the signature a flash chip returns in its query mode, and the size that
    // follows is given as a power of two: 2^21 is 2097152 bytes, the 2 MB of kFlashSize.
    EXPECT_EQ(result(8), uint32_t{'Q'});
    EXPECT_EQ(result(9), uint32_t{'R'});
    EXPECT_EQ(result(10), uint32_t{'Y'});
    EXPECT_EQ(result(11), 21u) << "2^21 bytes";
    EXPECT_EQ(result(12), 0xffffu) << "erased at first";
    // More than one poll means that programming takes virtual time. A model that finished at once
    // would be seen ready on the first read.
    EXPECT_GT(result(13), 1u) << "the program was polled while busy";
    EXPECT_EQ(result(14), 0x1234u) << "programmed";
    EXPECT_GT(result(15), 1u);
    EXPECT_GT(result(16), 1000u) << "the sector erase was polled while busy";
    EXPECT_EQ(result(17), 0xffffu) << "erased";
    EXPECT_GE(board.seconds(), 0.7) << "a sector erase takes 0.7 s";
    EXPECT_EQ(board.read16(0x1f0000), 0x1234u) << "the flash keeps the word for the run";
    // The address must start right after "halted in ", where a symbol name would otherwise stand.
    // The halt is in the SDRAM copy, so even the ELF file's pass shows a bare 0x0c0... address.
    EXPECT_EQ(r.message.find("0x0c0"), std::string("halted in ").size()) << r.message;
  }
}

TEST_F(PowerOn, StartUpWritesTheMemoryControllerInOneStoreAndUsesTheCacheMemory) {
  power_on("memory_setup.elf");
  const RunResult r = run();
  ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
  ASSERT_EQ(result(20), 1u) << "the image ran to its end";
  // In register order: the bus widths, the control words of banks 0 to 7, refresh, bank size, and
  // the mode words of the two SDRAM banks.
  const uint32_t read_back[13] = {0x11111112, 0x0600,  0x0700,   0x0700, 0x0700, 0x0700, 0x0700,
                                  0x18000,    0x18000, 0x8c0459, 0x16,   0x20,   0x20};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(result(i), read_back[i]) << "register " << i;
  // The low three bits of the bank size register, 6 in 0x16, select 8 MB for each SDRAM bank.
  EXPECT_EQ(board.chip().memory_controller().sdram_bank_bytes(), 8u << 20);
  EXPECT_EQ(result(13), 0x5a5a1234u) << "SDRAM at once";
  EXPECT_EQ(result(14), 0x11223344u) << "internal SRAM, first word";
  EXPECT_EQ(result(15), 0x55667788u) << "internal SRAM, last word";
  EXPECT_EQ(result(16), 0x6u) << "SYSCFG: 8 KB cache";
  // The two halves hold address bits 12 to 27 of the end and the start of an uncached region:
  // 0xc700 gives 0x0c700000 and 0xc800 gives 0x0c800000. The region begins at kResults, so the
  // result slots lie in it.
  EXPECT_EQ(result(17), 0xc800c700u) << "NCACHBE0";
  EXPECT_EQ(result(18), 0u) << "the tags were cleared";
  EXPECT_EQ(result(19), 0u) << "the LRU bits were cleared";
  EXPECT_EQ(log_text().find("abort"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("unimplemented"), std::string::npos) << log_text();
}

// Idle skipping may save host time but must not change virtual time. Each pass stores its duration
// under the flag itself, so seconds[1] is the run with skipping and seconds[0] the one without.
TEST(IdleSkipping, ADelayLoopThatReadsAPortTakesItsTimeWithSkippingAsWithout) {
  double seconds[2];
  for (bool skip : {true, false}) {
    Board board(BoardOptions{.idle_skip = skip});
    board.power_on(FlashImage::load(image_path("busy_loop.elf"), kFlashSize));
    const RunResult r = board.run_for_ns(20'000'000'000);
    ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
    EXPECT_NE(r.message.find("halted in _start"), std::string::npos) << r.message;
    // With its reset settings the watchdog expires after 0x8000 * 129 * 16 cycles, about 8.45 s at
    // 8 MHz. The loop needs about 1.8 s, so a watchdog line would mean that time had run too far.
    EXPECT_FALSE(board.log().contains("watchdog")) << "no watchdog reset";
    EXPECT_EQ(board.read32(kResults), 0u);
    seconds[skip] = board.seconds();
  }
  // Exact equality is meant, because both runs must count the same cycles. The tolerance is for
  // the absolute figure below: 14.4 million cycles make 1.8 s, and 1e-4 s leaves 800 cycles for
  // the instructions outside the loop.
  EXPECT_EQ(seconds[true], seconds[false]);
  // 100000 passes at 8 MHz from the flash at its reset timing (a word fetch: two halfwords
  // of 14 clocks): ldr 28 + 3 (the port) + 1, subs 28, bne 3 x 28: 144 cycles a pass.
  EXPECT_NEAR(seconds[true], 100000 * 144 / 8e6, 1e-4);
}

TEST(MonitorBoot, TheCacheFlushLoopWorksInAnImageTheMonitorBoots) {
  Board board;
  board.boot(ElfImage::load(image_path("cache_flush.elf")));
  const RunResult r = board.run_for_ns(1'000'000'000);
  ASSERT_EQ(r.reason, StopReason::kHalted);
  EXPECT_NE(r.message.find("main returned 1"), std::string::npos) << r.message;
}

// Both boots use one board. The flash boot runs for 1 ms of virtual time, so boot() has to replace
// a machine that has already executed code and had the flash at address 0.
TEST(MonitorBoot, AMonitorBootAfterAFlashBootShowsTheMonitorAgain) {
  Board board;
  board.power_on(FlashImage::load(image_path("reset_state.bin"), kFlashSize));
  board.run_for_ns(1'000'000);
  board.boot(ElfImage::load(image_path("cache_flush.elf")));
  EXPECT_FALSE(board.booted_from_flash());
  // 0xeafffffe is an ARM branch to itself: its offset of -2 words cancels the 8 bytes by which the
  // pc runs ahead.
  EXPECT_EQ(board.read32(0), 0xeafffffeu) << "the monitor's ROM at 0";
  const RunResult r = board.run_for_ns(1'000'000'000);
  EXPECT_NE(r.message.find("main returned 1"), std::string::npos) << r.message;
}

TEST(MonitorBoot, MainFindsTheMemoryControllerSetForTheBoardAndChangesIt) {
  Board board;
  board.boot(ElfImage::load(image_path("monitor_memory.elf")));
  const RunResult r = board.run_for_ns(1'000'000'000);
  ASSERT_NE(r.message.find("main returned 1"), std::string::npos) << r.message;
  // Same register order as in the start-up test above, but these are the settings main finds when
  // the monitor boots the image.
  const uint32_t found[13] = {0x01000002, 0x0400,  0x0700,     0x0700, 0x0700, 0x0700, 0x0700,
                              0x18004,    0x18004, 0x00840459, 0x16,   0x20,   0x20};
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(board.read32(kResults + 4 * i), found[i]) << "register " << i;
  const MemoryController& mc = board.chip().memory_controller();
  // Bits 24 and 25 of the first word give the width of bank 6. They are 01 in 0x01000002, which
  // means 16 bits, hence 2 bytes.
  EXPECT_EQ(mc.bank_width_bytes(6), 2u) << "16-bit SDRAM";
  // Bits 15 and 16 of the bank's control word, both set in 0x18004, mark it as SDRAM.
  EXPECT_EQ(mc.bank_type(6), MemoryController::MemoryType::kSdram);
  // The latency is in bits 4 to 6 of the mode word: 0x20 gives 2.
  EXPECT_EQ(mc.sdram_cas_latency(6), 2u);
  EXPECT_EQ(mc.sdram_bank_bytes(), 8u << 20);
  EXPECT_EQ(board.read32(kResults + 4 * 13), 0x0500u) << "main's own store";
  // Bits 8 to 10 of the control word select the access time from a list: 5 in 0x0500 means 8
  // clocks, where the 7 of the reset value 0x0700 means 14.
  EXPECT_EQ(mc.access_cycles(0), 8u) << "Tacc as main set it";
}

// An image that stores to and loads from banks where nothing answers, then beyond the banks.
struct EmptyBankRun {
  // The whole run happens in the constructor, so a test only reads slots and log lines afterwards.
  // The flag decides whether an access to an empty bank aborts or meets the open bus.
  explicit EmptyBankRun(bool strict) : board(BoardOptions{.strict_bus = strict}) {
    board.boot(ElfImage::load(image_path("empty_bank.elf")));
    result = board.run_for_ns(1'000'000'000);
  }
  uint32_t slot(int n) { return board.read32(kResults + 4 * n); }
  // Returns the matching lines in log order, which lets a test check both how many there are and
  // which came first.
  std::vector<std::string> lines(const std::string& fragment) {
    std::vector<std::string> found;
    for (const auto& line : board.log().lines())
      if (line.find(fragment) != std::string::npos) found.push_back(line);
    return found;
  }
  Board board;
  RunResult result;
};

TEST(EmptyBanks, LoadsReadTheOpenBusStoresAreLostAndBeyondTheBanksAborts) {
  EmptyBankRun run(false);
  ASSERT_NE(run.result.message.find("main returned 1"), std::string::npos) << run.result.message;
  EXPECT_EQ(run.slot(0), 0xffu) << "byte";
  EXPECT_EQ(run.slot(1), 0xffffu) << "halfword";
  EXPECT_EQ(run.slot(2), 0xffffffffu) << "word";
  EXPECT_EQ(run.slot(3), 0xffffffffu) << "unaligned word";
  // Bank 6 starts at 0x0c000000 and holds 8 MB, so 0x0c800000 is the first address past the memory
  // although it is still inside the bank.
  EXPECT_EQ(run.slot(4), 0xffffffffu) << "bank 6 past the SDRAM";
  // Slot 5 is the image's count of data aborts, not a loaded value.
  EXPECT_EQ(run.slot(5), 1u) << "one abort: the load beyond the banks";
  EXPECT_EQ(run.slot(6), 0u) << "the aborted load left its register";
  const auto open = run.lines("nothing answers");
  // The stores and loads in bank 1 share a page, so only the first of them, a store, is logged.
  // The second line belongs to bank 6. The indexes below rely on that order.
  ASSERT_EQ(open.size(), 2u) << "one line per page";
  EXPECT_NE(open[0].find("nothing answers at 0x02000002 (bank 1): the store by main (pc "),
            std::string::npos)
      << open[0];
  EXPECT_NE(open[0].find("is lost"), std::string::npos) << open[0];
  EXPECT_NE(open[1].find("at 0x0c800000 (bank 6): the load by main"), std::string::npos) << open[1];
  EXPECT_NE(open[1].find("reads 0xff per byte"), std::string::npos) << open[1];
  EXPECT_EQ(run.lines("data abort: read of unmapped address 0x30000000").size(), 1u);
}

TEST(EmptyBanks, StrictBusMakesEveryAccessThereADataAbort) {
  EmptyBankRun run(true);
  ASSERT_NE(run.result.message.find("main returned 1"), std::string::npos) << run.result.message;
  // Slot 5 is left out because it holds the abort count. The others stay 0 because an aborted load
  // does not write its register.
  for (int n : {0, 1, 2, 3, 4, 6}) EXPECT_EQ(run.slot(n), 0u) << "load " << n << " aborted";
  EXPECT_EQ(run.slot(5), 9u) << "three stores, five loads and the one beyond the banks";
  EXPECT_TRUE(run.lines("nothing answers").empty());
  // Aborts are not merged by page as the open-bus notices are: two stores to one address give two
  // lines.
  EXPECT_EQ(run.lines("data abort: write to unmapped address 0x02000002").size(), 2u)
      << "the byte and the halfword";
}

// --- the command

using testing::read_file;

// A fresh directory of the test's own.
fs::path temp_dir(const std::string& name) { return testing::temp_dir("boot_" + name); }

// How a run of the command ended: its exit status, or -1 if it did not exit by itself, and all it
// wrote to stderr.
struct Outcome {
  int status;
  std::string errors;
};

// Runs the command through the shell and waits for it. The arguments are passed as written, so the
// shell splits them at spaces. Input comes from /dev/null, so nothing can wait for a terminal.
// Each call overwrites the output files in dir, which is why the errors are read before returning.
Outcome s3cev40(const std::string& arguments, const fs::path& dir) {
  const fs::path err = dir / "stderr.txt";
  const std::string command = std::string(S3CEV40_BIN) + " " + arguments + " </dev/null >" +
                              (dir / "stdout.txt").string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

// Runaway code on the test program's engine: a jump into zeroed SDRAM, and a jump to itself
// through memory. A run ends at its time limit, and a signal ends a run without one (a hang
// would leave the test to its time-out).
const char* const kRunaways[] = {"runaway_zeroed.elf", "runaway_jump.elf"};

TEST(RunawayCode, TheRunEndsAtItsTimeLimit) {
  const fs::path dir = temp_dir("runaway_limit");
  for (const char* image : kRunaways) {
    SCOPED_TRACE(image);
    // Run as a child that dies with the test, should a hang bring the test's time-out.
    const testing::Command run({"run", image_path(image), "--max-time", "300ms", "--cpu",
                                cpu_engine_name(default_cpu_engine())},
                               dir);
    // Reaching the time limit counts as a normal end, so the status is 0 and only the message
    // tells it from a halt.
    EXPECT_EQ(run.wait(), 0);
    EXPECT_TRUE(run.errors().starts_with("time limit reached at 0.3000")) << run.errors();
    EXPECT_EQ(run.output(), "R");
  }
}

TEST(RunawayCode, SigtermEndsTheRun) {
  for (const char* image : kRunaways) {
    SCOPED_TRACE(image);
    const fs::path dir = temp_dir(std::string("signal_") + image);  // no output of a run before
    const testing::Command run(
        {"run", image_path(image), "--cpu", cpu_engine_name(default_cpu_engine())}, dir);
    // "R" on the console: the run is under way, in the runaway code.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits in host time, in steps of 5 ms, because start-up takes an unknown while. After 60 s it
    // gives up, and the assertion below reports what the command printed.
    while (run.output().empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(run.output(), "R") << run.errors();
    run.signal(SIGTERM);
    // 143 is 128 plus 15, the number of SIGTERM, as a shell reports it.
    EXPECT_EQ(run.wait(), 143) << run.errors();
    EXPECT_NE(run.errors().find("stopped by SIGTERM at "), std::string::npos) << run.errors();
  }
}

TEST(FlashCommand, EveryBootPathRunsThroughTheCommand) {
  const fs::path dir = temp_dir("paths");
  const struct {
    std::string arguments, status_line;
  } cases[] = {
      {"--flash " + image_path("flash_ops.bin"), "halted in 0x0c0"},  // a raw image: no symbols
      {"--flash " + image_path("flash_ops.elf"), "halted in "},
      {image_path("cache_flush.elf"), "main returned 1"},  // through the monitor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = s3cev40("run " + c.arguments + " --max-time 2s", dir);
    EXPECT_EQ(o.status, 0) << o.errors;
    // The status alone would not do, since a run that hits --max-time also exits with 0. The
    // status line shows that the program reached its end.
    EXPECT_NE(o.errors.find(c.status_line), std::string::npos) << o.errors;
  }
}

TEST(FlashCommand, FlashWritesKeepWhatWasProgrammedForTheNextRun) {
  const fs::path dir = temp_dir("writes");
  const fs::path kept = dir / "flash.bin";
  // The image leaves RESULTS[12], the word it found at 0x1f0000 before programming it.
  auto scenario = [&](uint32_t found) {
    // Each call rewrites the same file with the value the next run should find. That works because
    // s3cev40() returns only when its run is over. 0x0c700030 is slot 12, and 0x0c700038 is slot
    // 14, the word read back after programming.
    const fs::path file = dir / "check.yaml";
    std::ofstream(file) << "- expect-halted: {timeout: 2s}\n"
                        << "- expect-memory: {address: 0x0c700030, value: " << found << "}\n"
                        << "- expect-memory: {address: 0x0c700038, value: 0x1234}\n";
    return file.string();
  };
  const std::string flash = "--flash " + image_path("flash_ops.bin");
  Outcome first = s3cev40(
      "run " + flash + " --flash-writes " + kept.string() + " --scenario " + scenario(0xffff), dir);
  ASSERT_EQ(first.status, 0) << first.errors;
  const std::string contents = read_file(kept);
  ASSERT_EQ(contents.size(), kFlashSize);
  // The file holds the word in little-endian order: 0x1234 is stored as 0x34, then 0x12.
  EXPECT_EQ(static_cast<uint8_t>(contents[0x1f0000]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(contents[0x1f0001]), 0x12);
  // Now the kept file supplies the contents: the same image must find 0x1234 where the first run
  // found 0xffff.
  Outcome second = s3cev40(
      "run " + flash + " --flash-writes " + kept.string() + " --scenario " + scenario(0x1234), dir);
  EXPECT_EQ(second.status, 0) << second.errors;
  Outcome without = s3cev40("run " + flash + " --scenario " + scenario(0xffff), dir);
  EXPECT_EQ(without.status, 0) << "without --flash-writes the flash starts from the image: "
                               << without.errors;
}

TEST(FlashCommand, ImagesTheFlashCannotHoldAreRefused) {
  const fs::path dir = temp_dir("refused");
  std::ofstream(dir / "empty.bin").close();
  // One byte over the limit: 2097152 + 1 gives the 2097153 in the expected message.
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(kFlashSize + 1, '\xff');
  std::ofstream(dir / "notes.txt") << "not an image\n";
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"run --flash " + (dir / "empty.bin").string(), "empty.bin: the flash image is empty"},
      {"run --flash " + (dir / "big.bin").string(),
       "big.bin: 2097153 bytes do not fit in the 2 MB flash"},
      {"run --flash " + (dir / "notes.txt").string(), "notes.txt: not a flash image"},
      {"serve --flash " + (dir / "notes.txt").string(), "notes.txt: not a flash image"},
      {"serve --watch --flash " + image_path("flash_ops.bin"), "--watch: watches IMAGE"},
      {"run --flash " + image_path("cache_flush.elf"), "lies outside the flash"},
      {"run " + image_path("flash_ops.elf"), "lies outside the board's RAM"},
      {"run --flash-writes " + (dir / "k.bin").string() + " " + image_path("cache_flush.elf"),
       "--flash-writes: needs --flash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = s3cev40(c.arguments, dir);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.errors.find(c.message), std::string::npos) << o.errors;
    // Exactly one newline, so a refusal is a single line without a usage text after it.
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << o.errors;
  }
}

// The debugger's hint names the flash image, or, for a raw one without symbols, the
// architecture.
TEST(FlashCommand, TheDebuggerHintNamesTheFlashImage) {
  const fs::path dir = temp_dir("gdb_hint");
  const struct {
    std::string image, hint;
  } cases[] = {
      {image_path("flash_ops.elf"),
       "(gdb-multiarch " + image_path("flash_ops.elf") + " -ex 'target remote :"},
      {image_path("flash_ops.bin"),
       "(gdb-multiarch -ex 'set architecture armv4t' -ex 'target remote :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    // The run does not wait for a debugger and ends after 1 ms. The expected hints stop just
    // before the port number, so they match whatever port is in use.
    const Outcome o =
        s3cev40("run --flash " + c.image + " --gdb 0 --gdb-no-wait --max-time 1ms", dir);
    EXPECT_EQ(o.status, 0) << o.errors;
    EXPECT_NE(o.errors.find(c.hint), std::string::npos) << o.errors;
  }
}

// An image loaded on the page of `serve --flash F --flash-writes W` takes the board off its
// flash boot: what the firmware programmed goes to W first, or the image is not booted.
TEST(FlashCommand, AnImageFromThePageLeavesWhatWasProgrammedInFlashWrites) {
  const fs::path dir = temp_dir("page_load");
  const FlashOptions options{image_path("flash_ops.bin"), (dir / "kept.bin").string()};
  const ElfImage monitor_image = ElfImage::load(image_path("cache_flush.elf"));
  PanelBoard panel(boot_image("", options), "silence");
  // Has to be set before load(), which saves the flash through it before it replaces the board.
  panel.keep_flash_with(flash_keeper(options));
  panel.run_for_ns(2'000'000'000);  // programs 0x1234 at 0x1f0000, then halts
  panel.load(monitor_image, "cache_flush.elf", "");
  EXPECT_FALSE(panel.board().booted_from_flash());
  const std::string kept = read_file(options.writes);
  ASSERT_EQ(kept.size(), kFlashSize);
  EXPECT_EQ(static_cast<uint8_t>(kept[0x1f0000]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(kept[0x1f0001]), 0x12);

  // W's directory gone since the start: the flash boot runs on, and the page is told why.
  FlashOptions gone = options;
  // The directory "gone" is never created, so saving must fail and load() must throw before it
  // touches the running board.
  gone.writes = (dir / "gone" / "kept.bin").string();
  PanelBoard refused(boot_image("", options), "silence");
  refused.keep_flash_with(flash_keeper(gone));
  refused.run_for_ns(2'000'000'000);
  try {
    refused.load(monitor_image, "cache_flush.elf", "");
    // Reached only if load() did not throw. Without this line a missing refusal would pass through
    // the try block unnoticed.
    ADD_FAILURE() << "the image was booted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cache_flush.elf was not booted: --flash-writes: " +
                                         gone.writes + ": cannot write: no directory " +
                                         (dir / "gone").string() + "; the flash boot runs on");
  }
  // A refused load leaves all as it was: the flash boot, the image name and the programmed word,
  // which now exists only in this board's flash.
  EXPECT_TRUE(refused.board().booted_from_flash());
  EXPECT_EQ(refused.image_name(), "flash_ops.bin");
  EXPECT_EQ(refused.board().read16(0x1f0000), 0x1234u);
}

}  // namespace
}  // namespace s3cev40
