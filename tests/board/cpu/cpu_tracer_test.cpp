// The tracer both engines call before each instruction: every executed instruction in order,
// with the cycle count it starts at, up to where the run stops.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_probe.h"

namespace s3cev40 {
namespace {

struct Recorder : CpuTracer {
  struct Step {
    uint32_t pc;
    uint64_t cycles;
  };
  std::vector<Step> steps;
  void instruction(uint32_t pc, uint64_t cycles) override { steps.push_back({pc, cycles}); }
  std::vector<uint32_t> pcs() const {
    std::vector<uint32_t> out;
    for (const Step& s : steps) out.push_back(s.pc - kProbe);
    return out;
  }
};

class CpuTracerTest : public ::testing::TestWithParam<CpuEngineKind> {
 protected:
  Probe p{GetParam()};
  Recorder recorder;
};

constexpr const char* kCallsInALoop = R"(
    mov r0, #2
    b 1f
2:  add r1, r1, #1
    mov pc, lr
1:  bl 2b
    subs r0, r0, #1
    bne 1b
    mul r3, r1, r1
    b .
  )";

TEST_P(CpuTracerTest, SeesEachInstructionInOrderWithTheCycleItStartsAt) {
  p.load(kCallsInALoop, kSvc | 0xc0);
  p.cpu.set_tracer(&recorder);
  p.run();
  ASSERT_TRUE(p.at_end());
  const std::vector<uint32_t> expected{0x00, 0x04, 0x10, 0x08, 0x0c, 0x14, 0x18,
                                       0x10, 0x08, 0x0c, 0x14, 0x18, 0x1c};
  EXPECT_EQ(recorder.pcs(), expected);
  ASSERT_EQ(recorder.steps.size(), expected.size());
  EXPECT_EQ(recorder.steps.front().cycles, 0u);
  for (size_t i = 1; i < recorder.steps.size(); ++i)
    EXPECT_GT(recorder.steps[i].cycles, recorder.steps[i - 1].cycles) << i;
  EXPECT_LT(recorder.steps.back().cycles, p.cpu.cycles());
  // The branches cost 3 cycles each (2S + 1N), the data processing one.
  EXPECT_EQ(recorder.steps[2].cycles - recorder.steps[1].cycles, 3u);  // b
  EXPECT_EQ(recorder.steps[1].cycles - recorder.steps[0].cycles, 1u);  // mov
}

// With the tracer gone, the engine runs as before: the same registers and cycles as a run
// that never had one.
TEST_P(CpuTracerTest, OffAgainTheRunIsTheSame) {
  Probe plain{GetParam()};
  plain.load(kCallsInALoop, kSvc | 0xc0);
  plain.run();
  p.load(kCallsInALoop, kSvc | 0xc0);
  p.cpu.set_tracer(&recorder);
  p.cpu.set_tracer(nullptr);
  p.run();
  EXPECT_TRUE(recorder.steps.empty());
  EXPECT_EQ(p.cpu.cycles(), plain.cpu.cycles());
  EXPECT_EQ(p.cpu.reg(1), plain.cpu.reg(1));
}

// A traced run ends at a breakpoint as an untraced one does, the instruction there unseen.
TEST_P(CpuTracerTest, StopsAtABreakpointBeforeTellingOfIt) {
  p.load(kCallsInALoop, kSvc | 0xc0);
  p.cpu.set_tracer(&recorder);
  p.cpu.add_breakpoint(kProbe + 0x0c);
  EXPECT_EQ(p.cpu.run(200'000).reason, CpuStop::kBreakpoint);
  EXPECT_EQ(p.cpu.reg(15), kProbe + 0x0c);
  EXPECT_EQ(recorder.pcs(), (std::vector<uint32_t>{0x00, 0x04, 0x10, 0x08}));
}

INSTANTIATE_TEST_SUITE_P(Engines, CpuTracerTest,
                         ::testing::Values(CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn),
                         engine_name);

}  // namespace
}  // namespace s3cev40
