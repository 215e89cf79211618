// The run loop on a board whose CPU is a fake: every instruction one cycle, the PC walking a
// loop of nops, so that slices, stops and the holder's work are seen cycle for cycle.
#include "machine/runner.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace s3cev40 {
namespace {

// The loop holds 0x400 / 4 = 256 instructions, so at one cycle each the PC comes back to any
// address in it every 256 cycles.
constexpr uint32_t kLoop = 0x0c100000, kLoopBytes = 0x400;

class FakeCpu final : public CpuEngine {
 public:
  CpuEngineKind kind() const override { return CpuEngineKind::kDynarmic; }
  const char* name() const override { return "fake"; }
  void map_memory(uint32_t, uint32_t, uint8_t*, bool) override {}
  void map_flash(uint32_t, uint32_t, const uint8_t*) override {}
  void set_flash_reads_direct(bool) override {}
  void invalidate(uint32_t, uint32_t) override {}
  // Only the PC has state here: every other register reads as 0 and drops what is written to it.
  uint32_t reg(unsigned n) const override { return n == 15 ? pc_ : 0; }
  void set_reg(unsigned n, uint32_t value) override {
    if (n == 15) pc_ = value;
  }
  uint32_t cpsr() const override { return 0xd3; }  // supervisor, IRQ and FIQ masked
  void set_cpsr(uint32_t) override {}
  uint32_t spsr(CpuMode) const override { return 0; }
  void set_spsr(CpuMode, uint32_t) override {}
  uint32_t banked_reg(CpuMode, unsigned n) const override { return reg(n); }
  void set_banked_reg(CpuMode, unsigned, uint32_t) override {}

  // The budget is tested before anything executes, so a budget of 0 runs nothing. A breakpoint
  // counts only once an instruction has run: a run resumed at a breakpoint first steps off it,
  // where otherwise it would stop there again with 0 cycles and make no headway. The stop comes
  // before the instruction at the breakpoint executes.
  CpuRun run(uint64_t budget) override {
    ++runs_;
    for (uint64_t ran = 0;; ++ran) {
      if (ran >= budget) return {CpuStop::kBudget, ran};
      if (ran > 0 && breakpoints().contains(pc_)) return {CpuStop::kBreakpoint, ran};
      execute();
    }
  }
  CpuRun step() override {
    execute();
    return {CpuStop::kBudget, 1};
  }
  void request_stop() override {}
  uint64_t cycles() const override { return cycles_; }
  // One counter serves for both, as an instruction takes one cycle; add_cycles therefore raises
  // this figure too.
  uint64_t instructions() const override { return cycles_; }
  void set_memory_timing(const MemoryTiming*) override {}
  void add_cycles(uint64_t n) override { cycles_ += n; }
  void add_instructions(uint64_t) override {}
  uint32_t access_pc() const override { return pc_; }
  void set_interrupt_lines(bool, bool) override {}
  void enter_exception(CpuException) override {}

  unsigned runs() const { return runs_; }

 private:
  void breakpoint_changed(uint32_t) override {}
  void watchpoint_changed(const Watchpoint&, bool) override {}
  void execute() {
    ++cycles_;
    // Wraps at the loop's end: from kLoop + 0x3fc the offset becomes 0x400 % 0x400 = 0, which is
    // kLoop again.
    pc_ = kLoop + (pc_ + 4 - kLoop) % kLoopBytes;
  }

  uint32_t pc_ = kLoop;
  uint64_t cycles_ = 0;
  unsigned runs_ = 0;
};

// A holder that hands out planned work, one piece per call, and holds the board after a
// breakpoint or a step, as a debugger does.
class PlannedHolder final : public Holder {
 public:
  explicit PlannedHolder(std::deque<Work> plan) : plan_(std::move(plan)) {}

  // The plan comes first; give_up is asked only when the plan is empty and the board is held.
  // Ending this way leaves held_ set, while any other answer releases the board. With no plan left
  // and no giving up, the board simply runs.
  Work next_work(const std::function<bool()>& give_up) override {
    if (plan_.empty() && held_ && give_up && give_up()) return Work::kEnd;
    held_ = false;
    if (plan_.empty()) return Work::kRun;
    const Work work = plan_.front();
    plan_.pop_front();
    return work;
  }
  void work_done(const RunResult& result, Work work) override {
    done_.push_back(result);
    // A step holds the board whatever its stop reason, since the fake reports a plain step as
    // kBudget.
    held_ = result.reason == StopReason::kBreakpoint || work == Work::kStep;
  }
  bool held() override { return held_; }
  void run_ended() override { ended_ = true; }

  std::deque<Work> plan_;
  std::vector<RunResult> done_;
  bool held_ = false;
  bool ended_ = false;
};

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest()
      : board_(BoardOptions{.idle_skip = false, .make_engine = [this](CpuBus&) {
                              auto cpu = std::make_unique<FakeCpu>();
                              cpu_ = cpu.get();
                              return cpu;
                            }}) {}

  uint64_t ms_ps(uint64_t ms) const { return Duration::ms(ms).in_ps(); }
  uint64_t now_ps() { return board_.clock().picoseconds(); }

  // Declared before board_ so that its initializer runs first; in the other order, nullptr would
  // overwrite a pointer stored by the factory during board_'s construction.
  FakeCpu* cpu_ = nullptr;
  Board board_;
};

// The 50 ms split into 20 + 20 + 10: the last slice is cut short to end exactly at the limit.
TEST_F(RunnerTest, ARunGoesInSlicesToItsEndAndTheHookSeesEachOne) {
  std::vector<uint64_t> ends;
  Runner runner(board_, nullptr, {.after_slice = [&] { ends.push_back(now_ps()); }});
  const RunResult r = runner.run_until_ps(ms_ps(50));
  EXPECT_EQ(r.reason, StopReason::kTimeLimit);
  EXPECT_EQ(ends, (std::vector<uint64_t>{ms_ps(20), ms_ps(40), ms_ps(50)}));
  // Reached already: nothing more runs.
  runner.run_until_ps(ms_ps(50));
  EXPECT_EQ(ends.size(), 3u);
}

// The hook turns true once the second slice is counted, so the run ends at 2 * 20 = 40 ms, far
// short of its 1000 ms.
TEST_F(RunnerTest, TheStopHookEndsTheRunAfterTheSliceInWhichItTurned) {
  int slices = 0;
  Runner runner(board_, nullptr,
                {.after_slice = [&] { ++slices; }, .stop = [&] { return slices == 2; }});
  runner.run_until_ps(ms_ps(1000));
  EXPECT_EQ(now_ps(), ms_ps(40));
}

TEST_F(RunnerTest, ABreakpointEndsNoRunThatTheHolderLetsGoOn) {
  board_.cpu().add_breakpoint(kLoop + 0x40, BreakpointKind::kSoftware);
  PlannedHolder holder({});  // holds at each breakpoint and lets the board run on at once
  Runner runner(board_, &holder);
  runner.run_until_ps(ms_ps(30));
  EXPECT_EQ(now_ps(), ms_ps(30));
  ASSERT_GE(holder.done_.size(), 2u);
  EXPECT_EQ(holder.done_[0].reason, StopReason::kBreakpoint);
  EXPECT_EQ(holder.done_[0].pc, kLoop + 0x40);
  // From kLoop, 0x40 / 4 = 16 one-cycle instructions lead to the breakpoint.
  EXPECT_EQ(holder.done_[0].cycle, 0x40u / 4);
  runner.end();
  EXPECT_TRUE(holder.ended_);
}

TEST_F(RunnerTest, TheHoldersStepRunsOneInstructionAndItsEndEndsTheRun) {
  board_.cpu().add_breakpoint(kLoop + 0x10, BreakpointKind::kSoftware);
  using Work = Holder::Work;
  PlannedHolder holder({Work::kRun, Work::kStep, Work::kStep, Work::kEnd});
  // give_up refuses here, so the run can end early only through the planned kEnd. That piece is
  // never reported to work_done, which leaves three results for four pieces of work.
  Runner runner(board_, &holder, {.give_up = [] { return false; }});
  runner.run_until_ps(ms_ps(1000));
  EXPECT_TRUE(runner.ended_by_holder());
  ASSERT_EQ(holder.done_.size(), 3u);
  EXPECT_EQ(holder.done_[0].pc, kLoop + 0x10);  // the breakpoint, before its instruction
  EXPECT_EQ(holder.done_[1].pc, kLoop + 0x14);
  EXPECT_EQ(holder.done_[2].pc, kLoop + 0x18);
  EXPECT_EQ(board_.clock().now(), 6u);  // four to the breakpoint, one per step
}

TEST_F(RunnerTest, ASliceDoesOnePieceOfWorkAndNothingWhileTheHolderHoldsTheBoard) {
  PlannedHolder holder({});
  Runner runner(board_, &holder);
  runner.slice(Duration::ms(5));
  EXPECT_EQ(now_ps(), ms_ps(5));
  // Held by hand with an empty plan: next_work now consults give_up and answers kEnd, where the
  // first slice got kRun.
  holder.held_ = true;
  runner.slice(Duration::ms(5));  // given up at once: nothing runs
  EXPECT_EQ(now_ps(), ms_ps(5));
  EXPECT_TRUE(runner.ended_by_holder());
}

}  // namespace
}  // namespace s3cev40
