// The debugger's hold on the board: the stops its breakpoints and watchpoints (the CPU
// engine's, counted per kind, so the board's own traps may share an address) end a run
// with, and single steps.
#include <utility>

#include "machine/board.h"

namespace s3cev40 {

// The engine run ended at a debugger's breakpoint or watchpoint: the board's run ends there.
bool Board::debugger_stop(const CpuRun& run) {
  const uint32_t pc = cpu_->reg(15);
  if (run.reason == CpuStop::kWatchpoint) {
    debugger_stop_ = RunResult{StopReason::kWatchpoint, clock_.now(),   pc, {},
                               run.watch_address,       run.watch_write};
    return true;
  }
  if (run.reason == CpuStop::kBreakpoint && cpu_->breakpoints().debugger_at(pc)) {
    debugger_stop_ = RunResult{StopReason::kBreakpoint, clock_.now(), pc, {}};
    return true;
  }
  return false;
}

RunResult Board::step() {
  if (halted_) return halt_result();
  run_events();  // what is due now happens first, and the interrupt lines follow it
  stop_requested_ = false;
  engine_mark_ = cpu_->cycles();
  run_end_ = clock_.now() + 1;  // the step's instruction, whatever it costs
  const CpuRun run = cpu_->step();
  sync_clock();
  run_end_ = kNever;
  spin_skip_ = false;  // a step executes the `b .`; no jump to the next event
  if (halted_) {
    cpu_->set_reg(15, halt_pc_);
    return halt_result();
  }
  const uint32_t pc = cpu_->reg(15);
  if (on_special_address(pc) && halted_)  // main returned, the reset vector
    return halt_result();
  if (run.reason == CpuStop::kWatchpoint)
    return {StopReason::kWatchpoint, clock_.now(), pc, {}, run.watch_address, run.watch_write};
  return {StopReason::kTimeLimit, clock_.now(), pc, {}};
}

}  // namespace s3cev40
