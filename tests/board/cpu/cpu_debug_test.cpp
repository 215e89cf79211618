// What a debugger needs of both CPU engines: counted breakpoints, watchpoints that stop right
// after the accessing instruction, and steps of exactly one instruction.
#include <gtest/gtest.h>

#include "cpu_probe.h"

namespace s3cev40 {
namespace {

// Kept apart from the probe's code at kProbe, so that a watched range here covers data accesses
// and no instruction.
constexpr uint32_t kData = kProbe + 0x8000;  // a page of its own, holding no code
// No memory answers at this address: a load from it takes the data abort that one of the step
// cases expects.
constexpr uint32_t kNowhere = 0x30000000;

class CpuDebugTest : public ::testing::TestWithParam<CpuEngineKind> {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an unused engine and
  // may compare instructions() with absolute counts.
  Probe p{GetParam()};
};

// Two placements on one address form a count of 2. The first removal leaves 1, so the run still
// stops before `mov r0, #2`; the second leaves none, and a rerun from kProbe goes through to `b
// .`, where it spends its budget.
TEST_P(CpuDebugTest, ABreakpointAddedTwiceNeedsTwoRemovals) {
  p.load("mov r0, #1\n mov r0, #2\n b .", kSvc);
  const uint32_t second = kProbe + 4;
  p.cpu.add_breakpoint(second);
  p.cpu.add_breakpoint(second);
  p.cpu.remove_breakpoint(second);
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(15), second);
  p.cpu.remove_breakpoint(second);
  p.cpu.set_reg(15, kProbe);
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBudget);
  EXPECT_EQ(p.cpu.reg(0), 2u);
}

// The board's trap and a debugger's breakpoint on one address: when the debugger goes, taking
// all of its points, the trap still stops the run; a fresh engine takes over the debugger's.
TEST_P(CpuDebugTest, ADebuggerTakesOutOnlyItsOwnBreakpoints) {
  p.load("mov r0, #1\n mov r0, #2\n mov r0, #3\n b .", kSvc);
  // `second` carries a board placement and a debugger's software one, `third` only a debugger's
  // hardware one. What survives the debugger's removal therefore differs between the two
  // addresses.
  const uint32_t second = kProbe + 4, third = kProbe + 8;
  p.cpu.add_breakpoint(second);
  p.cpu.add_breakpoint(second, BreakpointKind::kSoftware);
  p.cpu.add_breakpoint(third, BreakpointKind::kHardware);
  p.cpu.add_watchpoint(kData, 4, WatchKind::kWrite);

  Probe fresh{GetParam()};
  fresh.cpu.add_debugger_points(p.cpu.breakpoints());
  EXPECT_TRUE(fresh.cpu.breakpoints().debugger_at(second));
  // The default kind is the board's. False means that `fresh` holds no such placement: only the
  // debugger's points were copied from the other engine.
  EXPECT_FALSE(fresh.cpu.remove_breakpoint(second)) << "the board's own trap stays behind";
  EXPECT_EQ(fresh.cpu.breakpoints().count(third, BreakpointKind::kHardware), 1u);
  EXPECT_TRUE(fresh.cpu.breakpoints().has_watchpoints());

  p.cpu.remove_debugger_points();
  EXPECT_FALSE(p.cpu.breakpoints().has_debugger_points());
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(15), second);
  // This run starts on the address where the last one stopped. It has to get past the board's trap
  // still placed there, and with nothing left at `third` it reaches `b .` with r0 = 3.
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBudget) << "the hardware one went too";
  EXPECT_EQ(p.cpu.reg(0), 3u);
}

struct WatchCase {
  const char* name;
  const char* source;  // r1 = kData, r13 = kData + 16; the access is followed by `mov r2, #1`
  bool thumb;
  uint32_t offset, size;  // the watched range, from kData
  WatchKind kind;
  int stop;         // bytes from the start where the run stops (-1: it does not)
  // This is the first watched byte that the access touches, not the start of the access or of the
  // range: a word store at 0 over a watched byte 1 reports 1, and a byte store at 2 inside a
  // watched word reports 2.
  uint32_t hit;     // the reported address, from kData
  // A store costs 2 and a load 3; a block store of n registers n + 1, a block load n + 2. So
  // `stmia` of four costs 5, `pop` of two costs 4, and mid_block costs 1 + 1 + 2 = 4.
  uint64_t cycles;  // what the instructions up to the stop cost at zero wait
};

// With r13 at kData + 16, `push` of two registers writes the words at 8 and 12, and `pop` reads
// those at 16 and 20; both rows watch the second word. Where stop is -1, the test returns before
// it looks at hit and cycles, so their zeros mean nothing.
const WatchCase kWatchCases[] = {
    {"str_write", "str r0, [r1]", false, 0, 4, WatchKind::kWrite, 4, 0, 2},
    {"strb_inside_word", "strb r0, [r1, #2]", false, 0, 4, WatchKind::kWrite, 4, 2, 2},
    {"str_word_over_byte", "str r0, [r1]", false, 1, 1, WatchKind::kWrite, 4, 1, 2},
    {"str_beside", "str r0, [r1, #4]", false, 0, 4, WatchKind::kWrite, -1, 0, 0},
    {"ldr_read", "ldr r0, [r1]", false, 0, 4, WatchKind::kRead, 4, 0, 3},
    {"ldr_is_no_write", "ldr r0, [r1]", false, 0, 4, WatchKind::kWrite, -1, 0, 0},
    {"str_is_no_read", "str r0, [r1]", false, 0, 4, WatchKind::kRead, -1, 0, 0},
    {"ldrh_access", "ldrh r0, [r1, #2]", false, 0, 4, WatchKind::kAccess, 4, 2, 3},
    {"str_access", "str r0, [r1]", false, 0, 4, WatchKind::kAccess, 4, 0, 2},
    {"stm_covering", "stmia r1, {r3-r6}", false, 8, 4, WatchKind::kWrite, 4, 8, 5},
    {"push", "push {r3, r4}", false, 12, 4, WatchKind::kWrite, 4, 12, 3},
    {"mid_block", "mov r3, #0\n add r3, r3, #1\n str r0, [r1]\n add r3, r3, #1", false, 0, 4,
     WatchKind::kWrite, 12, 0, 4},
    {"thumb_str", "str r0, [r1]", true, 0, 4, WatchKind::kWrite, 2, 0, 2},
    {"thumb_pop", "pop {r3, r4}", true, 20, 4, WatchKind::kRead, 2, 20, 4},
};

class WatchpointTest : public ::testing::TestWithParam<std::tuple<CpuEngineKind, WatchCase>> {};

TEST_P(WatchpointTest, StopsRightAfterTheAccessingInstruction) {
  const auto& [kind, c] = GetParam();
  Probe p(kind);
  const uint32_t cpsr = kSvc | 0xc0 | (c.thumb ? kPsrThumb : 0);
  const std::string source = std::string(c.thumb ? ".thumb\n" : "") + c.source +
                             (c.thumb ? "\n movs r2, #1\n b ." : "\n mov r2, #1\n b .");
  // Puts the code and registers back for each of the three runs. r2 must be cleared again because
  // a run that gets to the end leaves 1 in it, and r2 is the sign that the instruction after the
  // access ran.
  auto start = [&] {
    p.load(source, cpsr);
    p.cpu.set_reg(0, 0x11223344);
    p.cpu.set_reg(1, kData);
    p.cpu.set_reg(2, 0);
    p.cpu.set_reg(13, kData + 16);
  };
  start();
  p.run();  // translated, and the data page in the JIT's page table, before the watchpoint
  start();
  p.cpu.add_watchpoint(kData + c.offset, c.size, c.kind);
  // Ends a run that no watchpoint stops, so a missed or removed watchpoint shows up as
  // kBreakpoint.
  p.cpu.add_breakpoint(p.end);
  const uint64_t before = p.cpu.instructions();
  const CpuRun r = p.cpu.run(100'000);
  if (c.stop < 0) {
    EXPECT_EQ(r.reason, CpuStop::kBreakpoint);
    EXPECT_TRUE(p.at_end());
    return;
  }
  ASSERT_EQ(r.reason, CpuStop::kWatchpoint) << "pc " << std::hex << p.cpu.reg(15);
  EXPECT_EQ(r.watch_address, kData + c.hit);
  const std::string op = c.source;
  // The expected direction comes from the mnemonic: "str" also matches `strb`, and the loads in
  // the table contain none of the three words. A new case that stores with another mnemonic needs
  // it added here.
  const bool store = op.find("str") != std::string::npos || op.find("stm") != std::string::npos ||
                     op.find("push") != std::string::npos;
  EXPECT_EQ(r.watch_write, store);
  EXPECT_EQ(p.cpu.reg(15), kProbe + static_cast<uint32_t>(c.stop));
  EXPECT_EQ(p.cpu.reg(2), 0u) << "the instruction after the access did not run";
  // Holds because the sources run straight down: mid_block stops at byte 12, which is 12 / 4 = 3
  // instructions.
  const uint64_t ran = static_cast<uint32_t>(c.stop) / (c.thumb ? 2 : 4);
  EXPECT_EQ(p.cpu.instructions() - before, ran);
  EXPECT_EQ(r.cycles, c.cycles);
  // The access is already done and must not be reported a second time; the run continues with the
  // `mov` that sets r2.
  EXPECT_EQ(p.cpu.run(100'000).reason, CpuStop::kBreakpoint) << "and the run goes on from there";
  EXPECT_EQ(p.cpu.reg(2), 1u);
  p.cpu.remove_watchpoint(kData + c.offset, c.size, c.kind);
  start();
  EXPECT_EQ(p.cpu.run(100'000).reason, CpuStop::kBreakpoint) << "removed";
}

std::string watch_name(const ::testing::TestParamInfo<std::tuple<CpuEngineKind, WatchCase>>& i) {
  return std::string(std::get<1>(i.param).name) + "_" + cpu_engine_name(std::get<0>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, WatchpointTest,
                         ::testing::Combine(::testing::Values(CpuEngineKind::kDynarmic,
                                                              CpuEngineKind::kUnicorn),
                                            ::testing::ValuesIn(kWatchCases)),
                         watch_name);

// Placing the same watchpoint twice must not give two stops for one store, yet it takes two
// removals to silence it. The third store is caught by the placement that remains, and only then
// does the loop run out to the end.
TEST_P(CpuDebugTest, AWatchpointInALoopStopsAtEveryStoreUntilRemovedAsOftenAsAdded) {
  p.load(R"(
    mov r3, #0
  loop:
    add r3, r3, #1
    str r3, [r1]
    cmp r3, #3
    bne loop
    b .
  )",
         kSvc);
  p.cpu.set_reg(1, kData);
  p.cpu.add_breakpoint(p.end);
  p.cpu.add_watchpoint(kData, 4, WatchKind::kWrite);
  p.cpu.add_watchpoint(kData, 4, WatchKind::kWrite);
  for (uint32_t i = 1; i <= 2; ++i) {
    const CpuRun r = p.cpu.run(100'000);
    ASSERT_EQ(r.reason, CpuStop::kWatchpoint);
    EXPECT_EQ(p.cpu.reg(3), i);
    EXPECT_EQ(p.machine.read32(kData), i);
    EXPECT_EQ(p.cpu.reg(15), kProbe + 12);
    // One `mov`, then `add` and `str` for the first stop, 3 in all. Each further stop adds a full
    // turn of four (`cmp`, `bne`, `add`, `str`), so the second comes at 7.
    EXPECT_EQ(p.cpu.instructions(), 1 + 2 + 4 * (i - 1));
  }
  p.cpu.remove_watchpoint(kData, 4, WatchKind::kWrite);
  EXPECT_EQ(p.cpu.run(100'000).reason, CpuStop::kWatchpoint) << "added twice, removed once";
  p.cpu.remove_watchpoint(kData, 4, WatchKind::kWrite);
  EXPECT_EQ(p.cpu.run(100'000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(3), 3u);
}

// A step normally reports kBudget, so the watch hit has to replace that reason. The store goes to
// the second word of an 8-byte range, which shows that the address reported is the accessed one
// and not the range's start.
TEST_P(CpuDebugTest, AStepThatAccessesAWatchedAddressSaysSo) {
  p.load("str r0, [r1]\n b .", kSvc);
  p.cpu.set_reg(1, kData + 4);
  p.cpu.add_watchpoint(kData, 8, WatchKind::kWrite);
  const CpuRun r = p.cpu.step();
  EXPECT_EQ(r.reason, CpuStop::kWatchpoint);
  EXPECT_EQ(r.watch_address, kData + 4);
  EXPECT_EQ(p.cpu.reg(15), kProbe + 4);
}

TEST_P(CpuDebugTest, AStepOnABranchToItselfLeavesNothingToSpendForTheNextRun) {
  p.load("b .", kSvc);
  // The IRQ vector is 0x18, so these instructions serve as the handler, and the breakpoint at 0x1c
  // lets exactly one of them run.
  p.load_rom(0x18, "add r0, r0, #1\n add r0, r0, #1\n b .");
  p.cpu.step();
  // The probe runs in kSvc with IRQs unmasked, so the next run takes the interrupt before it
  // executes `b .` again. Cycles carried over from the step would show in that run's count.
  p.cpu.set_interrupt_lines(true, false);
  p.cpu.add_breakpoint(0x1c);
  const CpuRun r = p.cpu.run(10'000);
  EXPECT_EQ(r.reason, CpuStop::kBreakpoint);
  // IRQ entry 2S+1N, then the handler's first instruction, 1S.
  EXPECT_EQ(r.cycles, 3u + 1) << "the entry and the handler's first instruction only";
}

TEST_P(CpuDebugTest, AStepExecutesABranchToItselfThatARunWouldEndBefore) {
  p.load("b .", kSvc);
  // From here a run stops in front of a branch to itself without spending a cycle. A step must
  // still execute it, or a debugger could not step there: 3 cycles, one instruction, and pc back
  // on the same address.
  p.machine.set_spins_run(false);
  EXPECT_EQ(p.cpu.run(1000).cycles, 0u) << "the host ends runs before a spin";
  const CpuRun r = p.cpu.step();
  EXPECT_EQ(r.cycles, 3u) << "b: 2S+1N";
  EXPECT_EQ(p.cpu.instructions(), 1u);
  EXPECT_EQ(p.cpu.reg(15), kProbe);
}

struct StepCase {
  const char* name;
  const char* source;
  uint32_t cpsr;
  bool irq;               // the IRQ line is up
  bool breakpoint;        // a breakpoint on the stepped instruction
  uint32_t pc;            // after the step
  uint32_t mode;          // after the step
  // An instruction that traps or fails its condition still counts as 1. Only the pending interrupt
  // gives 0, because the step is then the exception entry alone and ends at the vector.
  uint64_t instructions;  // the step executed
  uint64_t cycles;        // what they cost at zero wait (an exception entry 2S+1N)
};

// The cycles add the entry's 3 to the instruction's own: the aborted load is 3 + 3 = 6, and the
// undefined instruction 1 + 3 = 4, while `swi` is just the 3 of its entry.
const StepCase kStepCases[] = {
    {"alu", "add r0, r0, #1\n b .", kSvc, false, false, kProbe + 4, kSvc, 1, 1},
    {"taken_branch", "b 1f\n nop\n1: b .", kSvc, false, false, kProbe + 8, kSvc, 1, 3},
    {"failed_condition", "addne r0, r0, #1\n b .", kSvc | 0x40000000, false, false, kProbe + 4,
     kSvc, 1, 1},
    {"swi", "swi 3\n b .", kUsr, false, false, 0x08, kSvc, 1, 3},
    {"undefined", ".word 0xe7f000f0\n b .", kSvc, false, false, 0x04, kUnd, 1, 4},
    {"data_abort", "ldr r0, [r1]\n b .", kSvc, false, false, 0x10, kAbt, 1, 6},
    {"spin", "b .", kSvc, false, false, kProbe, kSvc, 1, 3},
    {"thumb", ".thumb\n adds r0, #1\n b .", kSvc | kPsrThumb, false, false, kProbe + 2, kSvc, 1, 1},
    {"onto_breakpoint", "add r0, r0, #1\n b .", kSvc, false, true, kProbe + 4, kSvc, 1, 1},
    // An instruction the system layer runs (trapped in the translation) on a breakpoint.
    {"system_on_breakpoint", "mrs r0, cpsr\n b .", kSvc, false, true, kProbe + 4, kSvc, 1, 1},
    {"pending_interrupt", "add r0, r0, #1\n b .", kSvc, true, false, 0x18, kIrq, 0, 3},
    {"masked_interrupt", "add r0, r0, #1\n b .", kSvc | kPsrIrqMask, true, false, kProbe + 4, kSvc,
     1, 1},
};

class StepTest : public ::testing::TestWithParam<std::tuple<CpuEngineKind, StepCase>> {};

TEST_P(StepTest, ExecutesOneInstructionAndCountsExactlyIt) {
  const auto& [kind, c] = GetParam();
  Probe p(kind);
  p.load(c.source, c.cpsr);
  // Only the data_abort source uses r1 as an address; the other cases ignore it.
  p.cpu.set_reg(1, kNowhere);
  p.cpu.set_interrupt_lines(c.irq, false);
  // Set on the very instruction to be stepped: the step must execute it and report kBudget, not
  // stop on it.
  if (c.breakpoint) p.cpu.add_breakpoint(kProbe);
  const uint64_t before = p.cpu.instructions(), cycles = p.cpu.cycles();
  const CpuRun r = p.cpu.step();
  EXPECT_EQ(r.reason, CpuStop::kBudget);
  EXPECT_EQ(p.cpu.reg(15), c.pc);
  EXPECT_EQ(p.cpu.cpsr() & kPsrModeMask, c.mode);
  EXPECT_EQ(p.cpu.instructions() - before, c.instructions);
  // The engine's running total and the result of the step are checked separately, so that neither
  // can drift from the other.
  EXPECT_EQ(p.cpu.cycles() - cycles, c.cycles);
  EXPECT_EQ(r.cycles, c.cycles);
}

// Test names must be unique within a suite, and each case runs on both engines, so the engine's
// name is appended to the case's.
std::string step_name(const ::testing::TestParamInfo<std::tuple<CpuEngineKind, StepCase>>& i) {
  return std::string(std::get<1>(i.param).name) + "_" + cpu_engine_name(std::get<0>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, StepTest,
                         ::testing::Combine(::testing::Values(CpuEngineKind::kDynarmic,
                                                              CpuEngineKind::kUnicorn),
                                            ::testing::ValuesIn(kStepCases)),
                         step_name);

INSTANTIATE_TEST_SUITE_P(Engines, CpuDebugTest,
                         ::testing::Values(CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn),
                         engine_name);

}  // namespace
}  // namespace s3cev40
