// What instructions cost on the board, measured as a program on the chip would: PWM timer 0
// counts down at MCLK/2 while a loop runs 64 passes of 16 copies of the sequence; the same
// loop without the sequence is taken off. From SDRAM with the cache on (a hit is one cycle)
// each sequence costs its class's S, N and I cycles; with the cache off and from the boot
// flash, the memory's wait states come on top.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/arm_assembler.h"
#include "machine/board.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kCode = 0x0c100000, kBodyOffset = 0x800;
constexpr uint32_t kTcfg0 = 0x01d50000, kTcfg1 = 0x01d50004, kTcon = 0x01d50008,
                   kTcntb0 = 0x01d5000c;
constexpr uint32_t kSyscfg = 0x01c00000, kNcachbe0 = 0x01c00004;
constexpr uint32_t kMemoryController = 0x01c80000;
constexpr int kPasses = 64, kCopies = 16;

// A function returning the timer counts its loop took. r9 points at data in SDRAM, r8 = 1,
// r2 = 3 and r3 = 0x12345678 (a multiplier of four significant bytes, the case the engines
// price every multiply at); the sequence may
// change r0, r1, r10, r11, r12 and lr.
std::string timed_loop(const std::string& name, const std::string& sequence) {
  return name + R"(:
    stmfd sp!, {r4-r11, lr}
    ldr r9, =0x0c7e0000
    mov r8, #1
    mov r2, #3
    ldr r3, =0x12345678
    ldr r4, =0x01d50014
    mov r5, #)" +
         std::to_string(kPasses) + R"(
    ldr r6, [r4]
    b 1f
    .balign 64
1:
    .rept )" +
         std::to_string(kCopies) + "\n" + sequence + R"(
    .endr
    subs r5, r5, #1
    bne 1b
    ldr r7, [r4]
    sub r0, r6, r7
    ldmfd sp!, {r4-r11, pc}
    .ltorg
)";
}

std::string probe_source(const std::string& sequence) {
  return timed_loop("empty", "") + ".org " + std::to_string(kBodyOffset) + "\n" +
         timed_loop("body", sequence);
}

std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words((bytes.size() + 3) / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// Timer 0 free-running from 0xffff at MCLK/2 (prescaler 0, divider 1/2, auto-reload).
void start_timer0(Board& board) {
  board.write32(kTcfg0, 0);
  board.write32(kTcfg1, 0);
  board.write32(kTcntb0, 0xffff);
  board.write32(kTcon, 0x2);  // manual update
  board.write32(kTcon, 0x9);  // start, auto-reload
}

// The memory controller as a board with 16-bit SDRAM at CL 2 has it (all 13 registers).
void program_sdram(Board& board) {
  const uint32_t values[13] = {0x01001102, 0x0700,  0x0700,     0x0700, 0x0700, 0x0700, 0x0700,
                               0x18004,    0x18004, 0x0086060e, 0x10,   0x20,   0x20};
  for (int i = 0; i < 13; ++i) board.write32(kMemoryController + 4 * i, values[i]);
}

double counts_to_cycles(uint32_t counts) { return 2.0 * (counts & 0xffff); }

// Cycles per copy of `sequence` in SDRAM, with SYSCFG as given.
double sdram_cycles(const std::string& sequence, uint32_t syscfg) {
  Board board({.wait_states = true, .cpu = CpuEngineKind::kDynarmic});
  const std::vector<uint8_t> bytes = assemble(probe_source(sequence), kCode);
  board.boot(ElfImage::from_code(
      kCode, words_of(bytes),
      {{"empty", kCode, kBodyOffset, true}, {"body", kCode + kBodyOffset, kBodyOffset, true}}));
  program_sdram(board);
  board.write32(kNcachbe0, 0);
  board.write32(kSyscfg, syscfg);
  start_timer0(board);
  const double empty = counts_to_cycles(board.call("empty"));
  const double body = counts_to_cycles(board.call("body"));
  return (body - empty) / (kPasses * kCopies);
}

struct ClassCase {
  const char* name;
  const char* sequence;
  double cycles;  // the core's count with every S and N a one-cycle hit
};

// SYSCFG 0x0e: 8 KB cache, write buffer on, no stall cycle.
const ClassCase kClasses[] = {
    {"mov", "mov r1, #1", 1},                                  // 1S
    {"add_register_shift", "add r1, r2, r3, lsl r8", 2},       // 1S+1I
    {"ldr", "ldr r1, [r9]", 3},                                // 1S+1N+1I
    {"str", "str r1, [r9]", 2},                                // 2N
    {"ldmia_4", "ldmia r9, {r0, r1, r10, r11}", 6},            // 4S+1N+1I
    {"stmia_4", "stmia r9, {r0, r1, r10, r11}", 5},            // 3S+2N
    {"mul_32_bit_multiplier", "mul r1, r2, r3", 5},            // 1S+4I
    {"mla", "mla r1, r2, r3, r1", 6},                          // 1S+5I
    {"umull", "umull r0, r1, r2, r3", 6},                      // 1S+5I
    {"swp", "swp r1, r1, [r9]", 4},                            // 1S+2N+1I
    {"b", "b 2f\n2:", 3},                                      // 2S+1N
    {"bl", "bl 2f\n2:", 3},                                    // 2S+1N
    {"mov_pc", "sub pc, pc, #4", 3},                           // 2S+1N
    {"ldr_pc", "ldr pc, [pc, #-4]\n .word 3f\n3:", 5},         // 2S+2N+1I
    {"add_and_bx", "add r1, pc, #0\n bx r1", 1 + 3},           // 1S, then 2S+1N
    {"failed_condition", "cmp r8, #0\n moveq r1, #1", 1 + 1},  // 1S each
    {"failed_branch", "cmp r8, #0\n beq 2f\n2:", 1 + 1},       // 1S each
};

class CycleProbe : public ::testing::TestWithParam<ClassCase> {};

TEST_P(CycleProbe, FromCachedSdramEachClassCostsItsCycles) {
  const ClassCase& c = GetParam();
  const double measured = sdram_cycles(c.sequence, 0x0e);
  EXPECT_NEAR(measured, c.cycles, 0.25 * c.cycles) << c.sequence;
}

INSTANTIATE_TEST_SUITE_P(Classes, CycleProbe, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CycleProbeMemory, UncachedSdramCostsAtLeastThreeTimesTheCache) {
  const double cached = sdram_cycles("mov r1, #1", 0x0e);
  const double uncached = sdram_cycles("mov r1, #1", 0x0);
  EXPECT_GE(uncached, 3 * cached) << "cached " << cached << ", uncached " << uncached;
}

// From the boot flash after a power-on: the reset code times both loops and leaves the counts
// at the start of SDRAM, having written `bankcon0` first (none: the reset value).
double flash_cycles(const std::string& sequence, const std::string& bankcon0) {
  const std::string reset =
      R"(
    ldr sp, =0x0c010000
    )" +
      (bankcon0.empty() ? std::string()
                        : "ldr r0, =0x01c80004\n ldr r1, =" + bankcon0 + "\n str r1, [r0]\n") +
      R"(
    ldr r12, =0x0c000000
    bl empty
    str r0, [r12]
    bl body
    str r0, [r12, #4]
    b .
    .ltorg
    .org 0x100
)";
  const std::string source = reset + probe_source(sequence);
  Board board({.wait_states = true, .cpu = CpuEngineKind::kDynarmic});
  board.power_on(FlashImage{"probe", assemble(source, 0), std::nullopt});
  start_timer0(board);
  const RunResult r = board.run_until(kNever);
  EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
  const double empty = counts_to_cycles(board.read32(0x0c000000));
  const double body = counts_to_cycles(board.read32(0x0c000004));
  return (body - empty) / (kPasses * kCopies);
}

TEST(CycleProbeMemory, FromTheBootFlashAMovPaysTheBanksAccessTime) {
  // 16-bit flash: a word fetch is two accesses of Tacs+Tcos+Tacc+Tcoh+Tcah.
  const double reset = flash_cycles("mov r1, #1", "");  // 0x0700: Tacc 14
  const double fastest = flash_cycles("mov r1, #1", "0");
  EXPECT_GE(reset, 20);
  EXPECT_LE(reset, 40);
  EXPECT_GE(reset, 5 * fastest) << "reset " << reset << ", BANKCON0 = 0: " << fastest;
}

// The same program gives the same count, cycle for cycle.
TEST(CycleProbeMemory, TheSameProbeTwiceGivesTheSameCycles) {
  EXPECT_EQ(sdram_cycles("ldr r1, [r9]\n mul r1, r2, r3", 0x0),
            sdram_cycles("ldr r1, [r9]\n mul r1, r2, r3", 0x0));
}

}  // namespace
}  // namespace s3cev40
