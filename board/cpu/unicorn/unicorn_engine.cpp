#include "cpu/unicorn/unicorn_engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "cpu/armv4t.h"
#include "cpu/instruction_cost.h"

namespace s3cev40 {

namespace {

constexpr uint32_t kUntil = 0xffffffffu;  // no PC equals it; 0 would stop at address 0

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("cpu: ") + what + ": " + uc_strerror(err));
}

int reg_id(unsigned n) {
  switch (n & 15) {
    case 13:
      return UC_ARM_REG_SP;
    case 14:
      return UC_ARM_REG_LR;
    case 15:
      return UC_ARM_REG_PC;
    default:
      return UC_ARM_REG_R0 + static_cast<int>(n & 15);
  }
}

}  // namespace

struct UnicornHooks {
  static void block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<UnicornEngine*>(user)->on_block(static_cast<uint32_t>(address), size);
  }
  static void code(uc_engine*, uint64_t address, uint32_t, void* user) {
    static_cast<UnicornEngine*>(user)->on_breakpoint(static_cast<uint32_t>(address));
  }
  static void watch_code(uc_engine*, uint64_t address, uint32_t, void* user) {
    static_cast<UnicornEngine*>(user)->on_watch_code(static_cast<uint32_t>(address));
  }
  static void watch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    static_cast<UnicornEngine*>(user)->note_watch(
        static_cast<uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE);
  }
  static void interrupt(uc_engine*, uint32_t intno, void* user) {
    static_cast<UnicornEngine*>(user)->on_interrupt(intno);
  }
  static bool invalid(uc_engine*, void*) { return false; }  // stop; the run loop enters UNDEF
  static bool write_protected(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                              void* user) {
    return static_cast<UnicornEngine*>(user)->on_flash_write(
        static_cast<uint32_t>(address), static_cast<uint32_t>(value), static_cast<unsigned>(size));
  }
  static void flash_read(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    static_cast<UnicornEngine*>(user)->on_flash_read(static_cast<uint32_t>(address),
                                                     static_cast<unsigned>(size));
  }
  // Device-space callbacks get the offset into their region.
  static uint64_t read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* hole = static_cast<UnicornEngine::Hole*>(user);
    return hole->engine->on_read(hole->base + static_cast<uint32_t>(offset), size);
  }
  static void write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* hole = static_cast<UnicornEngine::Hole*>(user);
    hole->engine->on_write(hole->base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value),
                           size);
  }
};

UnicornEngine::UnicornEngine(CpuBus& bus) : bus_(bus) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "set cpu model");
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(UnicornHooks::block), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(UnicornHooks::interrupt), this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(UnicornHooks::invalid), this,
              1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT,
              reinterpret_cast<void*>(UnicornHooks::write_protected), this, 1, 0);
  set_cpsr(static_cast<uint32_t>(CpuMode::kSupervisor) | kPsrIrqMask | kPsrFiqMask);
}

UnicornEngine::~UnicornEngine() { uc_close(uc_); }

uint32_t UnicornEngine::read(int id) const {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void UnicornEngine::write(int id, uint32_t value) const { uc_reg_write(uc_, id, &value); }

// ---------------------------------------------------------------- memory

void UnicornEngine::map_memory(uint32_t base, uint32_t size, uint8_t* host, bool writable) {
  if (in_flash(base)) unmap_flash();
  map_region(base, size, host, writable ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_EXEC);
}

void UnicornEngine::map_flash(uint32_t base, uint32_t size, const uint8_t* host) {
  if (flash_.size && flash_.base != base) unmap_flash();
  flash_.base = base;
  flash_.size = size;
  flash_.array = host;
  flash_.shadow.assign(host, host + size);
  flash_.reads_direct = true;
  flash_.dirty.clear();
  map_region(base, size, flash_.shadow.data(), UC_PROT_READ | UC_PROT_EXEC);
  if (!flash_.read_hook) {
    // A read hook slows every load, so only a mapped flash has one; code translated before
    // it was added would not call it.
    check(uc_hook_add(uc_, &flash_.read_hook, UC_HOOK_MEM_READ,
                      reinterpret_cast<void*>(UnicornHooks::flash_read), this, base,
                      uint64_t{base} + size - 1),
          "add flash read hook");
    drop_translations();
  }
}

void UnicornEngine::unmap_flash() {
  if (flash_.read_hook) uc_hook_del(uc_, flash_.read_hook);
  flash_ = Flash{};
  drop_translations();
}

void UnicornEngine::map_region(uint32_t base, uint32_t size, uint8_t* host, uint32_t perms) {
  const auto earlier = mapped_.find(base);
  if (earlier != mapped_.end()) {
    if (earlier->second != size)
      throw std::logic_error("cpu: a mapping is replaced only by one of the same range");
    invalidate(base, size);
    check(uc_mem_unmap(uc_, base, size), "unmap memory");
  } else if (holes_mapped_) {
    throw std::logic_error("cpu: new memory must be mapped before the first run");
  }
  check(uc_mem_map_ptr(uc_, base, size, perms, host), "map memory");
  mapped_[base] = size;
  invalidate(base, size);
}

void UnicornEngine::drop_translations() {
  for (auto [base, size] : mapped_) invalidate(base, size);
}

// Puts back what accepted stores and the chip's other answers left in the mapped copy.
void UnicornEngine::settle_flash() {
  for (auto [offset, size] : flash_.dirty)
    std::memcpy(&flash_.shadow[offset], flash_.array + offset, size);
  flash_.dirty.clear();
}

void UnicornEngine::on_flash_read(uint32_t address, unsigned size) {
  if (!flash_.dirty.empty()) settle_flash();
  if (flash_.reads_direct) return;
  const uint32_t aligned = address & ~(size - 1);
  uint32_t value = 0;
  if (!bus_.read(aligned, size, value) && !pending_abort_) pending_abort_ = aligned;
  const uint32_t offset = aligned - flash_.base;
  std::memcpy(&flash_.shadow[offset], &value, size);  // what the load now takes
  flash_.dirty.emplace_back(offset, size);
}

bool UnicornEngine::on_flash_write(uint32_t address, uint32_t value, unsigned size) {
  if (!in_flash(address)) return false;  // ROM: a data abort
  if (!flash_.dirty.empty()) settle_flash();
  const uint32_t aligned = address & ~(size - 1);
  if (!bus_.write(aligned, value, size) && !pending_abort_) pending_abort_ = aligned;
  flash_.dirty.emplace_back(aligned - flash_.base, size);  // Unicorn stores it there next
  return true;
}

void UnicornEngine::map_holes() {
  // Everything not mapped answers through the bus, so an access there is the host's to
  // refuse (a data abort) instead of an engine error with an imprecise PC.
  if (holes_mapped_) return;
  holes_mapped_ = true;
  uint64_t next = 0;
  auto hole = [&](uint64_t end) {
    if (end <= next) return;
    holes_.push_back(std::make_unique<Hole>(Hole{this, static_cast<uint32_t>(next)}));
    check(uc_mmio_map(uc_, next, end - next, UnicornHooks::read, holes_.back().get(),
                      UnicornHooks::write, holes_.back().get()),
          "map device space");
  };
  for (auto [base, size] : mapped_) {
    hole(base);
    next = uint64_t{base} + size;
  }
  hole(0x100000000ULL);
}

void UnicornEngine::invalidate(uint32_t address, uint32_t size) {
  if (flash_.size) {  // the flash's array changed: so does the copy Unicorn reads
    const uint64_t begin = std::max<uint64_t>(address, flash_.base);
    const uint64_t end =
        std::min<uint64_t>(uint64_t{address} + size, uint64_t{flash_.base} + flash_.size);
    if (begin < end)
      std::memcpy(&flash_.shadow[begin - flash_.base], flash_.array + (begin - flash_.base),
                  end - begin);
  }
  uc_ctl_remove_cache(uc_, address, uint64_t{address} + size);
  block_costs_.clear();  // priced again from what the code is now
}

uint64_t UnicornEngine::on_read(uint32_t address, unsigned size) {
  uint32_t value = 0;
  if (!bus_.read(address, size, value) && !pending_abort_) pending_abort_ = address;
  correct_data_access(address, size, false);
  return value;
}

void UnicornEngine::on_write(uint32_t address, uint32_t value, unsigned size) {
  if (!bus_.write(address, value, size) && !pending_abort_) pending_abort_ = address;
  correct_data_access(address, size, true);
}

// ---------------------------------------------------------------- registers

uint32_t UnicornEngine::reg(unsigned n) const { return read(reg_id(n)); }

// One batch read of the registers, not sixteen.
uint64_t UnicornEngine::register_digest() const {
  static constexpr int kIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                   UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                   UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                   UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_CPSR};
  uint32_t values[16] = {};
  void* out[16];
  for (int i = 0; i < 16; ++i) out[i] = &values[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kIds), out, 16);
  return digest_registers(values, values[15]);
}

// Unicorn takes the Thumb state from bit 0 of a PC write, not from the CPSR's T bit.
void UnicornEngine::set_reg(unsigned n, uint32_t value) {
  if ((n & 15) == 15) value = (value & ~1u) | (thumb() ? 1 : 0);
  write(reg_id(n), value);
}

void UnicornEngine::set_cpsr(uint32_t value) {
  if (value & kPsrThumb) thumb_seen_ = true;
  write(UC_ARM_REG_CPSR, value);
  write(UC_ARM_REG_PC, (read(UC_ARM_REG_PC) & ~1u) | ((value & kPsrThumb) ? 1 : 0));
}

template <typename F>
void UnicornEngine::in_mode(CpuMode mode, F body) const {
  const uint32_t saved = read(UC_ARM_REG_CPSR);
  write(UC_ARM_REG_CPSR, (saved & ~kPsrModeMask) | static_cast<uint32_t>(mode));
  body();
  write(UC_ARM_REG_CPSR, saved);
}

uint32_t UnicornEngine::spsr(CpuMode mode) const {
  uint32_t v = 0;
  if (has_spsr(mode)) in_mode(mode, [&] { v = read(UC_ARM_REG_SPSR); });
  return v;
}

void UnicornEngine::set_spsr(CpuMode mode, uint32_t value) {
  if (has_spsr(mode)) in_mode(mode, [&] { write(UC_ARM_REG_SPSR, value); });
}

uint32_t UnicornEngine::banked_reg(CpuMode mode, unsigned n) const {
  if ((n & 15) < 8 || (n & 15) == 15 || mode == this->mode()) return reg(n);
  uint32_t v = 0;
  in_mode(mode, [&] { v = reg(n); });
  return v;
}

void UnicornEngine::set_banked_reg(CpuMode mode, unsigned n, uint32_t value) {
  if ((n & 15) < 8 || (n & 15) == 15 || mode == this->mode()) return set_reg(n, value);
  in_mode(mode, [&] { write(reg_id(n), value); });
}

// ---------------------------------------------------------------- exceptions

void UnicornEngine::take(CpuException kind, uint32_t address) {
  // SWI and undefined instructions are priced with their class.
  if (kind != CpuException::kSwi && kind != CpuException::kUndefined)
    cycles_ += instruction_cycles(exception_shape(exception_vector(kind).vector), *timing_, address,
                                  thumb());
  enter_arm_exception(*this, kind, address);
  bus_.exception_entered(kind, address);
}

bool UnicornEngine::interrupt_pending() const {
  if (!irq_line_ && !fiq_line_) return false;
  const uint32_t psr = cpsr();
  return (fiq_line_ && !(psr & kPsrFiqMask)) || (irq_line_ && !(psr & kPsrIrqMask));
}

bool UnicornEngine::take_interrupt(uint32_t next) {
  const uint32_t psr = cpsr();
  if (fiq_line_ && !(psr & kPsrFiqMask)) {
    take(CpuException::kFiq, next);
    return true;
  }
  if (irq_line_ && !(psr & kPsrIrqMask)) {
    take(CpuException::kIrq, next);
    return true;
  }
  return false;
}

void UnicornEngine::on_interrupt(uint32_t intno) {
  const uint32_t pc = reg(15);
  if (intno == 2) {  // SWI: the PC is already past the instruction
    take(CpuException::kSwi, pc - (thumb() ? 2 : 4));
  } else if (intno == 3) {
    take(CpuException::kPrefetchAbort, pc);
  } else if (intno == 4) {
    take(CpuException::kDataAbort, pc);
  } else {  // BKPT and the rest: undefined on the ARM7TDMI
    take(CpuException::kUndefined, pc);
  }
}

// ---------------------------------------------------------------- run loop

bool UnicornEngine::block_is_thumb(uint32_t address, uint32_t size) {
  // The CPSR is read only once Thumb code ran: a register read per block would cost as much
  // as the block.
  if ((address | size) & 2) thumb_seen_ = true;
  return thumb_seen_ && thumb();
}

// Priced from the code alone: a multiply at its worst case (m = 4), an instruction whose
// condition fails as if it ran (the block is priced before it runs).
UnicornEngine::Cost UnicornEngine::range_cost(uint32_t begin, uint32_t end, bool thumb) {
  Cost cost;
  const uint32_t width = thumb ? 2 : 4;
  if (end <= begin) return cost;
  // The code and the halfword after it (a Thumb BL's second half), where it can be read.
  code_.assign(end - begin + 4, 0);
  if (uc_mem_read(uc_, begin, code_.data(), end - begin + 2) != UC_ERR_OK)
    uc_mem_read(uc_, begin, code_.data(), end - begin);
  for (uint32_t at = begin; at < end; at += width) {
    uint32_t word = 0;
    std::memcpy(&word, &code_[at - begin], width);
    InstructionShape shape;
    if (!thumb) {
      shape = arm_shape(at, word);
    } else {
      uint16_t next = 0;
      std::memcpy(&next, &code_[at - begin + 2], 2);
      const bool pair = (word & 0xf800) == 0xf000 && (next & 0xf800) == 0xf800 && at + 2 < end;
      shape = thumb_shape(at, pair ? word | uint32_t{next} << 16 : word);
      if (pair) {
        at += 2;
        ++cost.instructions;
      }
    }
    cost.cycles += instruction_cycles(shape, *timing_, at, thumb);
    ++cost.instructions;
  }
  return cost;
}

// A direct-mapped table by block address: no hashing and no allocation per block. An entry
// priced under an earlier memory timing is stale.
const UnicornEngine::Cost& UnicornEngine::block_cost(uint32_t address, uint32_t size) {
  const bool thumb = block_is_thumb(address, size);
  BlockCost& entry = block_costs_[(address >> 1) & (kBlockCostSlots - 1)];
  if (entry.address != address || entry.size != size || entry.thumb != thumb ||
      entry.generation != timing_generation_)
    entry = {address, size, thumb, timing_generation_, range_cost(address, address + size, thumb)};
  return entry.cost;
}

void UnicornEngine::set_memory_timing(const MemoryTiming* timing) {
  timing_ = timing ? timing : &zero_wait_;
  ++timing_generation_;
}

void UnicornEngine::correct_data_access(uint32_t address, unsigned size, bool write) {
  const bool sequential = address == next_data_;
  next_data_ = address + size;
  if (timing_->zero_wait()) return;
  // The block was counted when it started: the clock moves at the next one, never back.
  pending_correction_ += data_access_correction(*timing_, block_, address, size, sequential, write);
}

void UnicornEngine::stop_at(uint32_t address) {
  stopped_ = true;
  stop_address_ = address;
  uc_emu_stop(uc_);
}

void UnicornEngine::on_block(uint32_t address, uint32_t size) {
  if (stepping_) {
    // A step's instruction is in the first block; a second block is the next instruction.
    if (step_blocks_++ > 0) stop_at(address);
    return;
  }
  if (stopped_) {
    uc_emu_stop(uc_);
    return;
  }
  if (watch_hit_) {  // the instruction before accessed a watched address
    stop_at(address);
    return;
  }
  if (!flash_.dirty.empty()) settle_flash();
  if (pending_abort_) {
    // The access was in the block before; its instruction is not known more precisely.
    pending_abort_.reset();
    take(CpuException::kDataAbort, address - 4);
    return;
  }
  if (stop_requested_ || cycles_ >= end_) {
    stop_at(address);
    return;
  }
  if (interrupt_pending()) {
    take_interrupt(address);
    return;
  }
  if (address != skip_breakpoint_) skip_breakpoint_ = 1;  // an interrupt came first
  block_ = address;
  block_size_ = size;
  if (spins(address, size) && !breakpoints().contains(address)) {  // b .: spend the budget at once
    if (!bus_.spinning(address)) {
      stop_requested_ = true;
      stop_at(address);
      return;
    }
    const Cost each = block_cost(address, size);
    if (tracer()) tracer()->instruction(address | (thumb() ? 1 : 0), cycles_);
    const uint64_t left = end_ > cycles_ ? end_ - cycles_ : 0;
    const uint64_t iterations = std::max<uint64_t>(1, (left + each.cycles - 1) / each.cycles);
    charge({iterations * each.cycles, iterations});
    stop_at(address);
    return;
  }
  if (tracer()) trace_block(address, size);
  charge(block_cost(address, size));
  cycles_ += std::exchange(pending_correction_, 0);
}

// Tells the tracer of each instruction of the block about to run, with the cycle it starts
// at as the block is counted (whole, when it starts).
void UnicornEngine::trace_block(uint32_t address, uint32_t size) {
  const bool t = block_is_thumb(address, size);
  uint64_t at_cycle = cycles_;
  for (uint32_t at = address; at < address + size;) {
    uint32_t width = t ? 2 : 4;
    uint16_t halves[2] = {0, 0};
    if (t && uc_mem_read(uc_, at, halves, 4) == UC_ERR_OK && (halves[0] & 0xf800) == 0xf000 &&
        (halves[1] & 0xf800) == 0xf800 && at + 2 < address + size)
      width = 4;                                               // a BL pair, priced as one
    if (at != skip_breakpoint_ && breakpoints().contains(at)) return;  // the run stops there
    tracer()->instruction(at | (t ? 1 : 0), at_cycle);
    at_cycle += range_cost(at, at + width, t).cycles;
    at += width;
  }
}

bool UnicornEngine::spins(uint32_t address, uint32_t size) {
  if (size != 4 && size != 2) return false;
  uint32_t word = 0;
  if (uc_mem_read(uc_, address, &word, size) != UC_ERR_OK) return false;
  return size == 4 ? word == 0xeafffffe : (word & 0xffff) == 0xe7fe && thumb();
}

void UnicornEngine::take_back_rest_of_block(uint32_t address) {
  // The block was counted whole when it started: take back what it will not run now (all of
  // it at its start, as at a breakpoint on a loop's first instruction).
  if (address >= block_ && address < block_ + block_size_) {
    const Cost rest = address == block_ ? block_cost(block_, block_size_)
                                        : range_cost(address, block_ + block_size_, thumb());
    cycles_ -= std::min(cycles_, rest.cycles);
    instructions_ -= std::min(instructions_, rest.instructions);
  }
}

void UnicornEngine::on_breakpoint(uint32_t address) {
  if (address == skip_breakpoint_) {  // the run started here: execute it once
    skip_breakpoint_ = 1;
    return;
  }
  if (stepping_ || stopped_ || !breakpoints().contains(address)) return;
  if (pending_abort_) return;  // the next block hook enters the abort first
  take_back_rest_of_block(address);
  breakpoint_hit_ = true;
  stop_at(address);
}

void UnicornEngine::on_watch_code(uint32_t address) {
  if (!watch_hit_ || stepping_ || stopped_ || pending_abort_) return;
  take_back_rest_of_block(address);
  stop_at(address);
}

// A hook covers its range and the 3 bytes before it: the set decides what the access touches.
void UnicornEngine::note_watch(uint32_t address, unsigned size, bool write) {
  if (watch_hit_) return;
  watch_hit_ = breakpoints().watched(address, size, write);
  watch_write_ = write;
}

void UnicornEngine::start(uint32_t address, size_t count) {
  stopped_ = false;
  const uc_err err = uc_emu_start(uc_, address | (thumb() ? 1 : 0), kUntil, 0, count);
  finish_start(err);
}

void UnicornEngine::finish_start(uc_err err) {
  // Resume from where the hook stopped, not from the PC register (wrong after a stop).
  if (stopped_) {
    set_reg(15, stop_address_);
    stopped_ = false;
    return;
  }
  const uint32_t pc = reg(15);
  switch (err) {
    case UC_ERR_OK:
      break;
    case UC_ERR_INSN_INVALID:
      take(CpuException::kUndefined, pc);
      break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      take(CpuException::kPrefetchAbort, pc);
      break;
    case UC_ERR_WRITE_PROT:
      take(CpuException::kDataAbort, pc);
      break;
    default:
      check(err, "run");
  }
}

CpuRun UnicornEngine::run(uint64_t budget) {
  map_holes();
  const uint64_t start_cycles = cycles();
  end_ = start_cycles + budget;
  stop_requested_ = false;
  // A run that starts at a breakpoint executes it (a step would flush every translation:
  // Unicorn's instruction count adds a code hook).
  skip_breakpoint_ = breakpoints().contains(reg(15)) ? reg(15) : 1;
  for (;;) {
    if (watch_hit_) return watch_stop(start_cycles);
    if (stop_requested_) return {CpuStop::kRequested, cycles() - start_cycles};
    if (breakpoint_hit_) {
      breakpoint_hit_ = false;
      return {CpuStop::kBreakpoint, cycles() - start_cycles};
    }
    if (cycles() >= end_) return {CpuStop::kBudget, cycles() - start_cycles};
    start(reg(15), 0);
  }
}

CpuRun UnicornEngine::step() {
  map_holes();
  const uint64_t start_cycles = cycles();
  if (take_interrupt(reg(15))) return {CpuStop::kBudget, cycles() - start_cycles};
  const uint32_t pc = reg(15);
  // The count limit is a code hook, which only code translated after it was added calls:
  // the block at PC is translated again, and a second block stops the step (see on_block).
  invalidate(pc, 4);
  stepping_ = true;
  step_blocks_ = 0;
  skip_breakpoint_ = pc;
  block_ = pc;
  const bool t = thumb();
  Cost cost = range_cost(pc, pc + (t ? 2 : 4), t);
  next_data_ = 1;
  start(pc, 1);
  stepping_ = false;
  skip_breakpoint_ = 1;
  charge(cost);
  cycles_ += std::exchange(pending_correction_, 0);
  if (pending_abort_) {
    pending_abort_.reset();
    set_reg(15, pc);
    take(CpuException::kDataAbort, pc);
    watch_hit_.reset();
  }
  if (watch_hit_) return watch_stop(start_cycles);
  return {CpuStop::kBudget, cycles() - start_cycles};
}

CpuRun UnicornEngine::watch_stop(uint64_t start_cycles) {
  const CpuRun r{CpuStop::kWatchpoint, cycles() - start_cycles, *watch_hit_, watch_write_};
  watch_hit_.reset();
  return r;
}

// ---------------------------------------------------------------- breakpoints

// A code hook on each breakpoint's address; the hook of a block translated before it was
// added does not fire, so the block goes.
void UnicornEngine::breakpoint_changed(uint32_t address) {
  const auto it = std::find_if(breakpoint_hooks_.begin(), breakpoint_hooks_.end(),
                               [&](const auto& h) { return h.first == address; });
  if (it != breakpoint_hooks_.end()) {
    uc_hook_del(uc_, it->second);
    breakpoint_hooks_.erase(it);
  } else {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(UnicornHooks::code), this,
                      address, address),
          "add breakpoint");
    breakpoint_hooks_.emplace_back(address, h);
  }
  invalidate(address, 4);
}

// ---------------------------------------------------------------- watchpoints

void UnicornEngine::watchpoint_changed(const Watchpoint& w, bool added) {
  if (added)
    add_watch_hook(w);
  else
    remove_watch_hook(w);
  drop_translations();  // hooks reach only code translated after they were added, and code
                        // translated with them calls them, at a cost
}

void UnicornEngine::add_watch_hook(const Watchpoint& w) {
  const int types = w.kind == WatchKind::kWrite  ? UC_HOOK_MEM_WRITE
                    : w.kind == WatchKind::kRead ? UC_HOOK_MEM_READ
                                                 : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  // An access starting up to 3 bytes before the range may overlap it: note_watch decides.
  const uint64_t begin = w.address >= 3 ? w.address - 3 : 0;
  uc_hook h;
  check(uc_hook_add(uc_, &h, types, reinterpret_cast<void*>(UnicornHooks::watch), this, begin,
                    uint64_t{w.address} + w.size - 1),
        "add watchpoint");
  watch_hooks_.emplace_back(w, h);
  if (!watch_code_hook_)
    check(uc_hook_add(uc_, &watch_code_hook_, UC_HOOK_CODE,
                      reinterpret_cast<void*>(UnicornHooks::watch_code), this, 1, 0),
          "add watchpoint");
}

void UnicornEngine::remove_watch_hook(const Watchpoint& w) {
  const auto it = std::find_if(watch_hooks_.begin(), watch_hooks_.end(),
                               [&](const auto& h) { return h.first == w; });
  if (it == watch_hooks_.end()) return;
  uc_hook_del(uc_, it->second);
  watch_hooks_.erase(it);
  if (watch_hooks_.empty() && watch_code_hook_) {
    uc_hook_del(uc_, watch_code_hook_);
    watch_code_hook_ = 0;
  }
}

// Between runs: what a run carries over to the next (the interrupt lines are the host's to
// set again). Loading drops every translation.
void UnicornEngine::state(StateVisitor& v) {
  register_state(v);
  v("cycles", cycles_);
  v("instructions", instructions_);
  v("next_data", next_data_);
  v("pending_correction", pending_correction_);
  v("pending_abort", pending_abort_);
  if (!v.loading()) return;
  for (const auto& [base, size] : mapped_) invalidate(base, size);
}

}  // namespace s3cev40
