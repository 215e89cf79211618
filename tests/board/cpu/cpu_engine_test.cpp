// The rules both CPU engines share, on probe programs: mode banking, SPSRs, each exception's
// entry and return, user-bank transfers, Thumb interworking, self-modifying code, host
// writes, breakpoints, stepping and budgets.
#include <gtest/gtest.h>

#include "support/lockstep.h"
#include "cpu_probe.h"
#include "io/elf.h"

namespace s3cev40 {
namespace {

// Assembles short ARM and Thumb programs, runs them on both engine kinds and checks the registers,
// status words, memory and counts they leave. Probe::load puts the code at kProbe and sets only
// CPSR, PC and the end address, so other registers can be set before or after it. Probe::run adds
// breakpoints at that end and, by default, at the exception vectors, which is why an exception
// test finds the PC still on its vector. The table-driven suites pair each row with each engine
// and build their own Probe; tests of budgets and single steps call the engine directly.
class CpuEngineTest : public ::testing::TestWithParam<CpuEngineKind> {
 protected:
  Probe p{GetParam()};
};

TEST_P(CpuEngineTest, BanksRegistersPerMode) {
  // The low five bits written by each MSR select the mode: 0xd1 FIQ, 0xd2 IRQ, 0xdf System, 0xd3
  // Supervisor. The top two bits of that byte keep IRQ and FIQ masked throughout.
  p.load(R"(
    mov r8, #8
    mov r13, #13
    mov r14, #14
    msr cpsr_c, #0xd1
    mov r8, #0x80
    mov r13, #0x130
    mov r14, #0x140
    msr cpsr_c, #0xd2
    mov r8, #0x88
    mov r13, #0x134
    mov r14, #0x144
    msr cpsr_c, #0xdf
    mov r13, #0x138
    msr cpsr_c, #0xd3
    b .
  )",
         kSvc | 0xc0);
  p.run();
  ASSERT_TRUE(p.at_end());
  struct Row {
    CpuMode mode;
    unsigned n;
    uint32_t value;
  };
  // Only FIQ has its own r8. Supervisor writes 8 and IRQ later writes 0x88 to the same shared
  // register, so both read 0x88 while FIQ keeps 0x80. User and System share one r13, so the 0x138
  // written in System shows in both.
  const Row rows[] = {{CpuMode::kSupervisor, 13, 13},  {CpuMode::kSupervisor, 14, 14},
                      {CpuMode::kSupervisor, 8, 0x88}, {CpuMode::kFiq, 8, 0x80},
                      {CpuMode::kFiq, 13, 0x130},      {CpuMode::kFiq, 14, 0x140},
                      {CpuMode::kIrq, 8, 0x88},        {CpuMode::kIrq, 13, 0x134},
                      {CpuMode::kIrq, 14, 0x144},      {CpuMode::kUser, 13, 0x138},
                      {CpuMode::kSystem, 13, 0x138}};
  for (const Row& r : rows)
    EXPECT_EQ(p.cpu.banked_reg(r.mode, r.n), r.value)
        << "mode 0x" << std::hex << static_cast<uint32_t>(r.mode) << " r" << std::dec << r.n;
  // Reading other modes' banks above must not switch the mode or disturb the live r13.
  EXPECT_EQ(p.cpu.mode(), CpuMode::kSupervisor);
  EXPECT_EQ(p.cpu.reg(13), 13u);
}

TEST_P(CpuEngineTest, HostSetsAnotherModesRegistersAndSpsr) {
  // In Supervisor mode neither the IRQ nor the FIQ bank is live, so the writes below have to land
  // in banked storage and appear only when the program switches mode.
  p.cpu.set_cpsr(kSvc | 0xc0);
  p.cpu.set_banked_reg(CpuMode::kIrq, 13, 0x0c00f000);
  p.cpu.set_banked_reg(CpuMode::kFiq, 9, 0x99);
  p.cpu.set_spsr(CpuMode::kIrq, 0x2000001f);
  p.load(R"(
    msr cpsr_c, #0xd2
    mov r0, r13
    mrs r1, spsr
    msr cpsr_c, #0xd1
    mov r2, r9
    b .
  )",
         kSvc | 0xc0);
  p.run();
  EXPECT_EQ(p.cpu.reg(0), 0x0c00f000u);
  EXPECT_EQ(p.cpu.reg(1), 0x2000001fu);
  EXPECT_EQ(p.cpu.reg(2), 0x99u);
  // FIQ r9 is banked, so the 0x99 written for it must not leak into the r9 that Supervisor shares
  // with the other modes.
  EXPECT_EQ(p.cpu.banked_reg(CpuMode::kSupervisor, 9), 0u);
}

TEST_P(CpuEngineTest, MsrAndMrsOnTheSpsr) {
  // Starts in IRQ mode because User and System have no SPSR to transfer.
  p.load(R"(
    mov r0, #0xf0000000
    orr r0, r0, #0x1f
    msr spsr_fc, r0
    mrs r1, spsr
    msr spsr_f, #0x40000000
    mrs r2, spsr
    mrs r3, cpsr
    b .
  )",
         kIrq | 0xc0);
  p.run();
  EXPECT_EQ(p.cpu.reg(1), 0xf000001fu);
  // The _f field covers only the top byte: 0xf000001f becomes 0x4000001f, with the mode bits
  // written earlier still in place.
  EXPECT_EQ(p.cpu.reg(2), 0x4000001fu);
  // Neither SPSR write may reach the CPSR, even though its values carry flags and another mode.
  EXPECT_EQ(p.cpu.reg(3), kIrq | 0xc0u);
  EXPECT_EQ(p.cpu.spsr(CpuMode::kIrq), 0x4000001fu);
}

// One way into an exception, with the state expected at the vector. The link field is the r14 of
// the new mode, which depends on the exception kind and, for SWI and undefined instructions, on
// the instruction size.
struct EntryCase {
  const char* name;
  const char* source;
  uint32_t cpsr;  // at the start
  bool irq, fiq;  // interrupt lines
  uint32_t r1;    // for the probes that need an address
  CpuException kind;
  uint32_t mode, vector, link;
};

class ExceptionEntryTest : public ::testing::TestWithParam<std::tuple<CpuEngineKind, EntryCase>> {};

TEST_P(ExceptionEntryTest, EntersWithTheArm7tdmiLinkValue) {
  const auto& [kind, c] = GetParam();
  Probe p(kind);
  p.load(c.source, c.cpsr);
  p.cpu.set_reg(1, c.r1);
  p.cpu.set_interrupt_lines(c.irq, c.fiq);
  p.run();
  // The default stops of run() include the vectors, so execution halts here before any handler
  // instruction can change r14 or the SPSR.
  EXPECT_EQ(p.cpu.reg(15), c.vector);
  EXPECT_EQ(p.cpu.cpsr() & kPsrModeMask, c.mode);
  EXPECT_EQ(p.cpu.reg(14), c.link);
  // The SPSR must equal the whole starting CPSR, flags and Thumb bit included; this works because
  // no probe changes a flag before its exception.
  EXPECT_EQ(p.cpu.spsr(p.cpu.mode()), c.cpsr);
  EXPECT_FALSE(p.cpu.thumb());
  EXPECT_TRUE(p.cpu.cpsr() & kPsrIrqMask);
  // Of the kinds in the table only FIQ entry sets the F bit. The others must keep its former
  // value, which the irq row checks from the set side and the swi row from the clear side.
  const bool fiq_masked = c.kind == CpuException::kFiq || (c.cpsr & kPsrFiqMask);
  EXPECT_EQ((p.cpu.cpsr() & kPsrFiqMask) != 0, fiq_masked);
  ASSERT_FALSE(p.machine.exceptions().empty());
  EXPECT_EQ(p.machine.exceptions().back().kind, c.kind);
}

// The data abort and prefetch abort probes depend on nothing being mapped at this address on the
// bare machine.
constexpr uint32_t kUnmapped = 0x30000000;
// SWI and undefined instructions link to the next instruction, so +4 in ARM and +2 in Thumb.
// Interrupts link to the next unexecuted instruction plus 4 in both states: the line is already
// high when the run starts, nothing has executed, and the link is kProbe + 4 even in Thumb, where
// the nop is only two bytes long. A prefetch abort links to the address that failed plus 4, not to
// the BX that jumped there.
const EntryCase kEntryCases[] = {
    {"swi", "swi 0x12\n b .", kUsr | 0x60000000, false, false, 0, CpuException::kSwi, kSvc, 0x08,
     kProbe + 4},
    {"swi_thumb", ".thumb\n swi 5\n b .", kSys | kPsrThumb, false, false, 0, CpuException::kSwi,
     kSvc, 0x08, kProbe + 2},
    {"undefined", ".word 0xe7f000f0\n b .", kSvc | 0x80000000, false, false, 0,
     CpuException::kUndefined, kUnd, 0x04, kProbe + 4},
    {"undefined_thumb", ".thumb\n .short 0xde00\n b .", kUsr | kPsrThumb, false, false, 0,
     CpuException::kUndefined, kUnd, 0x04, kProbe + 2},
    {"prefetch_abort", "bx r1\n b .", kSys, false, false, kUnmapped, CpuException::kPrefetchAbort,
     kAbt, 0x0c, kUnmapped + 4},
    {"irq", "nop\n b .", kSvc | kPsrFiqMask | 0x20000000, true, false, 0, CpuException::kIrq, kIrq,
     0x18, kProbe + 4},
    {"fiq", "nop\n b .", kUsr, false, true, 0, CpuException::kFiq, kFiq, 0x1c, kProbe + 4},
    {"fiq_before_irq", "nop\n b .", kUsr, true, true, 0, CpuException::kFiq, kFiq, 0x1c,
     kProbe + 4},
    {"irq_thumb", ".thumb\n nop\n b .", kUsr | kPsrThumb, true, false, 0, CpuException::kIrq, kIrq,
     0x18, kProbe + 4},
};

// Test names must be unique within a suite, so the engine name is appended to a case name that
// would otherwise occur once per engine.
std::string entry_name(const ::testing::TestParamInfo<std::tuple<CpuEngineKind, EntryCase>>& i) {
  return std::string(std::get<1>(i.param).name) + "_" + cpu_engine_name(std::get<0>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, ExceptionEntryTest,
                         ::testing::Combine(::testing::Values(CpuEngineKind::kDynarmic,
                                                              CpuEngineKind::kUnicorn),
                                            ::testing::ValuesIn(kEntryCases)),
                         entry_name);

TEST_P(CpuEngineTest, DataAbortEntersAbortModeThroughItsVector) {
  p.load("ldr r0, [r1]\n b .", kSvc);
  p.cpu.set_reg(1, kUnmapped);
  p.run();
  // The run stops on the data abort vector because it is one of the default breakpoints of run().
  EXPECT_EQ(p.cpu.reg(15), 0x10u);
  EXPECT_EQ(p.cpu.mode(), CpuMode::kAbort);
  EXPECT_EQ(p.cpu.spsr(CpuMode::kAbort), kSvc);
}

TEST_P(CpuEngineTest, ResetEntersSupervisorModeWithBothInterruptsMasked) {
  // User mode with both masks clear, and a PC other than zero, so that each value checked below
  // has to come from the reset entry itself. No instruction is executed in this test.
  p.cpu.set_cpsr(kUsr);
  p.cpu.set_reg(15, kProbe + 8);
  p.cpu.enter_exception(CpuException::kReset);
  EXPECT_EQ(p.cpu.reg(15), 0u);
  EXPECT_EQ(p.cpu.cpsr(), kSvc | kPsrIrqMask | kPsrFiqMask);
}

// A handler placed at its vector, and a program that raises the exception and must then go on to
// its final branch.
struct ReturnCase {
  const char* name;
  uint32_t vector;
  const char* handler;
  const char* source;
  bool irq;
};

class ExceptionReturnTest : public ::testing::TestWithParam<std::tuple<CpuEngineKind, ReturnCase>> {
};

TEST_P(ExceptionReturnTest, HandlerReturnsToTheInterruptedCodeInItsMode) {
  const auto& [kind, c] = GetParam();
  Probe p(kind);
  // N and V are set so that a return which fails to copy the SPSR back shows up in the flags as
  // well as in the mode.
  const uint32_t start = kUsr | 0x90000000;
  p.cpu.set_cpsr(kSvc | 0xc0);
  // The handler modes have separate r13 registers, and the LDM case pushes onto the stack of the
  // mode it enters, so a valid stack is set up in each before the program starts.
  for (CpuMode m : {CpuMode::kIrq, CpuMode::kAbort, CpuMode::kUndefined, CpuMode::kSupervisor})
    p.cpu.set_banked_reg(m, 13, kProbe + 0x8000);
  // The handler is assembled for the vector address and may run on over later vectors: the four
  // instructions at 0x18 reach past 0x1c, which is harmless while the FIQ line stays low.
  p.load_rom(c.vector, c.handler);
  p.load(c.source, start);
  // The LDM handler overwrites r0 with 9 after saving it, so finding 0x1234 at the end proves the
  // pop restored it.
  p.cpu.set_reg(0, 0x1234);
  p.cpu.set_reg(1, kUnmapped);
  p.cpu.set_interrupt_lines(c.irq, false);
  // The empty list leaves out the vector breakpoints; with the default list the run would stop at
  // the vector and the handler would not execute.
  p.run({});
  ASSERT_TRUE(p.at_end()) << std::hex << p.cpu.reg(15);
  EXPECT_EQ(p.cpu.cpsr(), start);
  EXPECT_EQ(p.cpu.reg(0), 0x1234u);
  EXPECT_EQ(p.cpu.reg(2), 7u) << "the instruction after the one interrupted ran";
}

// The offset each handler subtracts follows from the link value. An IRQ taken before the MOV at
// kProbe links to kProbe + 4, so minus 4 returns to that MOV. The aborting LDR at kProbe links to
// kProbe + 8, so minus 4 skips it and continues at the MOV; subtracting 8 would retry the load and
// abort again. SWI and undefined already link to the next instruction.
const ReturnCase kReturnCases[] = {
    {"swi_movs_pc_lr", 0x08, "movs pc, lr", "swi 1\n mov r2, #7\n b .", false},
    {"undefined_movs_pc_lr", 0x04, "movs pc, lr", ".word 0xe7f000f0\n mov r2, #7\n b .", false},
    {"irq_subs_pc_lr_4", 0x18, "subs pc, lr, #4", "mov r2, #7\n b .", true},
    {"abort_subs_pc_lr_4", 0x10, "subs pc, lr, #4", "ldr r3, [r1]\n mov r2, #7\n b .", false},
    {"irq_ldm_pc_hat", 0x18,
     "sub lr, lr, #4\n stmfd sp!, {r0, lr}\n mov r0, #9\n ldmfd sp!, {r0, pc}^", "mov r2, #7\n b .",
     true},
};

std::string return_name(const ::testing::TestParamInfo<std::tuple<CpuEngineKind, ReturnCase>>& i) {
  return std::string(std::get<1>(i.param).name) + "_" + cpu_engine_name(std::get<0>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, ExceptionReturnTest,
                         ::testing::Combine(::testing::Values(CpuEngineKind::kDynarmic,
                                                              CpuEngineKind::kUnicorn),
                                            ::testing::ValuesIn(kReturnCases)),
                         return_name);

TEST_P(CpuEngineTest, UserBankTransfersWithHat) {
  // User r13 and r14 are set while Supervisor is current, so they sit in a bank the program can
  // reach only through the ^ forms.
  p.cpu.set_cpsr(kSvc | 0xc0);
  p.cpu.set_banked_reg(CpuMode::kUser, 13, 0x1111);
  p.cpu.set_banked_reg(CpuMode::kUser, 14, 0x2222);
  // Supervisor r13 gets 0x55, distinct from the User value 0x1111, so a transfer that picks the
  // wrong bank stores a visibly wrong word. The LDM list has no PC, so ^ there means the User bank
  // and not an exception return.
  p.load(R"(
    mov r13, #0x55
    mov r0, #0x0c000000
    add r0, r0, #0x8000
    stmia r0, {r13, r14}^
    add r3, r0, #8
    mov r1, #0x33
    mov r2, #0x44
    stmia r3, {r1, r2}
    ldmia r3, {r13, r14}^
    b .
  )",
         kSvc | 0xc0);
  p.run();
  EXPECT_EQ(p.machine.read32(kProbe + 0x8000), 0x1111u);
  EXPECT_EQ(p.machine.read32(kProbe + 0x8004), 0x2222u);
  EXPECT_EQ(p.cpu.banked_reg(CpuMode::kUser, 13), 0x33u);
  EXPECT_EQ(p.cpu.banked_reg(CpuMode::kUser, 14), 0x44u);
  // The LDM wrote 0x33 to the User r13 and must leave the current mode's r13 alone.
  EXPECT_EQ(p.cpu.reg(13), 0x55u);
}

TEST_P(CpuEngineTest, ThumbInterworkingThroughBx) {
  // PC reads 8 ahead in ARM state, so r0 becomes kProbe + 9: the Thumb code at offset 8, with bit
  // 0 selecting Thumb. The first nop places BX PC at offset 16, a word boundary, where PC reads as
  // 20 with bit 0 clear, so execution returns to ARM at the MOV of r2.
  p.load(R"(
    .arm
      add r0, pc, #1
      bx r0
    .thumb
      movs r1, #5
      nop
      bl sub
      bx pc
      nop
    .arm
      mov r2, #9
      b .
    .thumb
    sub:
      adds r1, #2
      mov r3, lr
      bx lr
  )",
         kSvc);
  // load() takes the last instruction of the image as the end, but here the subroutine follows the
  // final branch. That branch is at offset 24.
  p.end = kProbe + 24;
  p.run();
  ASSERT_TRUE(p.at_end()) << std::hex << p.cpu.reg(15);
  EXPECT_EQ(p.cpu.reg(1), 7u);
  EXPECT_EQ(p.cpu.reg(2), 9u);
  EXPECT_EQ(p.cpu.reg(3), kProbe + 16 + 1) << "BL leaves the return address with bit 0 set";
  EXPECT_FALSE(p.cpu.thumb());
}

TEST_P(CpuEngineTest, CodeTheProgramOverwritesRunsAnew) {
  // The first pass sets r0 to 1 and r6 to 1, then stores r5 over the instruction at target. The
  // second pass must fetch the new word, set r0 to 2 and leave through done; a stale translation
  // would leave 1.
  p.load(R"(
      adr r4, target
      mov r6, #0
    target:
      mov r0, #1
      add r6, r6, #1
      cmp r6, #2
      beq done
      str r5, [r4]
      b target
    done:
      b .
  )",
         kSvc);
  p.cpu.set_reg(5, 0xe3a00002);  // mov r0, #2
  p.run();
  EXPECT_EQ(p.cpu.reg(0), 2u);
}

// A loop that rewrites an instruction of its own at every pass, in one run: each pass runs
// the version stored before it (add #1, add #2, add #1, ...).
TEST_P(CpuEngineTest, CodeThatRewritesItselfAtEveryPassRunsEachVersion) {
  // r1 starts as a copy of the ADD at label 2, and the EOR with 3 flips its immediate between 1
  // and 2 (1 ^ 3 = 2, 2 ^ 3 = 1). The store comes before the EOR, so the first pass adds 1, the
  // second 2, and so on.
  p.load(R"(
      adr r2, 2f
      ldr r1, 2f
      mov r3, #1000
    1:
      str r1, [r2]
      eor r1, r1, #3
      b 2f
    2:
      add r0, r0, #1
      subs r3, r3, #1
      bne 1b
      b .
  )",
         kSvc);
  p.run();
  ASSERT_TRUE(p.at_end());
  EXPECT_EQ(p.cpu.reg(0), 500u * 1 + 500u * 2);
}

TEST_P(CpuEngineTest, CodeTheHostWritesRunsAnew) {
  p.load("mov r0, #1\n b .", kSvc);
  p.run();
  EXPECT_EQ(p.cpu.reg(0), 1u);
  // This write comes from the machine and not from an executed store, so the engine has to drop
  // its translation of kProbe by another route than in the tests above.
  p.machine.write32(kProbe, 0xe3a00003);  // mov r0, #3
  // The first run left the PC on the final branch.
  p.cpu.set_reg(15, kProbe);
  p.run();
  EXPECT_EQ(p.cpu.reg(0), 3u);
}

TEST_P(CpuEngineTest, BreakpointsStopBeforeTheInstructionAndStepRunsOne) {
  p.load(R"(
    add r0, r0, #1
    add r0, r0, #1
    add r0, r0, #1
    add r0, r0, #1
    add r0, r0, #1
    b .
  )",
         kSvc);
  // The breakpoint added later must take effect in code the engine has already run, which is the
  // harder case for a translating engine.
  p.run();  // translated once
  EXPECT_EQ(p.cpu.reg(0), 5u);
  p.cpu.set_reg(0, 0);
  p.cpu.set_reg(15, kProbe);
  p.cpu.add_breakpoint(kProbe + 8);
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(15), kProbe + 8);
  // The ADDs at offsets 0 and 4 ran and the one at 8 did not.
  EXPECT_EQ(p.cpu.reg(0), 2u);
  const uint64_t before = p.cpu.instructions();
  p.cpu.step();
  EXPECT_EQ(p.cpu.reg(15), kProbe + 12);
  EXPECT_EQ(p.cpu.reg(0), 3u);
  EXPECT_EQ(p.cpu.instructions(), before + 1);
  // Puts the PC back on the breakpoint. The run must execute that ADD without stopping at once,
  // then those at 12 and 16, taking r0 from 3 to 6, and stop at the end breakpoint that p.run()
  // left set.
  p.cpu.set_reg(15, kProbe + 8);
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBreakpoint) << "resuming at a breakpoint runs it";
  EXPECT_EQ(p.cpu.reg(15), p.end);
  EXPECT_EQ(p.cpu.reg(0), 6u);
  p.cpu.remove_breakpoint(kProbe + 8);
  // With the end breakpoint gone as well, the final branch spins until the budget is spent; the
  // five ADDs run once more and 6 becomes 11.
  p.cpu.remove_breakpoint(p.end);
  p.cpu.set_reg(15, kProbe);
  EXPECT_EQ(p.cpu.run(1000).reason, CpuStop::kBudget);
  EXPECT_EQ(p.cpu.reg(0), 11u);
}

// Runs and steps mixed leave the engine where steps alone do, instruction for instruction.
TEST_P(CpuEngineTest, StepsAfterARunExecuteOneInstructionEach) {
  const ElfImage image = ElfImage::load(KERNELS_ELF);
  BareCpu mixed(GetParam()), stepped(GetParam());
  // Both machines need the same memory and registers at the start, since any difference would be
  // reported as a divergence.
  for (BareCpu* m : {&mixed, &stepped}) {
    for (const ElfSegment& s : image.segments()) m->load(s.address, s.data);
    m->cpu().set_cpsr(kSvc | 0xc0);
    m->cpu().set_reg(0, 20);
    m->cpu().set_reg(13, BareCpu::kRam + 0x3f000);
    m->cpu().set_reg(15, image.find("kernel_branch")->address);
  }
  Lockstep compare(mixed.cpu(), stepped.cpu(),
                   {{BareCpu::kRam, mixed.ram_size(), mixed.ram(), stepped.ram()}});
  // A round adds 0 to 3 single steps after its run, so successive runs start at varying places in
  // the kernel. The second CPU then steps until its instruction count matches, because the point
  // where a run ends is only known afterwards.
  for (int round = 0; round < 20; ++round) {
    mixed.cpu().run(2000);
    for (int i = 0; i < round % 4; ++i) mixed.cpu().step();
    while (stepped.cpu().instructions() < mixed.cpu().instructions()) stepped.cpu().step();
    const auto difference = compare.compare();
    ASSERT_FALSE(difference) << "round " << round << ": " << *difference;
  }
}

TEST_P(CpuEngineTest, RunsToItsBudgetCountingEachInstructionsCycles) {
  // At zero wait an add is 1S and a branch 2S+1N: 5 cycles a round.
  p.load("loop:\n add r0, r0, #1\n add r1, r1, #1\n b loop", kSvc);
  const CpuRun r = p.cpu.run(1000);
  EXPECT_EQ(r.reason, CpuStop::kBudget);
  EXPECT_GE(r.cycles, 1000u);
  EXPECT_LT(r.cycles, 1000u + 5);
  EXPECT_EQ(p.cpu.cycles(), r.cycles);
  // r0 grows on the first instruction of a round, so this equality holds only if the run ends
  // between rounds: 1000 cycles are exactly 200 rounds of 5.
  EXPECT_EQ(p.cpu.reg(0) * 5, p.cpu.cycles());
  EXPECT_EQ(p.cpu.reg(0) + p.cpu.reg(1) + p.cpu.reg(0), p.cpu.instructions())
      << "each round is 3 instructions: 2 adds and a branch";
}

TEST_P(CpuEngineTest, ABranchToItselfSpendsTheBudgetAtOnce) {
  for (const bool thumb : {false, true}) {
    // A fresh probe for each state starts the cycle and instruction counts from zero.
    Probe q(GetParam());
    q.load(std::string(thumb ? ".thumb\n" : "") + "nop\n b .", kSvc | (thumb ? kPsrThumb : 0));
    const CpuRun r = q.cpu.run(10'000'000);
    EXPECT_EQ(r.reason, CpuStop::kBudget);
    EXPECT_GE(r.cycles, 10'000'000u);
    // The nop costs 1 cycle and each branch 3, so 3,333,333 branches land on 10,000,000 exactly.
    EXPECT_LE(r.cycles, 10'000'000u + 3) << "one more b . at most";
    EXPECT_EQ(q.cpu.reg(15), q.end) << "thumb " << thumb;
    q.cpu.step();
    EXPECT_EQ(q.cpu.reg(15), q.end) << "a step runs one iteration";
  }
  // IRQs are unmasked in this CPSR and the line is already high, so an engine that skips ahead
  // over the loop must still look at the interrupt lines first; otherwise the run would end with
  // kBudget.
  p.load("b .", kSvc);
  p.cpu.set_interrupt_lines(true, false);
  p.cpu.add_breakpoint(0x18);
  EXPECT_EQ(p.cpu.run(10'000'000).reason, CpuStop::kBreakpoint) << "an interrupt still arrives";
}

// Runaway code: every run still ends at its budget, whatever the code ahead.
TEST_P(CpuEngineTest, ARunIntoZeroedMemoryExecutesEachWordAndEndsAtItsBudget) {
  constexpr uint32_t kZeroed = kProbe + 0x10000;  // 960 KiB of zero words (andeq r0, r0, r0)
  // The literal has to equal kZeroed, which is where the checks below expect execution to begin.
  p.load("ldr pc, =0x0c010000", kSvc);
  const CpuRun r = p.cpu.run(200'000);  // 1S a word: 800 KiB of them
  EXPECT_EQ(r.reason, CpuStop::kBudget);
  EXPECT_GE(r.cycles, 200'000u);
  EXPECT_LT(r.cycles, 200'000u + 1024) << "a zero word costs 1S";
  // The jump is the one instruction subtracted; each of the others advances the PC by 4.
  EXPECT_EQ(p.cpu.reg(15), kZeroed + 4 * (p.cpu.instructions() - 1))
      << "one instruction per zero word after the jump";

  // Breakpoints and stores among zero words that ran already.
  p.cpu.set_reg(15, kZeroed);
  p.cpu.add_breakpoint(kZeroed + 0x7f8);
  const uint64_t before = p.cpu.instructions();
  EXPECT_EQ(p.cpu.run(400'000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(15), kZeroed + 0x7f8);
  // 0x7f8 bytes are 510 words, each counted once even though the breakpoint lies inside code that
  // ran before without it.
  EXPECT_EQ(p.cpu.instructions() - before, 0x7f8u / 4);
  p.cpu.remove_breakpoint(kZeroed + 0x7f8);
  // Replaces a word in the middle of a stretch that has already run. The zero words after it leave
  // r0 alone, so the 5 is still there at the breakpoint.
  p.machine.write32(kZeroed + 0x3f4, 0xe3a00005);  // mov r0, #5
  p.cpu.set_reg(15, kZeroed);
  p.cpu.add_breakpoint(kZeroed + 0x400);
  EXPECT_EQ(p.cpu.run(400'000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(0), 5u) << "the word written among the zeros ran";
}

// Zero words run as one branch over them: a store among them, in the same run, still runs.
TEST_P(CpuEngineTest, AnInstructionStoredAmongZeroWordsThatRanRunsNextTime) {
  // The word 0xe3a00007 is built from three parts, as it is no single ARM immediate. It goes to
  // offset 0x20, the ninth of the 16 zero words, so the second call has to run zeros, then the new
  // MOV, then zeros again up to the BX.
  p.load(R"(
      b start
    zeros:
      .space 64
      bx lr
    start:
      adr r4, zeros
      mov r0, #0
      bl zeros
      mov r1, #0xe3000000
      orr r1, r1, #0x00a00000
      orr r1, r1, #7
      str r1, [r4, #0x20]
      bl zeros
      b .
  )",
         kSvc);
  p.run();
  ASSERT_TRUE(p.at_end());
  EXPECT_EQ(p.cpu.reg(0), 7u) << "mov r0, #7 stored in the middle of the zero words";
}

TEST_P(CpuEngineTest, ALoopThroughMemoryEndsAtItsBudget) {
  // The slot is filled with the address of label 1, so LDR PC keeps loading its own address. The
  // target comes from memory, so the loop cannot be recognised from the instruction word alone as
  // a branch to itself can.
  p.load(R"(
      adr r0, 1f
      ldr r7, =slot
      str r0, [r7]
    1:
      ldr pc, [r7]
      .ltorg
    slot:
      .word 0
  )",
         kSvc);
  // Calls the engine directly, because Probe::run expects a breakpoint and this program ends only
  // by budget.
  const CpuRun r = p.cpu.run(1'000'000);
  EXPECT_EQ(r.reason, CpuStop::kBudget);
  EXPECT_GE(r.cycles, 1'000'000u);
  // Allows an overshoot of fewer than 16 passes of 5 cycles.
  EXPECT_LT(r.cycles, 1'000'000u + 16 * 5) << "ldr pc: 2S+2N+1I";
  EXPECT_EQ(p.cpu.reg(15), kProbe + 12);
}

// Straight code longer than a translation block runs as one, instruction for instruction,
// ARM and Thumb, with a Thumb BL pair at every place around the end of a block.
TEST_P(CpuEngineTest, LongStraightCodeCountsEveryInstruction) {
  // The expected count leaves out the final branch, since the breakpoint there stops the run
  // before it executes.
  struct Case {
    const char* name;
    std::string source;
    uint32_t cpsr, r0, r1, instructions;
  };
  std::vector<Case> cases = {
      {"arm", ".rept 3000\n add r0, r0, #1\n .endr\n b .", kSvc, 3000, 0, 3000}};
  // The BL starts after this many 16-bit ADDs, so these values slide its two halves across
  // halfword counts 512 and 1024.
  for (uint32_t filler : {508, 509, 510, 511, 512, 1021, 1022, 1023}) {
    const std::string adds = ".rept " + std::to_string(filler) + "\n adds r0, #1\n .endr\n";
    // The 4 beyond the filler are the two halves of the BL, the ADD in f and the BX.
    cases.push_back({"thumb", ".thumb\n" + adds + " bl f\n b .\n f: adds r1, #1\n bx lr",
                     kSvc | kPsrThumb, filler, 1, filler + 4});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.r0));
    Probe q(GetParam());
    q.load(c.source, c.cpsr);
    // In the Thumb cases f follows the final branch, so the end set by load() would be wrong. With
    // 508 ADDs the branch is at 2 * 508 + 4 = 1020; in the ARM case it is at 4 * 3000.
    q.end = kProbe + (c.cpsr & kPsrThumb ? 2 * c.r0 + 4 : 4 * c.r0);  // the b .
    q.run();
    EXPECT_TRUE(q.at_end()) << std::hex << q.cpu.reg(15);
    EXPECT_EQ(q.cpu.reg(0), c.r0);
    EXPECT_EQ(q.cpu.reg(1), c.r1);
    EXPECT_EQ(q.cpu.instructions(), c.instructions) << "a BL pair is two instructions";
  }
}

TEST_P(CpuEngineTest, DeviceAccessesReachTheBus) {
  p.machine.set_device_value(0xabcd1234);
  p.load(R"(
    mov r1, #0x01d00000
    ldr r0, [r1, #8]
    strb r0, [r1, #1]
    ldrh r2, [r1, #2]
    b .
  )",
         kSvc);
  p.run();
  ASSERT_EQ(p.machine.accesses().size(), 3u);
  EXPECT_EQ(p.cpu.reg(0), 0xabcd1234u);
  // The device returns the same value at every offset, so a halfword read at offset 2 gives the
  // low half of the value and not its upper half.
  EXPECT_EQ(p.cpu.reg(2), 0x1234u);
  const auto& a = p.machine.accesses();
  EXPECT_EQ(a[1].address, BareCpu::kDevice + 1);
  // STRB puts only the low byte of r0 on the bus.
  EXPECT_EQ(a[1].value, 0x34u);
  EXPECT_EQ(a[1].size, 1u);
  EXPECT_TRUE(a[1].write);
  EXPECT_EQ(a[2].size, 2u);
}

// Addressing modes with writeback on device addresses: each access happens once, at its
// address, and the base register moves once.
struct WritebackCase {
  const char* name;
  const char* source;
  bool thumb;
  uint32_t base_after;             // offset from the device page's middle
  std::vector<uint32_t> accessed;  // offsets from the device page's middle
};

class DeviceWritebackTest
    : public ::testing::TestWithParam<std::tuple<CpuEngineKind, WritebackCase>> {};

TEST_P(DeviceWritebackTest, AccessesOnceAndMovesTheBaseOnce) {
  const auto& [kind, c] = GetParam();
  Probe p(kind);
  // Starting in the middle of the page keeps both the rising and the falling addresses inside the
  // device.
  const uint32_t middle = BareCpu::kDevice + 0x800;
  p.load(std::string(c.thumb ? ".thumb\n" : "") + c.source + "\n b .",
         kSvc | (c.thumb ? kPsrThumb : 0));
  p.cpu.set_reg(1, middle);
  // The offset used by the register post-index row; other rows ignore it.
  p.cpu.set_reg(2, 8);
  p.cpu.set_reg(13, middle);
  p.run();
  ASSERT_TRUE(p.at_end()) << std::hex << p.cpu.reg(15);
  const std::string source = c.source;
  // PUSH and POP move r13, while the other rows name r1 as their base; the test tells them apart
  // by how the source begins.
  const unsigned base = source.find("push") == 0 || source.find("pop") == 0 ? 13 : 1;
  // Negative offsets are stored as unsigned values and the sum wraps modulo 2^32, so adding
  // 0xfffffffc moves the base down by 4.
  EXPECT_EQ(p.cpu.reg(base), middle + c.base_after);
  // Comparing the whole list in order catches a repeated access, for example an instruction
  // restarted after its first transfer, as well as a missing one.
  std::vector<uint32_t> accessed;
  for (const DeviceAccess& a : p.machine.accesses()) accessed.push_back(a.address - middle);
  EXPECT_EQ(accessed, c.accessed);
}

// Descending stores still access memory upwards, lowest register at the lowest address: STMDB of
// two registers touches -8 and then -4, and leaves the base at -8.
const WritebackCase kWritebackCases[] = {
    {"ldr_post", "ldr r0, [r1], #4", false, 4, {0}},
    {"ldr_pre_writeback", "ldr r0, [r1, #4]!", false, 4, {4}},
    {"str_post_down", "str r0, [r1], #-4", false, static_cast<uint32_t>(-4), {0}},
    {"ldr_post_register", "ldr r0, [r1], r2", false, 8, {0}},
    {"ldrh_post", "ldrh r0, [r1], #2", false, 2, {0}},
    {"strb_pre_writeback",
     "strb r0, [r1, #-1]!",
     false,
     static_cast<uint32_t>(-1),
     {static_cast<uint32_t>(-1)}},
    {"ldm_writeback", "ldmia r1!, {r3, r4}", false, 8, {0, 4}},
    {"stmdb_writeback",
     "stmdb r1!, {r3, r4}",
     false,
     static_cast<uint32_t>(-8),
     {static_cast<uint32_t>(-8), static_cast<uint32_t>(-4)}},
    {"push",
     "push {r3, r4}",
     false,
     static_cast<uint32_t>(-8),
     {static_cast<uint32_t>(-8), static_cast<uint32_t>(-4)}},
    {"thumb_ldmia", "ldmia r1!, {r3, r4}", true, 8, {0, 4}},
    {"thumb_stmia", "stmia r1!, {r3, r4}", true, 8, {0, 4}},
    {"thumb_push",
     "push {r3, r4}",
     true,
     static_cast<uint32_t>(-8),
     {static_cast<uint32_t>(-8), static_cast<uint32_t>(-4)}},
    {"thumb_pop", "pop {r3, r4}", true, 8, {0, 4}},
};

std::string writeback_name(
    const ::testing::TestParamInfo<std::tuple<CpuEngineKind, WritebackCase>>& i) {
  return std::string(std::get<1>(i.param).name) + "_" + cpu_engine_name(std::get<0>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Engines, DeviceWritebackTest,
                         ::testing::Combine(::testing::Values(CpuEngineKind::kDynarmic,
                                                              CpuEngineKind::kUnicorn),
                                            ::testing::ValuesIn(kWritebackCases)),
                         writeback_name);

INSTANTIATE_TEST_SUITE_P(Engines, CpuEngineTest,
                         ::testing::Values(CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn),
                         engine_name);

}  // namespace
}  // namespace s3cev40
