// What the bare Dynarmic 6.4.5 JIT does at ArchVersion::v4T, which the system layer is built
// on: if a newer Dynarmic changes one of these, this test says which.
#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "arm_assembler.h"

namespace s3cev40 {
namespace {

using Dynarmic::HaltReason;
using Dynarmic::A32::Exception;

// Runs tiny programs on a bare JIT and records what it asks of its host, so that each test pins
// down one behaviour. Jit assembles the source into Env's RAM at kCode, registers Env as the
// callbacks and starts there in Supervisor mode. Run() returns when a callback halts it or when
// AddTicks has used up the budget, which is how programs ending in a branch to themselves finish.
// A test that runs the same code again therefore resets R15 and usually the budget first.
constexpr uint32_t kCode = 0x1000, kDevice = 0x80000;

// RAM at 0..0x10000 through the callbacks, a device at kDevice; every callback recorded.
struct Env final : Dynarmic::A32::UserCallbacks {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  // Not owned. Jit's constructor fills it in after creating the JIT, which itself needs Env first,
  // and the callbacks use it to read R15 and to halt.
  Dynarmic::A32::Jit* jit = nullptr;
  uint64_t ticks = 0, budget = 1000;
  bool halt_on_device = false;
  HaltReason device_halt = HaltReason::UserDefined1;
  std::vector<uint32_t> device_r15;  // R15 seen by device accesses
  std::vector<std::pair<uint32_t, Exception>> exceptions;
  std::vector<uint32_t> svc_r15, fallbacks;
  int ticks_asked = 0;
  uint64_t ticks_per_instruction = 1;
  std::vector<uint32_t> read32_addresses;

  // Reads RAM without a range check, so the address must leave four bytes inside the 64 KiB.
  uint32_t word(uint32_t a) const {
    uint32_t v;
    std::memcpy(&v, &ram[a], 4);
    return v;
  }
  std::optional<uint32_t> MemoryReadCode(uint32_t a) override { return word(a); }
  uint8_t MemoryRead8(uint32_t a) override { return ram[a]; }
  uint16_t MemoryRead16(uint32_t a) override { return static_cast<uint16_t>(word(a)); }
  uint32_t MemoryRead32(uint32_t a) override {
    // Recorded before the device test, so device reads appear in this list too.
    read32_addresses.push_back(a);
    if (a >= kDevice) {
      device_r15.push_back(jit->Regs()[15]);
      if (halt_on_device) jit->HaltExecution(device_halt);
      return 0x77;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{ram[a + i]} << (8 * i);  // bytewise: unaligned
    return v;
  }
  uint64_t MemoryRead64(uint32_t a) override { return word(a) | uint64_t{word(a + 4)} << 32; }
  void MemoryWrite8(uint32_t a, uint8_t v) override { ram[a] = v; }
  void MemoryWrite16(uint32_t a, uint16_t v) override { std::memcpy(&ram[a], &v, 2); }
  void MemoryWrite32(uint32_t a, uint32_t v) override {
    // Word stores to the device are dropped without a record.
    if (a < kDevice) std::memcpy(&ram[a], &v, 4);
  }
  void MemoryWrite64(uint32_t a, uint64_t v) override { std::memcpy(&ram[a], &v, 8); }
  void InterpreterFallback(uint32_t pc, size_t n) override {
    fallbacks.push_back(pc);
    EXPECT_EQ(n, 1u);
    // Moves past the instruction by hand, because the JIT leaves it to the host, and halts so that
    // a test sees a single fallback.
    jit->Regs()[15] = pc + 4;
    jit->HaltExecution();
  }
  void CallSVC(uint32_t) override {
    svc_r15.push_back(jit->Regs()[15]);
    jit->HaltExecution();
  }
  void ExceptionRaised(uint32_t pc, Exception e) override {
    exceptions.push_back({pc, e});
    jit->HaltExecution();
  }
  void AddTicks(uint64_t t) override {
    ticks += t;
    // Stops at zero instead of wrapping: 5 ticks charged against a budget of 3 leave 0, not a huge
    // remainder that would keep the JIT running.
    budget = t > budget ? 0 : budget - t;
  }
  uint64_t GetTicksRemaining() override { return budget; }
  uint64_t GetTicksForCode(bool, uint32_t, uint32_t) override {
    // Counts the requests, which shows whether they come with translation or with execution.
    ++ticks_asked;
    return ticks_per_instruction;
  }
};

struct Jit {
  explicit Jit(const std::string& source, bool detect_misaligned = false,
               bool halt_on_memory = false) {
    const auto code = assemble(source, kCode);
    std::copy(code.begin(), code.end(), env.ram.begin() + kCode);
    Dynarmic::A32::UserConfig config;
    config.callbacks = &env;
    config.arch_version = Dynarmic::A32::ArchVersion::v4T;
    if (detect_misaligned) config.detect_misaligned_access_via_page_table = 32;
    // Needed for a halt raised inside a memory callback to take effect at that access and not at
    // the end of the block.
    config.check_halt_on_memory_access = halt_on_memory;
    jit = std::make_unique<Dynarmic::A32::Jit>(config);
    env.jit = jit.get();
    jit->Regs()[15] = kCode;
    jit->SetCpsr(0x1d3);  // supervisor, interrupts masked
  }
  uint32_t& r(int n) { return jit->Regs()[n]; }
  // Declared before jit so that it is destroyed after it; the JIT holds a pointer to these
  // callbacks.
  Env env;
  std::unique_ptr<Dynarmic::A32::Jit> jit;
};

TEST(DynarmicFacts, MsrCpsrIgnoresModeAndMaskBits) {
  Jit j("msr cpsr_c, #0x12\n mrs r0, cpsr\n b .");
  j.jit->Run();
  // The program asks for mode 0x12, yet the control byte stays at the 0xd3 set by the constructor,
  // so mode changes have to be made outside the JIT.
  EXPECT_EQ(j.r(0) & 0xff, 0xd3u);
  EXPECT_EQ(j.jit->Cpsr() & 0xff, 0xd3u);
}

TEST(DynarmicFacts, SpsrTransfersRaiseUndefinedInstruction) {
  for (const char* source : {"mrs r0, spsr", "msr spsr_fc, r0"}) {
    Jit j(std::string(source) + "\n b .");
    j.jit->Run();
    ASSERT_EQ(j.env.exceptions.size(), 1u) << source;
    EXPECT_EQ(j.env.exceptions[0].first, kCode);
    EXPECT_EQ(j.env.exceptions[0].second, Exception::UndefinedInstruction) << source;
  }
}

TEST(DynarmicFacts, AluWritesOfPcWithSAreUnpredictableAndFallThrough) {
  for (const char* source : {"subs pc, lr, #4", "movs pc, lr"}) {
    Jit j(std::string(source) + "\n mov r1, #1\n b .");
    // If the write to PC were carried out, execution would go to zeroed RAM near 0x4000 and r1
    // would stay 0.
    j.r(14) = 0x4000;
    j.env.budget = 20;
    j.jit->Run();
    ASSERT_FALSE(j.env.exceptions.empty()) << source;
    EXPECT_EQ(j.env.exceptions[0].second, Exception::UnpredictableInstruction) << source;
    j.env.exceptions.clear();
    j.jit->Run();  // resumes after it
    EXPECT_EQ(j.r(1), 1u) << source;
  }
}

TEST(DynarmicFacts, UserBankTransfersComeToTheInterpreterFallback) {
  for (const char* source : {"ldmia r0, {r1, pc}^", "stmia r0, {r13}^", "ldmia r0, {r13}^"}) {
    Jit j(std::string(source) + "\n b .");
    j.r(0) = 0x8000;
    j.jit->Run();
    ASSERT_EQ(j.env.fallbacks.size(), 1u) << source;
    EXPECT_EQ(j.env.fallbacks[0], kCode);
  }
}

TEST(DynarmicFacts, SwiComesToCallSvcPastTheInstructionWhenItsConditionPasses) {
  Jit j("swine 7\n swieq 8\n b .");
  j.jit->SetCpsr(0x400001d3);  // Z set: NE fails, EQ passes
  j.jit->Run();
  ASSERT_EQ(j.env.svc_r15.size(), 1u);
  // The SWINE at kCode is skipped without a callback. The SWIEQ at kCode + 4 raises it, with R15
  // already on the next instruction.
  EXPECT_EQ(j.env.svc_r15[0], kCode + 8);
}

TEST(DynarmicFacts, ConditionalUndefinedFormsRaiseWhateverTheirCondition) {
  Jit j("mrsne r0, spsr\n b .");
  // Z is set, so NE fails and the processor would skip this instruction; the JIT raises the
  // exception all the same, leaving the condition for the callback to check.
  j.jit->SetCpsr(0x400001d3);
  j.jit->Run();
  EXPECT_EQ(j.env.exceptions.size(), 1u);
}

TEST(DynarmicFacts, Armv5AndArmv6InstructionsExecuteAtV4T) {
  Jit j("clz r0, r1\n uxtb r2, r3\n ldrd r4, r5, [r6]\n b .");
  j.r(1) = 0x00100000;
  j.r(3) = 0x12345678;
  j.r(6) = 0x8000;
  j.env.ram[0x8004] = 0x99;
  j.env.budget = 4;
  j.jit->Run();
  // The highest set bit of r1 is bit 20, which leaves 31 - 20 = 11 leading zeros.
  EXPECT_EQ(j.r(0), 11u);
  EXPECT_EQ(j.r(2), 0x78u);
  EXPECT_EQ(j.r(5), 0x99u);
  EXPECT_TRUE(j.env.exceptions.empty());
}

TEST(DynarmicFacts, BkptRaisesBreakpointAndTheUndefinedWordRaisesAtItsAddress) {
  Jit j("mov r0, #1\n .word 0xe7f000f0\n b .");
  j.jit->Run();
  ASSERT_EQ(j.env.exceptions.size(), 1u);
  EXPECT_EQ(j.env.exceptions[0], std::make_pair(kCode + 4, Exception::UndefinedInstruction));
  Jit k("bkpt #1\n b .");
  k.jit->Run();
  ASSERT_EQ(k.env.exceptions.size(), 1u);
  EXPECT_EQ(k.env.exceptions[0].second, Exception::Breakpoint);
}

TEST(DynarmicFactsDeathTest, ACoprocessorInstructionWithNoCoprocessorAbortsTheProcess) {
  // This style runs the test program afresh for the child process instead of continuing from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Jit j("mcr p15, 0, r0, c1, c0, 0\n b .");
        j.jit->Run();
      },
      "");
}

TEST(DynarmicFacts, UnalignedLoadsAreArmv6UnlessDetectionSendsThemToTheCallbacks) {
  Jit j("ldr r0, [r1]\n b .");
  j.r(1) = 0x8001;
  for (int i = 0; i < 8; ++i) j.env.ram[0x8000 + i] = static_cast<uint8_t>(0x11 * (i + 1));
  j.jit->Run();
  // The bytes from 0x8001 are 22 33 44 55. An ARM7TDMI would load the aligned word 0x44332211 and
  // rotate it right by 8, giving 0x11443322.
  EXPECT_EQ(j.r(0), 0x55443322u) << "the four bytes from the address, not a rotated word";
  EXPECT_EQ(j.env.read32_addresses, std::vector<uint32_t>{0x8001});
}

TEST(DynarmicFacts, MemoryCallbacksSeeR15AsTheBlockStart) {
  Jit j("mov r0, #0\n mov r1, #0x80000\n ldr r2, [r1]\n b .");
  j.jit->Run();
  // The load is at kCode + 8 but R15 still holds the start of the block, so a callback cannot
  // learn from it which instruction is accessing memory.
  EXPECT_EQ(j.env.device_r15, std::vector<uint32_t>{kCode});
}

TEST(DynarmicFacts, HaltExecutionFromACallbackReturnsAtTheEndOfTheBlock) {
  Jit j("mov r1, #0x80000\n ldr r2, [r1]\n add r3, r3, #1\n b 1f\n 1: add r4, r4, #1\n b .");
  j.env.halt_on_device = true;
  j.jit->Run();
  // The halt is requested by the LDR at offset 4, yet the ADD at 8 and the branch at 12 still
  // complete.
  EXPECT_EQ(j.r(15), kCode + 16) << "after the block's branch";
  EXPECT_EQ(j.r(3), 1u);
  EXPECT_EQ(j.r(4), 0u);
  j.env.halt_on_device = false;
  j.jit->Run();
  EXPECT_EQ(j.r(3), 1u) << "nothing repeated";
  EXPECT_EQ(j.r(4), 1u);
}

TEST(DynarmicFacts, MemoryAbortRestartsTheAccessWithoutTheBlocksTicksButAfterItsWriteback) {
  Jit j("mov r0, #1\n mov r1, #0x80000\n ldr r2, [r1], #4\n b .", false, true);
  j.env.halt_on_device = true;
  j.env.device_halt = HaltReason::MemoryAbort;
  j.jit->Run();
  EXPECT_EQ(j.r(15), kCode + 8) << "stopped at the accessing instruction";
  EXPECT_EQ(j.env.ticks, 0u) << "the two instructions before it are not counted";
  // Running again from this state would read 0x80004 and not 0x80000, so whoever restarts the
  // access has to put the base back first.
  EXPECT_EQ(j.r(1), 0x80004u) << "the base was written back before the access";
  EXPECT_EQ(j.r(2), 0u);
}

TEST(DynarmicFacts, SelfModifyingCodeIsNotDetected) {
  Jit j("mov r0, #1\n b .");
  j.env.budget = 4;
  j.jit->Run();
  EXPECT_EQ(j.r(0), 1u);
  const uint32_t mov_r0_2 = 0xe3a00002;
  // Writes straight into the array, and the JIT gets no notice of it; only the
  // InvalidateCacheRange call below makes it translate the word again.
  std::memcpy(&j.env.ram[kCode], &mov_r0_2, 4);
  j.r(15) = kCode;
  j.env.budget = 4;
  j.jit->Run();
  EXPECT_EQ(j.r(0), 1u) << "the old translation ran";
  j.jit->InvalidateCacheRange(kCode, 4);
  j.r(15) = kCode;
  j.env.budget = 4;
  j.jit->Run();
  EXPECT_EQ(j.r(0), 2u);
}

TEST(DynarmicFacts, ABlockWhoseConditionFailsCostsOneTickPerInstruction) {
  Jit j("mov r1, #0\n movne r0, #1\n b .");
  j.jit->SetCpsr(0x400001d3);  // Z set
  j.env.ticks_per_instruction = 5;
  // Exactly what the two instructions cost, so the run stops before the final branch. If the
  // failed MOVNE were charged 5, the total would be 10.
  j.env.budget = 6;
  j.jit->Run();
  EXPECT_EQ(j.env.ticks, 6u) << "5 for the MOV, 1 (not 5) for the MOVNE";
  EXPECT_EQ(j.r(15), kCode + 8);
}

TEST(DynarmicFacts, StepRunsOneInstructionAndTicksAreAskedOncePerTranslation) {
  Jit j("1: add r0, r0, #1\n add r1, r1, #1\n b 1b");
  j.jit->Step();
  EXPECT_EQ(j.r(0), 1u);
  EXPECT_EQ(j.r(1), 0u);
  EXPECT_EQ(j.r(15), kCode + 4);
  j.r(15) = kCode;
  j.env.budget = 3000;
  const int asked = j.env.ticks_asked;
  j.jit->Run();
  // 3000 ticks at one per instruction make about 1000 rounds of three; the bound leaves some
  // slack.
  EXPECT_GE(j.r(0), 900u);
  // At most one request for each of the three instructions, however many rounds ran.
  EXPECT_LE(j.env.ticks_asked - asked, 3) << "the loop was translated once";
}

}  // namespace
}  // namespace s3cev40
