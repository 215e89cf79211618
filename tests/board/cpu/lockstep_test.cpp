// The differential harness: generated ARMv4T instruction streams and the probes' programs run
// on the Unicorn reference and on the Dynarmic engine in lockstep, and agree instruction by
// instruction; and where the two differ by design, the harness says where.
#include "support/lockstep.h"

#include <gtest/gtest.h>

#include "arm_stream.h"
#include "cpu_probe.h"
#include "io/elf.h"
#include "thumb_stream.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kData = BareCpu::kRam + 0x40000, kDataSize = 0x10000;

struct Pair {
  BareCpu reference{CpuEngineKind::kUnicorn};
  BareCpu subject{CpuEngineKind::kDynarmic};
  Lockstep harness{reference.cpu(),
                   subject.cpu(),
                   {{BareCpu::kRam, 0x40000, reference.ram(), subject.ram()},
                    {kData, kDataSize, reference.ram() + 0x40000, subject.ram() + 0x40000}}};

  void load(const std::vector<uint32_t>& code, const uint32_t* registers, uint32_t cpsr) {
    for (BareCpu* m : {&reference, &subject}) {
      m->load_words(BareCpu::kRam, code);
      m->cpu().set_cpsr(cpsr);
      for (unsigned n = 0; n < 15; ++n) m->cpu().set_reg(n, registers[n]);
      m->cpu().set_reg(15, BareCpu::kRam);
    }
  }
};

void expect_agreement(bool thumb) {
  uint64_t compared = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const ArmStream s = thumb ? make_thumb_stream(seed, 400, kData, kDataSize)
                              : make_arm_stream(seed, 400, BareCpu::kRam, kData, kDataSize);
    Pair pair;
    pair.load(s.code, s.registers, s.cpsr);
    for (BareCpu* m : {&pair.reference, &pair.subject}) m->load(kData, s.data);
    const uint32_t end = BareCpu::kRam + s.end_offset;
    const LockstepReport r =
        pair.harness.run_steps(10'000, [&] { return pair.reference.cpu().reg(15) == end; });
    ASSERT_FALSE(r.divergence) << "seed " << seed << ": after instruction "
                               << r.divergence->instruction << " at 0x" << std::hex
                               << r.divergence->pc << " (0x" << r.divergence->word
                               << "): " << r.divergence->what;
    EXPECT_EQ(pair.subject.cpu().reg(15), end) << "seed " << seed;
    EXPECT_TRUE(pair.subject.exceptions().empty())
        << "seed " << seed << ": the stream took an exception at 0x" << std::hex
        << pair.subject.exceptions()[0].address;
    compared += r.compared;
  }
  EXPECT_GT(compared, 40u * 300);
}

TEST(Lockstep, GeneratedArmStreamsAgreeInstructionByInstruction) { expect_agreement(false); }

TEST(Lockstep, GeneratedThumbStreamsAgreeInstructionByInstruction) { expect_agreement(true); }

TEST(Lockstep, PerBlockModeComparesAtSyncPoints) {
  const ArmStream s = make_arm_stream(7, 2000, BareCpu::kRam, kData, kDataSize, false);
  Pair pair;
  std::vector<uint32_t> code = s.code;
  code.back() = 0xea000000u | ((-static_cast<int32_t>(code.size()) - 1) & 0xffffff);  // loop
  pair.load(code, s.registers, s.cpsr);
  for (BareCpu* m : {&pair.reference, &pair.subject}) m->load(kData, s.data);
  const LockstepReport r = pair.harness.run_blocks(200'000, 5'000);
  EXPECT_FALSE(r.divergence) << r.divergence->what;
  EXPECT_GE(r.compared, 100'000u);
}

TEST(Lockstep, NamesTheFirstInstructionWhereTheEnginesDiffer) {
  // str pc: pc+8 on the ARM926, pc+12 on the ARM7TDMI.
  const std::vector<uint32_t> code = {0xe3a00001, 0xe581f000, 0xe3a00002, 0xeafffffe};
  uint32_t registers[16] = {};
  registers[1] = kData;
  Pair pair;
  pair.load(code, registers, 0x10);
  const LockstepReport r = pair.harness.run_steps(10);
  ASSERT_TRUE(r.divergence);
  EXPECT_EQ(r.divergence->instruction, 2u);
  EXPECT_EQ(r.divergence->pc, BareCpu::kRam + 4);
  EXPECT_EQ(r.divergence->word, 0xe581f000u);
  EXPECT_NE(r.divergence->what.find("memory at 0x0c040000"), std::string::npos)
      << r.divergence->what;
  EXPECT_TRUE(armv5_differences(0xe581f000));
}

// The ARM7TDMI's own answers, where the reference (an ARMv5 core) answers otherwise: each is
// named as a difference by design, and passed when masking.
TEST(Lockstep, DifferencesByDesignAreNamedOrPassed) {
  const std::vector<uint32_t> code = {
      0xe1d100b1,  // ldrh r0, [r1, #1]: odd
      0xe1d100f3,  // ldrsh r0, [r1, #3]: odd
      0xe8920018,  // ldmia r2, {r3, r4}: bits 1..0 of r2 set
      0xe5925000,  // ldr r5, [r2]: unaligned
      0xe08f6217,  // add r6, pc, r7, lsl r2: a register-specified shift reading pc
      0xe8a20006,  // stmia r2!, {r1, r2}: the moved base stored
      0xe1d100b2,  // ldrh r0, [r1, #2]: even, the same on both
      0xeafffffe,
  };
  uint32_t registers[16] = {};
  registers[1] = kData;
  registers[2] = kData + 6;
  for (bool masking : {false, true}) {
    Pair pair;
    pair.harness.set_masking(masking);
    pair.load(code, registers, 0x10);
    for (BareCpu* m : {&pair.reference, &pair.subject})
      m->load_words(kData, {0x44332211, 0x88776655, 0xccbbaa99, 0x00ffee});
    const LockstepReport r = pair.harness.run_steps(7);
    if (!masking) {
      ASSERT_TRUE(r.divergence);
      EXPECT_EQ(r.divergence->pc, BareCpu::kRam);
      EXPECT_NE(r.divergence->what.find("r0 0x00003322 (reference) 0x11000022 (by design: a "
                                        "halfword load from an odd address"),
                std::string::npos)
          << r.divergence->what;
      continue;
    }
    EXPECT_FALSE(r.divergence) << r.divergence->what;
    EXPECT_EQ(r.masked, 6u);
    EXPECT_EQ(r.compared, 7u);
    EXPECT_EQ(pair.reference.cpu().reg(0), 0x4433u) << "the last load agreed";
    EXPECT_EQ(pair.reference.cpu().reg(6), pair.subject.cpu().reg(6));
  }
}

TEST(Lockstep, PerBlockModeReplaysToNameTheInstruction) {
  // 300 plain instructions, then a `str pc` (which differs by design), in chunks of 100 cycles.
  std::vector<uint32_t> code(300, 0xe2811001);  // add r1, r1, #1
  code.push_back(0xe584f000);                   // str pc, [r4]
  code.push_back(0xeafffffe);                   // b .
  uint32_t registers[16] = {};
  registers[4] = kData;
  Pair pair;
  pair.load(code, registers, 0x10);
  const LockstepReport r = pair.harness.run_blocks(10'000, 100);
  ASSERT_TRUE(r.divergence);
  EXPECT_EQ(r.divergence->pc, BareCpu::kRam + 4 * 300) << r.divergence->what;
  EXPECT_EQ(r.divergence->word, 0xe584f000u);
  EXPECT_EQ(r.divergence->instruction, 301u);
  EXPECT_EQ(pair.subject.cpu().reg(1), 300u) << "replayed from the last agreement";
}

TEST(Lockstep, TheBenchmarksKernelsAgreeBlockByBlock) {
  const ElfImage image = ElfImage::load(KERNELS_ELF);
  struct Call {
    const char* symbol;
    std::vector<uint32_t> args;
  };
  const Call calls[] = {
      {"kernel_memory", {2, kData}}, {"kernel_branch", {20}}, {"kernel_registers", {20000}}};
  for (const Call& c : calls) {
    Pair pair;
    uint32_t registers[16] = {};
    for (size_t i = 0; i < c.args.size(); ++i) registers[i] = c.args[i];
    registers[13] = BareCpu::kRam + 0x3f000;  // the stack, in a compared region
    registers[14] = 0x100;                    // ROM: a branch to itself
    for (BareCpu* m : {&pair.reference, &pair.subject}) {
      for (const ElfSegment& s : image.segments()) m->load(s.address, s.data);
      m->write32(0x100, 0xeafffffe);
    }
    pair.load({}, registers, 0xd3);
    for (BareCpu* m : {&pair.reference, &pair.subject})
      m->cpu().set_reg(15, image.find(c.symbol)->address);
    const LockstepReport r = pair.harness.run_blocks(4'000'000, 20'000);
    EXPECT_FALSE(r.divergence) << c.symbol << ": " << r.divergence->what;
    EXPECT_EQ(pair.reference.cpu().reg(15), 0x100u) << c.symbol << " returned";
  }
}

TEST(Lockstep, MasksOnlyTheCarryAfterAMultiplyWithS) {
  EXPECT_EQ(armv5_cpsr_differences(0xe0110392, false), 1u << 29);  // muls r1, r2, r3
  EXPECT_EQ(armv5_cpsr_differences(0xe0010392, false), 0u);        // mul
  EXPECT_EQ(armv5_cpsr_differences(0xe0910002, false), 0u);        // adds
  EXPECT_EQ(armv5_cpsr_differences(0x4351, true), 1u << 29);       // muls in Thumb
}

}  // namespace
}  // namespace s3cev40
