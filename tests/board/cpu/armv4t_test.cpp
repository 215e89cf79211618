// What makes the board an ARM7TDMI and not an ARM926, on the Dynarmic engine's system layer:
// ARMv5+ and coprocessor encodings trap as undefined, the ARMv4T PSR write rules, ARMv4
// unaligned accesses, `str pc` storing pc+12, no interworking but through BX, exact device
// access time, the ARM7TDMI's own corner cases, and data aborts that leave the registers as
// before the instruction but its base writeback.
#include "cpu/armv4t.h"

#include <gtest/gtest.h>

#include "cpu_probe.h"

namespace s3cev40 {
namespace {

struct TrapCase {
  const char* name;
  const char* source;  // the instruction under test, first in the probe
  bool thumb;
  uint32_t trap_offset;  // where the trap is taken, from the probe's start
};

class UndefinedTest : public ::testing::TestWithParam<TrapCase> {};

TEST_P(UndefinedTest, TakesTheUndefinedInstructionTrap) {
  const TrapCase& c = GetParam();
  Probe p(CpuEngineKind::kDynarmic);
  const uint32_t start = kSvc | (c.thumb ? kPsrThumb : 0);
  p.load(std::string(c.thumb ? ".thumb\n" : "") + c.source + "\n b .", start);
  p.cpu.set_reg(2, kProbe + 0x100);
  p.run();
  EXPECT_EQ(p.cpu.reg(15), 0x04u) << "pc 0x" << std::hex << p.cpu.reg(15);
  EXPECT_EQ(p.cpu.mode(), CpuMode::kUndefined);
  EXPECT_EQ(p.cpu.reg(14), kProbe + c.trap_offset + (c.thumb ? 2 : 4));
  EXPECT_EQ(p.cpu.spsr(CpuMode::kUndefined), start);
}

const TrapCase kTraps[] = {
    {"clz", "clz r0, r1", false, 0},
    {"blx_register", "blx r1", false, 0},
    {"ldrd", "ldrd r0, r1, [r2]", false, 0},
    {"strd", "strd r0, r1, [r2]", false, 0},
    {"qadd", "qadd r0, r1, r3", false, 0},
    {"smlabb", "smlabb r0, r1, r3, r4", false, 0},
    {"smulwb", "smulwb r0, r1, r3", false, 0},
    {"bkpt", "bkpt #3", false, 0},
    {"uxtb", "uxtb r0, r1", false, 0},
    {"rev", "rev r0, r1", false, 0},
    {"ldrex", "ldrex r0, [r2]", false, 0},
    {"umaal", "umaal r0, r1, r3, r4", false, 0},
    {"mcr", "mcr p15, 0, r0, c1, c0, 0", false, 0},
    {"mrc", "mrc p14, 0, r0, c0, c0, 0", false, 0},
    {"cdp", "cdp p1, 0, c0, c0, c0, 0", false, 0},
    {"ldc", "ldc p2, c0, [r2]", false, 0},
    {"stc", "stc p3, c1, [r2]", false, 0},
    {"mcrr", "mcrr p15, 0, r0, r1, c2", false, 0},
    {"mcr_after_a_plain_instruction", "mov r0, #1\n mcr p15, 0, r0, c7, c5, 0", false, 4},
    {"thumb_blx_register", "blx r1", true, 0},
    {"thumb_bkpt", "bkpt #1", true, 0},
    {"thumb_rev", "rev r0, r1", true, 0},
    {"thumb_sxth", "sxth r0, r1", true, 0},
    {"thumb_uxtb", "uxtb r0, r1", true, 0},
    {"thumb_cps", "cpsid i", true, 0},
    {"thumb_blx_immediate_second_half", ".short 0xf000, 0xe800", true, 2},
};

INSTANTIATE_TEST_SUITE_P(Armv4t, UndefinedTest, ::testing::ValuesIn(kTraps),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed condition skips even an encoding that would trap; the never condition (where
// ARMv5 put BLX immediate and PLD) never executes on the ARM7TDMI.
struct SkipCase {
  const char* name;
  const char* source;
  uint32_t flags;
};

class SkippedTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkippedTest, DoesNothing) {
  const SkipCase& c = GetParam();
  Probe p(CpuEngineKind::kDynarmic);
  p.load(std::string(c.source) + "\n mov r5, #5\n b .", kSvc | c.flags);
  p.cpu.set_reg(0, 0x77);
  p.run();
  EXPECT_TRUE(p.at_end()) << "pc 0x" << std::hex << p.cpu.reg(15);
  EXPECT_EQ(p.cpu.reg(0), 0x77u);
  EXPECT_EQ(p.cpu.reg(5), 5u);
  EXPECT_EQ(p.cpu.mode(), CpuMode::kSupervisor);
}

constexpr uint32_t kZ = 1u << 30;
const SkipCase kSkips[] = {
    {"clz_ne_with_z", "clzne r0, r1", kZ},
    {"mcr_eq_without_z", "mcreq p15, 0, r0, c1, c0, 0", 0},
    {"mrs_ne_with_z", "mrsne r0, cpsr", kZ},
    {"blx_immediate", "blx 1f\n 1:", 0},
    {"pld", "pld [r1]", 0},
};

INSTANTIATE_TEST_SUITE_P(Armv4t, SkippedTest, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.name); });

struct PsrCase {
  const char* name;
  uint32_t start;
  const char* source;
  uint32_t cpsr;  // after
};

class PsrWriteTest : public ::testing::TestWithParam<PsrCase> {};

TEST_P(PsrWriteTest, FollowsTheArmv4tFieldRules) {
  const PsrCase& c = GetParam();
  Probe p(CpuEngineKind::kDynarmic);
  p.load(std::string(c.source) + "\n mrs r0, cpsr\n b .", c.start);
  p.cpu.set_reg(1, 0xffffffff);
  p.run();
  EXPECT_EQ(p.cpu.cpsr(), c.cpsr) << std::hex << p.cpu.cpsr();
  EXPECT_EQ(p.cpu.reg(0), c.cpsr) << "MRS reads what the system layer holds";
}

const PsrCase kPsrCases[] = {
    {"mode_change", kSvc | 0xc0, "msr cpsr_c, #0xd2", kIrq | 0xc0},
    {"interrupt_masks", kSvc | 0xc0, "msr cpsr_c, #0x13", kSvc},
    {"user_mode_cannot_leave", kUsr, "msr cpsr_c, #0xd3", kUsr},
    {"user_mode_sets_flags", kUsr, "msr cpsr_f, #0xf0000000", kUsr | 0xf0000000},
    {"reserved_fields_ignored", kSvc, "msr cpsr_sx, r1", kSvc},
    {"t_bit_untouched", kSvc, "msr cpsr_c, #0x3f", kSys},
    {"invalid_mode_ignored", kSvc | 0xc0, "msr cpsr_c, #0x05", kSvc},
    {"all_fields", kSvc, "msr cpsr_fsxc, r1", kSys | 0xf00000c0},
};

INSTANTIATE_TEST_SUITE_P(Armv4t, PsrWriteTest, ::testing::ValuesIn(kPsrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Armv4tSpsr, MrsInUserModeReadsNoSpsrAndMsrWritesOnlyItsFields) {
  Probe p(CpuEngineKind::kDynarmic);
  p.cpu.set_cpsr(kIrq | 0xc0);
  p.cpu.set_spsr(CpuMode::kIrq, kUsr);
  p.load(R"(
    msr spsr_f, #0xa0000000
    mrs r2, spsr
    msr spsr_sx, r1
    mrs r3, spsr
    b .
  )",
         kIrq | 0xc0);
  p.cpu.set_reg(1, 0xffffffff);
  p.run();
  EXPECT_EQ(p.cpu.reg(2), 0xa0000000u | kUsr);
  EXPECT_EQ(p.cpu.reg(3), 0xa0000000u | kUsr);
}

TEST(Armv4tMemory, UnalignedWordLoadsRotateAndStoresAlign) {
  struct Row {
    unsigned offset;
    uint32_t loaded;
    uint32_t halfword;  // LDRH: at an odd address the aligned halfword rotated by 8
  };
  const Row rows[] = {{0, 0x44332211, 0x2211},
                      {1, 0x11443322, 0x11000022},
                      {2, 0x22114433, 0x4433},
                      {3, 0x33221144, 0x33000044}};
  for (const Row& r : rows) {
    Probe p(CpuEngineKind::kDynarmic);
    p.machine.write32(kProbe + 0x100, 0x44332211);
    p.load("ldr r0, [r1]\n ldrh r3, [r1]\n str r2, [r1]\n b .", kSvc);
    p.cpu.set_reg(1, kProbe + 0x100 + r.offset);
    p.cpu.set_reg(2, 0xcafef00d);
    p.run();
    EXPECT_EQ(p.cpu.reg(0), r.loaded) << "offset " << r.offset;
    EXPECT_EQ(p.cpu.reg(3), r.halfword) << "offset " << r.offset;
    EXPECT_EQ(p.machine.read32(kProbe + 0x100), 0xcafef00du) << "offset " << r.offset;
  }
}

// Where the ARM7TDMI does what later cores do not: halfword loads at odd addresses, LDM from a
// base with bits 1..0 set, a register-specified shift reading PC, LDM and STM with writeback
// and the base in the list, and the base-updated abort model (an aborted transfer writes its
// base back and loads no register). r1 holds the data's address (or 0x30000000, beyond every
// bank, where it aborts) plus `offset`; the data are the words 0x44332211 0x88776655
// 0xccbbaa99.
struct CornerCase {
  const char* name;
  const char* source;  // ARM, or Thumb after ".thumb"
  uint32_t offset;     // added to r1
  bool aborts;         // r1 points beyond the banks: the probe ends at the data-abort vector
  std::vector<std::pair<unsigned, uint32_t>> after;  // registers of SVC mode afterwards
};

constexpr uint32_t kData = kProbe + 0x100, kBeyond = 0x30000000;

class CornerTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerTest, DoesWhatTheArm7tdmiDoes) {
  const CornerCase& c = GetParam();
  const bool thumb = std::string(c.source).rfind(".thumb", 0) == 0;
  Probe p(CpuEngineKind::kDynarmic);
  p.machine.load_words(kData, {0x44332211, 0x88776655, 0xccbbaa99});
  p.load(std::string(c.source) + "\n b .", kSvc | (thumb ? kPsrThumb : 0));
  const uint32_t r1 = (c.aborts ? kBeyond : kData) + c.offset;
  for (unsigned n = 0; n < 13; ++n) p.cpu.set_reg(n, 0x100 + n);
  p.cpu.set_reg(1, r1);
  p.cpu.set_reg(5, r1);
  p.cpu.set_reg(13, r1);
  p.run();
  if (c.aborts) {
    ASSERT_EQ(p.cpu.reg(15), 0x10u) << "pc 0x" << std::hex << p.cpu.reg(15);
    EXPECT_EQ(p.cpu.reg(14), kProbe + 8) << "LR_abt: the aborted instruction + 8";
  } else {
    ASSERT_TRUE(p.at_end()) << "pc 0x" << std::hex << p.cpu.reg(15);
  }
  for (auto [n, value] : c.after)
    EXPECT_EQ(p.cpu.banked_reg(CpuMode::kSupervisor, n), value)
        << "r" << n << " 0x" << std::hex << p.cpu.banked_reg(CpuMode::kSupervisor, n);
}

const CornerCase kCorners[] = {
    // The aligned halfword rotated by 8; LDRSH: the addressed byte, sign-extended.
    {"ldrh_odd", "ldrh r0, [r1]", 1, false, {{0, 0x11000022}}},
    {"ldrh_odd_upper", "ldrh r0, [r1]", 7, false, {{0, 0x77000088}}},
    {"ldrsh_odd", "ldrsh r0, [r1]", 1, false, {{0, 0x22}}},
    {"ldrsh_odd_negative", "ldrsh r0, [r1]", 7, false, {{0, 0xffffff88}}},
    {"ldrh_odd_writeback", "ldrh r0, [r1], #2", 1, false, {{0, 0x11000022}, {1, kData + 3}}},
    {"ldrh_even", "ldrh r0, [r1]", 2, false, {{0, 0x4433}}},
    {"thumb_ldrh_odd", ".thumb\n ldrh r0, [r1, #6]", 1, false, {{0, 0x77000088}}},
    {"thumb_ldrsh_odd", ".thumb\n movs r2, #0\n ldrsh r0, [r1, r2]", 7, false, {{0, 0xffffff88}}},
    // LDM ignores the base's bits 1..0: whole words, not rotated; writeback keeps them.
    {"ldm_unaligned_base", "ldmia r1, {r2, r3}", 2, false, {{2, 0x44332211}, {3, 0x88776655}}},
    {"ldm_unaligned_base_writeback",
     "ldmia r1!, {r2, r3}",
     3,
     false,
     {{2, 0x44332211}, {3, 0x88776655}, {1, kData + 11}}},
    {"thumb_pop_unaligned_sp",
     ".thumb\n pop {r2, r3}",
     1,
     false,
     {{2, 0x44332211}, {3, 0x88776655}}},
    {"ldr_unaligned_still_rotates", "ldr r0, [r1]", 1, false, {{0, 0x11443322}}},
    // A register-specified shift reads PC as the instruction's address + 12 (Rs: + 8).
    {"shift_by_register_rn_pc",
     ".word 0xe08f0211  @ add r0, pc, r1, lsl r2",
     0,
     false,
     {{0, kProbe + 12 + (kData << (0x102 & 0xff))}}},
    {"shift_by_register_rm_pc",
     ".word 0xe1a0031f  @ mov r0, pc, lsl r3",
     0,
     false,
     {{0, (kProbe + 12) << 3}}},
    {"shift_by_register_rm_pc_flags",
     "mov r3, #0x20\n .word 0xe1b0033f  @ movs r0, pc, lsr r3\n mrs r4, cpsr",
     0,
     false,
     {{0, 0}, {4, 0x40000000 | kSvc}}},
    // LDM with writeback and the base in the list: the base holds the loaded word.
    {"ldm_writeback_base_first",
     "ldmia r1!, {r1, r2}",
     0,
     false,
     {{1, 0x44332211}, {2, 0x88776655}}},
    {"ldm_writeback_base_last",
     "ldmia r5!, {r4, r5}",
     0,
     false,
     {{4, 0x44332211}, {5, 0x88776655}}},
    {"thumb_ldmia_base_in_list",
     ".thumb\n .short 0xc906  @ ldmia r1!, {r1, r2}",
     0,
     false,
     {{1, 0x44332211}, {2, 0x88776655}}},
    // STM with writeback and the base in the list stores the moved base unless it is first.
    {"stm_writeback_base_second",
     "stmia r5!, {r4, r5}\n ldr r6, [r1, #4]",
     0,
     false,
     {{6, kData + 8}, {5, kData + 8}}},
    {"stm_writeback_base_first", "stmia r1!, {r1, r5}\n ldr r6, [r5]", 0, false, {{6, kData}}},
    {"thumb_stmia_base_second",
     ".thumb\n .short 0xc103  @ stmia r1!, {r0, r1}\n ldr r6, [r5, #4]",
     0,
     false,
     {{6, kData + 8}, {1, kData + 8}}},
    // Aborted transfers: the base written back, the loaded register not.
    {"abort_ldr_post", "ldr r0, [r1], #4", 0, true, {{0, 0x100}, {1, kBeyond + 4}}},
    {"abort_ldr_pre_writeback", "ldr r0, [r1, #-8]!", 0, true, {{0, 0x100}, {1, kBeyond - 8}}},
    {"abort_ldrh_post", "ldrh r0, [r1], #2", 0, true, {{0, 0x100}, {1, kBeyond + 2}}},
    {"abort_ldr_no_writeback", "ldr r0, [r1, #4]", 0, true, {{0, 0x100}, {1, kBeyond}}},
    {"abort_str_post", "str r0, [r1], #-4", 0, true, {{1, kBeyond - 4}}},
    {"abort_ldm_writeback",
     "ldmia r1!, {r2, r3}",
     0,
     true,
     {{1, kBeyond + 8}, {2, 0x102}, {3, 0x103}}},
    {"abort_ldm_base_in_list", "ldm r5!, {r2, r5}", 0, true, {{2, 0x102}, {5, kBeyond + 8}}},
    {"abort_stmdb_writeback", "stmdb r1!, {r2, r3}", 0, true, {{1, kBeyond - 8}}},
    {"abort_str_pc_writeback", "str pc, [r1], #4", 0, true, {{1, kBeyond + 4}}},
    {"abort_thumb_push", ".thumb\n push {r2, r3}", 0, true, {{13, kBeyond - 8}, {2, 0x102}}},
    {"abort_thumb_stmia_base_second",
     ".thumb\n .short 0xc103  @ stmia r1!, {r0, r1}",
     0,
     true,
     {{1, kBeyond + 8}}},
    {"abort_thumb_ldmia", ".thumb\n ldmia r1!, {r2, r3}", 0, true, {{1, kBeyond + 8}, {2, 0x102}}},
};

INSTANTIATE_TEST_SUITE_P(Armv4t, CornerTest, ::testing::ValuesIn(kCorners),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Armv4tMemory, StoringPcStoresTheInstructionAddressPlus12) {
  Probe p(CpuEngineKind::kDynarmic);
  p.load(R"(
    str pc, [r1]
    stmia r2, {r0, pc}
    str pc, [r3, #4]!
    .word 0xe5c1f00c  @ strb pc, [r1, #12]
    b .
  )",
         kSvc);
  p.cpu.set_reg(1, kProbe + 0x100);
  p.cpu.set_reg(2, kProbe + 0x200);
  p.cpu.set_reg(3, kProbe + 0x300);
  p.run();
  EXPECT_EQ(p.machine.read32(kProbe + 0x100), kProbe + 12);
  EXPECT_EQ(p.machine.read32(kProbe + 0x204), kProbe + 4 + 12);
  EXPECT_EQ(p.machine.read32(kProbe + 0x304), kProbe + 8 + 12);
  EXPECT_EQ(p.cpu.reg(3), kProbe + 0x304);
  EXPECT_EQ(p.machine.read32(kProbe + 0x10c) & 0xff, (kProbe + 12 + 12) & 0xff);
}

TEST(Armv4tState, OnlyBxChangesTheInstructionSet) {
  struct Row {
    const char* name;
    const char* source;
  };
  const Row rows[] = {{"ldr_pc", "ldr pc, [r1]"},
                      {"ldm_pc", "ldmia r1, {pc}"},
                      {"mov_pc", "ldr r0, [r1]\n mov pc, r0"}};
  for (const Row& r : rows) {
    Probe p(CpuEngineKind::kDynarmic);
    p.machine.write32(kProbe + 0x100, kProbe + 0x41);  // an odd address: Thumb on ARMv5
    p.machine.write32(kProbe + 0x40, 0xeafffffe);      // b .
    p.load(std::string(r.source) + "\n b .", kSvc);
    p.cpu.set_reg(1, kProbe + 0x100);
    p.run({kProbe + 0x40});
    EXPECT_EQ(p.cpu.reg(15), kProbe + 0x40) << r.name;
    EXPECT_FALSE(p.cpu.thumb()) << r.name;
  }
}

TEST(Armv4tState, ThumbPopPcStaysInThumb) {
  Probe p(CpuEngineKind::kDynarmic);
  p.machine.write32(kProbe + 0x100, kProbe + 0x40);  // even: ARM on ARMv5
  p.machine.write32(kProbe + 0x40, 0xe7fee7fe);      // b . ; b . in Thumb
  p.load(".thumb\n pop {pc}\n b .", kSvc | kPsrThumb);
  p.cpu.set_reg(13, kProbe + 0x100);
  p.run({kProbe + 0x40});
  EXPECT_EQ(p.cpu.reg(15), kProbe + 0x40);
  EXPECT_TRUE(p.cpu.thumb());
}

TEST(Armv4tState, ALoneThumbBlPrefixIsAnInstructionOfItsOwn) {
  Probe p(CpuEngineKind::kDynarmic);
  p.load(R"(
    .thumb
      .short 0xf001  @ BL prefix: LR = PC + 4 + 0x1000
      mov r0, lr
      b .
  )",
         kSvc | kPsrThumb);
  p.run();
  EXPECT_EQ(p.cpu.reg(0), kProbe + 4 + 0x1000);
}

TEST(Armv4tTime, ADeviceAccessSeesTheCycleOfItsOwnInstruction) {
  Probe p(CpuEngineKind::kDynarmic);
  p.load(R"(
    mov r1, #0x01d00000
    nop
    nop
    nop
    nop
    ldr r0, [r1]
    nop
    nop
    str r0, [r1, #4]
    ldmia r1, {r2, r3}
    b .
  )",
         kSvc);
  p.run();
  const auto& a = p.machine.accesses();
  ASSERT_EQ(a.size(), 4u);
  // Zero-wait memory: mov and nop 1S, ldr 1S+1N+1I, str 2N; each access comes after its
  // instruction's opcode fetch, an ldm's second after its first.
  EXPECT_EQ(a[0].cycle, 5u + 1);
  EXPECT_EQ(a[1].cycle, 5u + 3 + 2 + 1);
  EXPECT_EQ(a[2].cycle, 5u + 3 + 2 + 2 + 1);
  EXPECT_EQ(a[3].cycle, 5u + 3 + 2 + 2 + 2) << "one instruction, two accesses";
  EXPECT_EQ(a[0].pc, kProbe + 20) << "the bus knows the accessing instruction";
  EXPECT_EQ(a[1].pc, kProbe + 32);
  EXPECT_EQ(a[3].pc, kProbe + 36);
  EXPECT_EQ(p.cpu.instructions(), 10u) << "nothing ran twice";
}

TEST(Armv4tTime, ADeviceWriteThatRaisesAnInterruptIsTakenAtTheNextInstruction) {
  struct RaisingBus : CpuBus {
    CpuEngine* cpu = nullptr;
    bool read(uint32_t, unsigned, uint32_t& v) override { return v = 0, true; }
    bool write(uint32_t, uint32_t, unsigned) override {
      cpu->set_interrupt_lines(true, false);
      return true;
    }
  };
  RaisingBus bus;
  auto cpu = make_cpu_engine(CpuEngineKind::kDynarmic, bus);
  bus.cpu = cpu.get();
  std::vector<uint8_t> ram(0x10000), rom(0x1000);
  cpu->map_memory(0, 0x1000, rom.data(), false);
  cpu->map_memory(kProbe, 0x10000, ram.data(), true);
  const auto code = assemble("str r0, [r1]\n add r2, r2, #1\n add r2, r2, #1\n b .", kProbe);
  std::copy(code.begin(), code.end(), ram.begin());
  cpu->set_cpsr(kSvc);
  cpu->set_reg(1, 0x01d00000);
  cpu->set_reg(15, kProbe);
  cpu->add_breakpoint(0x18);
  EXPECT_EQ(cpu->run(1000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(cpu->mode(), CpuMode::kIrq);
  EXPECT_EQ(cpu->reg(14), kProbe + 4 + 4);
  EXPECT_EQ(cpu->banked_reg(CpuMode::kSupervisor, 2), 0u);
}

TEST(Armv4tAbort, ADataAbortLeavesTheRegistersAsBeforeTheInstructionButMovesTheBase) {
  Probe p(CpuEngineKind::kDynarmic);
  p.load("mov r0, #1\n ldr r0, [r1], #4\n b .", kSvc);
  p.cpu.set_reg(1, 0x30000000);
  p.run();
  EXPECT_EQ(p.cpu.reg(15), 0x10u);
  EXPECT_EQ(p.cpu.reg(14), kProbe + 4 + 8);
  EXPECT_EQ(p.cpu.banked_reg(CpuMode::kSupervisor, 0), 1u);
  EXPECT_EQ(p.cpu.banked_reg(CpuMode::kSupervisor, 1), 0x30000004u) << "the base-updated abort";
}

TEST(Armv4tAbort, StoresToRomAbort) {
  Probe p(CpuEngineKind::kDynarmic);
  p.load("str r0, [r1]\n b .", kSvc);
  p.cpu.set_reg(1, 0x100);
  p.run();
  EXPECT_EQ(p.cpu.reg(15), 0x10u);
  EXPECT_EQ(p.cpu.reg(14), kProbe + 8);
}

TEST(Armv4tDecode, ClassifiesTheEncodingsTheFirmwareUses) {
  struct Row {
    uint32_t word;
    ArmKind kind;
  };
  const Row rows[] = {
      {0xe92d4010, ArmKind::kPlain},      // push {r4, lr}
      {0xe8bd8010, ArmKind::kPlain},      // pop {r4, pc}
      {0xe12fff1e, ArmKind::kPlain},      // bx lr
      {0xe0010392, ArmKind::kPlain},      // mul r1, r2, r3
      {0xe0c10392, ArmKind::kPlain},      // smull
      {0xe1020091, ArmKind::kPlain},      // swp r0, r1, [r2]
      {0xe1d100b2, ArmKind::kPlain},      // ldrh r0, [r1, #2]
      {0xe10f0000, ArmKind::kSystem},     // mrs r0, cpsr
      {0xe121f000, ArmKind::kSystem},     // msr cpsr_c, r0
      {0xe25ef004, ArmKind::kSystem},     // subs pc, lr, #4
      {0xe8fd8001, ArmKind::kSystem},     // ldm sp!, {r0, pc}^
      {0xe58ff000, ArmKind::kSystem},     // str pc, [pc]
      {0xe16f0f11, ArmKind::kUndefined},  // clz r0, r1
      {0xe1c020d0, ArmKind::kUndefined},  // ldrd r2, r3, [r0]
      {0xee010f10, ArmKind::kUndefined},  // mcr p15
      {0xe7f000f0, ArmKind::kUndefined},  // the permanently undefined space
  };
  for (const Row& r : rows) EXPECT_EQ(classify_arm(r.word), r.kind) << std::hex << r.word;
}

}  // namespace
}  // namespace s3cev40
