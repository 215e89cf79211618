// What the board answers the CPU engine: device accesses (with the clock brought up to the
// accessing instruction first), the open bus of the empty banks, refusals outside the banks
// (a data abort), the
// exceptions the CPU enters (forwarded through the monitor's pseudo-vector table, or the
// chip's vectors after a power-on from flash) and the spins on `b .`.
#include "cpu/armv4t.h"
#include "sim/hex.h"
#include "cpu/instruction_cost.h"
#include "machine/board.h"
#include "machine/boot_monitor.h"
#include "machine/flash_window.h"
#include "machine/power_on.h"
#include "soc/cache_memory.h"

namespace s3cev40 {

namespace {

bool within(uint32_t address, uint32_t base, uint32_t size) { return address - base < size; }

}  // namespace

void Board::sync_clock() {
  const uint64_t cycles = cpu_->cycles();
  clock_.advance(cycles - engine_mark_);
  engine_mark_ = cycles;
}

// The windows where something answers: the chip's registers, the board's two devices and the
// cache's LRU area. Everything else outside the engine's memory is a hole.
bool Board::device_window(uint32_t address, unsigned size) {
  const uint32_t last = address + size - 1;
  const auto in = [&](uint32_t base, uint32_t length) {
    return within(address, base, length) && within(last, base, length);
  };
  return in(kSfrBase, kSfrSize) || in(kSegsAddress, kBoardDevicePage) ||
         in(kKeypadAddress, kBoardDevicePage) ||
         in(kCacheMemoryBase + kCacheLruOffset, kCacheMemorySize - kCacheLruOffset);
}

void Board::before_device_access() {
  sync_clock();
  ++device_accesses_;
  idle_skip_.set_site(cpu_->access_pc());
  // Back in the mode an interrupt handler interrupted: the handler has returned to the loop.
  if (interrupted_mode_ && cpu_->mode() == static_cast<CpuMode>(*interrupted_mode_)) {
    interrupted_mode_.reset();
    idle_skip_.restore_polling();
  }
}

// The access may have posted an event before the run's end, changed an interrupt line, or
// made a polling loop ask for a jump: the run ends early, or the engine takes the interrupt.
void Board::after_device_access() {
  if (scheduler_.next_due() < run_end_ || idle_skip_.jump_pending())
    stop_cpu(StopReason::kTimeLimit);
  update_interrupt_lines();
}

bool Board::read(uint32_t address, unsigned size, uint32_t& value) {
  if (flash_boot_ && within(address, kRomBase, kFlashSize)) {
    sync_clock();
    value = flash_->read(address - kRomBase, size);
    return true;
  }
  if (!device_window(address, size)) {
    if (!answer_open_bus(address, false)) return false;
    value = open_bus_value(size);
    return true;
  }
  before_device_access();
  value = bus_.read(address, size);
  after_device_access();
  return true;
}

bool Board::write(uint32_t address, uint32_t value, unsigned size) {
  if (flash_boot_ && within(address, kRomBase, kFlashSize)) {
    sync_clock();
    flash_->write(address - kRomBase, value, size);
    if (scheduler_.next_due() < run_end_) stop_cpu(StopReason::kTimeLimit);
    return true;
  }
  if (!device_window(address, size)) return answer_open_bus(address, true);
  before_device_access();
  bus_.write(address, value, size);
  after_device_access();
  return true;
}

// Inside the banks the memory controller has no abort input: where nothing decodes, a store
// goes out and is lost, a load reads the floating bus. False: outside the banks, or strict.
bool Board::answer_open_bus(uint32_t address, bool write) {
  if (!in_banks(address) || options_.strict_bus) {
    refuse(address, write);
    return false;
  }
  if (open_bus_pages_.insert(address >> 12).second) {
    sync_clock();
    const uint32_t pc = cpu_->access_pc();
    log_.warn(std::string("nothing answers at ") + hex_word(address) + " (bank " +
              std::to_string(address / kBankSize) + "): the " + (write ? "store" : "load") +
              " by " + describe(pc) + " (pc " + hex_word(pc) + ") " +
              (write ? "is lost" : "reads 0xff per byte") +
              "; its 4 KB page is not logged again (--strict-bus makes it a data abort)");
  }
  return true;
}

void Board::refuse(uint32_t address, bool write) {
  sync_clock();
  refused_ = address;
  refused_write_ = write;
}

// ---------------------------------------------------------------- execution watcher

void Board::set_execution_watcher(ExecutionWatcher* watcher) {
  execution_watcher_ = watcher;
  cpu_->set_tracer(watcher ? this : nullptr);
}

// The board's cycle at the engine's count `engine_cycles`, within the current run.
uint64_t Board::cycle_of(uint64_t engine_cycles) const {
  return clock_.now() + (engine_cycles - engine_mark_);
}

void Board::instruction(uint32_t pc, uint64_t engine_cycles) {
  execution_watcher_->instruction(pc, cycle_of(engine_cycles));
}

// ---------------------------------------------------------------- exceptions

void Board::exception_entered(CpuException kind, uint32_t address) {
  sync_clock();
  ++exceptions_;
  log_abort(kind, address);
  const uint64_t entered = clock_.now();
  enter_handler(kind);
  if (execution_watcher_) tell_exception(kind, address, entered);
}

void Board::tell_exception(CpuException kind, uint32_t address, uint64_t cycle) {
  const bool thumb = cpu_->spsr(cpu_->mode()) & kPsrThumb;
  const bool past = kind == CpuException::kSwi || kind == CpuException::kUndefined;
  const uint32_t resume = (address + (past ? (thumb ? 2 : 4) : 0)) | (thumb ? 1 : 0);
  execution_watcher_->exception(kind, resume, cpu_->reg(15), cycle);
}

void Board::enter_handler(CpuException kind) {
  const bool interrupt = kind == CpuException::kIrq || kind == CpuException::kFiq;
  const std::optional<int> source = interrupt ? acknowledge_interrupt(kind) : std::nullopt;
  idle_skip_.note_exception();
  if (flash_boot_) {
    // No monitor: the chip's vector, which in vectored IRQ mode is the source's own.
    if (interrupt) {
      cpu_->set_reg(15, hardware_vector(kind, source));
      cpu_->add_cycles(vectored_branch_cycles());
    }
    return;
  }
  cpu_->add_cycles(monitor_forwarding_cycles(interrupt, exception_vector(kind).vector));
  forward_through_slot(pseudo_vector_slot(kind, source), cpu_->reg(14));
}

// The CPU takes an interrupt: the source whose own vector it goes through (an IRQ in vectored
// mode), none otherwise.
std::optional<int> Board::acknowledge_interrupt(CpuException kind) {
  note_interrupted();
  InterruptController& ic = chip_->interrupts();
  const std::optional<int> source =
      kind == CpuException::kIrq ? ic.acknowledge_irq() : std::nullopt;
  update_interrupt_lines();
  if (kind == CpuException::kFiq && fiq_listener_) fiq_listener_();
  return ic.vectored() ? source : std::nullopt;
}

void Board::log_abort(CpuException kind, uint32_t address) {
  if (kind == CpuException::kDataAbort) {
    if (refused_)
      log_.warn(std::string("data abort: ") + (refused_write_ ? "write to " : "read of ") +
                "unmapped address " + hex_word(*refused_) + " in " + describe(address));
    else
      log_.warn("data abort: write to ROM near " + describe(address));
  } else if (kind == CpuException::kPrefetchAbort) {
    log_.warn("prefetch abort at " + hex_word(address));
  }
  refused_.reset();
}

// The branch the interrupt controller answers at 0x18 (in vectored mode) to the source's
// slot, fetched from bank 0.
uint64_t Board::vectored_branch_cycles() const {
  constexpr uint32_t kIrqVector = 0x18, kBranch = 0xea000000;
  return instruction_cycles(arm_shape(kIrqVector, kBranch), memory_timing_, kIrqVector, false);
}

// The monitor's vector code, which the board does in C++: for an interrupt, the controller's
// branch to the slot; then a load of the pseudo-vector from SDRAM into pc.
uint64_t Board::monitor_forwarding_cycles(bool interrupt, uint32_t vector) const {
  constexpr uint32_t kLoadPc = 0xe590f000;  // ldr pc, [r0]
  return (interrupt ? vectored_branch_cycles() : 0) +
         instruction_cycles(arm_shape(vector, kLoadPc), memory_timing_, vector, false);
}

// The monitor's vectors jump to the handler the pseudo-vector slot holds.
void Board::forward_through_slot(uint32_t slot, uint32_t lr) {
  const uint32_t handler = read32(slot);
  if ((handler & 3) != 0 || !(in_ram(handler) || in_rom(handler))) {
    halt(lr, std::string("bad handler address ") + hex_word(handler) + " in " +
                 pseudo_vector_name(slot));
    return;
  }
  cpu_->set_reg(15, handler);
  if (is_monitor_handler(handler)) {
    // The monitor's own handler: the firmware installed none for this exception.
    halt(handler, std::string("unexpected exception through ") + pseudo_vector_name(slot));
  }
}

// An interrupt handler is about to run: the polling loop it interrupted keeps its sites
// until the CPU is back in the interrupted mode.
void Board::note_interrupted() {
  if (interrupted_mode_) return;
  idle_skip_.save_polling();
  interrupted_mode_ = cpu_->spsr(cpu_->mode()) & kPsrModeMask;
}

// ---------------------------------------------------------------- spins

bool Board::can_wake() const {
  const uint32_t cpsr = cpu_->cpsr();
  const InterruptController& ic = chip_->interrupts();
  return (!(cpsr & kPsrIrqMask) && ic.irq_possible()) ||
         (!(cpsr & kPsrFiqMask) && ic.fiq_possible());
}

// A branch to itself: a halt when nothing can wake the CPU, otherwise a wait for the next
// event, which idle skipping jumps to once the run has ended here.
bool Board::spinning(uint32_t address) {
  sync_clock();
  if (halted_) return false;
  if (!can_wake()) {
    halt(address, "");
    return false;
  }
  if (std::min(scheduler_.next_due(), budget_end_) == kNever) {
    halt(address, "waiting for an interrupt nothing will raise");
    return false;
  }
  if (!idle_skip_.enabled()) return true;
  spin_skip_ = true;
  stop_cpu(StopReason::kTimeLimit);
  return false;
}

}  // namespace s3cev40
