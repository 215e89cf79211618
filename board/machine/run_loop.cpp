// The board's run loop: the CPU engine runs to the next scheduled event (or the end of the
// run), the clock follows it, the due events run, the interrupt lines are set again; between
// runs, idle skipping jumps the clock over waits.
#include <algorithm>
#include <cstring>
#include <utility>

#include "machine/board.h"
#include "machine/boot_monitor.h"
#include "machine/idle/poll_loop.h"

namespace s3cev40 {

namespace {

// The longest engine run when nothing is scheduled and the run has no end: bounds what a
// spin the board cannot see would cost (the engine reports spins, so only code that loops
// without a `b .` runs this long between looks).
constexpr uint64_t kLongestRun = uint64_t{1} << 26;
// The first run after each event is this short, so that a wait on memory that starts right
// away is found before it has run to the next event (see watch_memory_wait).
constexpr uint64_t kProbeRun = 512;

}  // namespace

RunResult Board::run_until(uint64_t limit) {
  held_wait_.reset();  // the host may have changed memory since the last run
  budget_end_ = limit;
  idle_skip_.set_limit(limit);
  for (;;) {
    if (halted_) return halt_result();
    if (!reset_reason_.empty()) do_reset(std::exchange(reset_reason_, {}));
    if (idle_) wait_while_idle();
    if (halted_) continue;
    if (clock_.now() >= budget_end_ || host_stopped())
      return {StopReason::kTimeLimit, clock_.now(), cpu_->reg(15), {}};
    if (idle_) continue;
    run_events();
    if (idle_ || halted_ || !reset_reason_.empty()) continue;
    if (!run_cpu()) return {StopReason::kCallReturned, clock_.now(), cpu_->reg(15), {}};
    if (debugger_stop_) return *std::exchange(debugger_stop_, std::nullopt);
  }
}

RunResult Board::run_until_ps(uint64_t end_ps) {
  for (;;) {
    // The end cycle is computed at the current MCLK; a faster MCLK ends the slice early.
    const RunResult r = run_until(clock_.cycle_at_picoseconds(end_ps));
    if (r.reason != StopReason::kTimeLimit || clock_.picoseconds() >= end_ps || host_stopped())
      return r;
  }
}

void Board::run_events() {
  if (clock_.now() >= scheduler_.next_due()) {
    scheduler_.run_due();
    probe_ = true;
  }
  update_interrupt_lines();
}

void Board::update_interrupt_lines() {
  const InterruptController& ic = chip_->interrupts();
  cpu_->set_interrupt_lines(ic.irq_asserted(), ic.fiq_asserted());
}

uint64_t Board::slice_budget() const {
  const uint64_t end = std::min(scheduler_.next_due(), budget_end_);
  uint64_t budget = end == kNever ? kLongestRun : end - clock_.now();
  if (probe_ && idle_skip_.enabled()) budget = std::min(budget, kProbeRun);
  return std::max<uint64_t>(budget, 1);
}

// One engine run; false when a host call returned.
bool Board::run_cpu() {
  if (pass_held_wait()) return true;
  stop_requested_ = false;
  stop_reason_ = StopReason::kTimeLimit;
  const uint64_t budget = slice_budget();
  probe_ = false;
  engine_mark_ = cpu_->cycles();
  run_end_ = clock_.now() + budget;
  const CpuRun run = cpu_->run(budget);
  sync_clock();
  run_end_ = kNever;
  after_run(run);
  return !(stop_requested_ && stop_reason_ == StopReason::kCallReturned);
}

void Board::after_run(const CpuRun& run) {
  if (halted_) {
    cpu_->set_reg(15, halt_pc_);
    return;
  }
  const uint32_t pc = cpu_->reg(15);
  // A run may also end by its budget just as the CPU reaches a trap: the next run would
  // step over the trap's breakpoint.
  if (on_special_address(pc)) return;
  if (spin_skip_) {
    spin_skip_ = false;
    idle_skip_.skip_to_next_event();
  }
  if (idle_skip_.jump_pending()) confirm_idle_jump();
  if (debugger_stop(run)) return;
  if (!idle_skip_.enabled()) return;
  MemoryWait* wait = run.reason == CpuStop::kBreakpoint ? memory_wait_at(pc) : nullptr;
  if (wait)
    on_memory_wait_stop(*wait);
  else if (run.reason == CpuStop::kBudget)
    watch_memory_wait();
}

bool Board::on_special_address(uint32_t address) {
  if (!monitor_traps_) return false;
  if (address == kCallReturn && in_call_) {
    stop_cpu(StopReason::kCallReturned);
    return true;
  }
  if (address == kRomBase) {
    halt(address, "jumped to the reset vector");
    return true;
  }
  if (address == kMainReturn) {
    halt(address, "main returned " + std::to_string(cpu_->reg(0)));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- idle skipping

// A polling loop asked for a jump during the run, which ended at once: the jump is made
// where the run stopped, if the registers there were seen before (see IdleSkip).
void Board::confirm_idle_jump() {
  const uint64_t place = uint64_t{cpu_->reg(14)} << 32 | cpu_->reg(15);
  // Equal digests at one place of a loop mean the loop changed no register in between.
  idle_skip_.confirm_jump(place, cpu_->register_digest());
}

// A wait on memory is a loop of one block in RAM that only loads and compares (poll_loop.h):
// once it has gone round once, nothing it sees can change before the next event (only an
// interrupt handler or a DMA transfer writes what it reads), so the clock may jump there.
// A run that ends in such a loop makes its start a breakpoint; two stops there in a row,
// exactly one pass apart with no exception and no device access between, prove the wait.
void Board::watch_memory_wait() {
  const uint32_t pc = cpu_->reg(15);
  if (cpu_->thumb() || !in_ram(pc)) return;
  // The loop's back-branch is the first branch at or after the PC.
  constexpr uint32_t kLongestLoop = 64;
  for (uint32_t n = 0; n < kLongestLoop && in_ram(pc + 4 * n); ++n) {
    uint32_t word;
    std::memcpy(&word, &ram_[pc + 4 * n - kRamBase], 4);
    if ((word & 0x0e000000) != 0x0a000000) continue;
    const int32_t offset = static_cast<int32_t>(word << 8) >> 6;
    const uint32_t start = pc + 4 * n + 8 + static_cast<uint32_t>(offset);
    if (start > pc || !in_ram(start) || memory_wait_at(start)) return;
    const uint32_t count = (pc - start) / 4 + n + 1;
    const auto* words = reinterpret_cast<const uint32_t*>(&ram_[start - kRamBase]);
    if (!is_pure_poll_loop(words, count, start)) return;
    memory_waits_.push_back({start, std::vector<uint32_t>(words, words + count)});
    cpu_->add_breakpoint(start);
    return;
  }
}

Board::MemoryWait* Board::memory_wait_at(uint32_t address) {
  for (MemoryWait& wait : memory_waits_)
    if (wait.address == address) return &wait;
  return nullptr;
}

void Board::on_memory_wait_stop(MemoryWait& wait) {
  const uint32_t address = wait.address;
  const std::vector<uint32_t>& words = wait.words;
  const WaitStop now{address, cpu_->instructions(), exceptions_, device_accesses_, cpu_->cycles()};
  const std::optional<WaitStop> last = std::exchange(last_wait_stop_, now);
  if (std::memcmp(words.data(), &ram_[address - kRamBase], 4 * words.size()) != 0) {
    cpu_->remove_breakpoint(address);  // the code changed
    std::erase_if(memory_waits_, [address](const MemoryWait& w) { return w.address == address; });
    return;
  }
  if (!last || last->address != address || last->exceptions != now.exceptions ||
      last->device_accesses != now.device_accesses ||
      now.instructions - last->instructions != words.size())
    return;
  skip_memory_wait_passes(now.cycles - last->cycles, words.size());
  held_wait_ = HeldWait{address, words.size(), now.cycles - last->cycles, dma_memory_writes()};
}

// After a wait on memory was skipped, the CPU would go round it once from its start and skip
// again, unless what the events did reaches it: an interrupt request, a DMA write to memory
// (what it reads), a debugger's breakpoint or watchpoint. Otherwise that pass is counted, not
// run, and the clock jumps by whole passes as it would have. The passes up to an event closer
// than that the CPU runs itself, so that it meets the event where it would have; the wait
// stays held for the event's end, when the CPU is back at its start.
bool Board::pass_held_wait() {
  if (!held_wait_) return false;
  const HeldWait wait = *std::exchange(held_wait_, std::nullopt);
  const InterruptController& ic = chip_->interrupts();
  if (cpu_->reg(15) != wait.address || ic.irq_asserted() || ic.fiq_asserted() ||
      dma_memory_writes() != wait.dma_writes || cpu_->breakpoints().has_debugger_points() ||
      !last_wait_stop_)
    return false;
  if (slice_budget() <= 2 * wait.cycles) {
    held_wait_ = wait;
    return false;
  }
  probe_ = false;
  skip_memory_wait_passes(wait.cycles, wait.instructions);
  last_wait_stop_->instructions = cpu_->instructions();
  last_wait_stop_->cycles = cpu_->cycles();
  held_wait_ = wait;
  ++passes_counted_;
  return true;
}

// The passes skipped count as run: the instructions are those the CPU would have run.
void Board::skip_memory_wait_passes(uint64_t cycles, uint64_t instructions) {
  const uint64_t passes = idle_skip_.skip_whole_passes(cycles);
  cpu_->add_instructions(passes * instructions);
  passes_skipped_ += passes;
}

uint64_t Board::dma_memory_writes() {
  return chip_->bdma0().units_to_memory() + chip_->bdma1().units_to_memory();
}

// The CPU waits in idle mode: time passes event by event until an interrupt request wakes
// it, or the slice ends.
void Board::wait_while_idle() {
  const InterruptController& ic = chip_->interrupts();
  const auto woken = [&ic] { return ic.irq_asserted() || ic.fiq_asserted(); };
  if (!woken()) {
    if (clock_.now() >= budget_end_) return;
    if (!scheduler_.advance_to(budget_end_, woken)) {
      if (clock_.now() >= budget_end_) return;
      return halt(cpu_->reg(15), "idle with nothing to wake it");
    }
  }
  idle_ = false;
  probe_ = true;
}

void Board::stop_cpu(StopReason reason) {
  if (!stop_requested_ || reason != StopReason::kTimeLimit) stop_reason_ = reason;
  stop_requested_ = true;
  cpu_->request_stop();
}

}  // namespace s3cev40
