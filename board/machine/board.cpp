#include "machine/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/hex.h"
#include "machine/boot_monitor.h"
#include "machine/flash_window.h"
#include "machine/power_on.h"

namespace s3cev40 {

namespace {

uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// One MMIO region of the address space: the device windows go to the bus, the holes
// between them record a data abort.
struct MmioRegion {
  Board* board;
  uint32_t base;
  bool hole;
};

// C callbacks Unicorn calls; each forwards to the board.
struct BoardHooks {
  static void block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Board*>(user)->on_block(static_cast<uint32_t>(address), size);
  }
  static void interrupt(uc_engine*, uint32_t intno, void* user) {
    auto* board = static_cast<Board*>(user);
    const uint32_t pc = board->cpu_.pc();
    switch (intno) {
      case 2:  // SWI: the PC is already past the instruction
        board->enter_through_slot(kPseudoVectorSwi, kModeSvc, kIrqDisable, pc);
        break;
      case 3:  // prefetch abort
        board->enter_through_slot(kPseudoVectorPabort, kModeAbt, kIrqDisable, pc + 4);
        break;
      case 4:  // data abort
        board->enter_through_slot(kPseudoVectorDabort, kModeAbt, kIrqDisable, pc + 8);
        break;
      default:  // breakpoints and the rest: undefined on the ARM7TDMI
        board->enter_through_slot(kPseudoVectorUndef, kModeUnd, kIrqDisable, pc + 4);
        break;
    }
  }
  static bool invalid(uc_engine*, void*) { return false; }  // stop; the run loop enters UNDEF
  static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* r = static_cast<MmioRegion*>(user);
    const uint32_t address = r->base + static_cast<uint32_t>(offset);
    if (r->hole) {
      r->board->on_hole_access(address, false);
      return 0;
    }
    return r->board->bus_.read(address, size);
  }
  static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* r = static_cast<MmioRegion*>(user);
    const uint32_t address = r->base + static_cast<uint32_t>(offset);
    if (r->hole)
      r->board->on_hole_access(address, true);
    else
      r->board->bus_.write(address, static_cast<uint32_t>(value), size);
  }
};

Board::Board(BoardOptions options)
    : options_(options),
      ctx_{clock_,
           scheduler_,
           bus_,
           log_,
           [this](const std::string& reason) {
             reset_reason_ = reason;
             attention_ = true;
           },
           [this] {
             idle_ = true;
             attention_ = true;
           }},
      ram_(new uint8_t[kRamSize]()),
      rom_(new uint8_t[kRomSize]()) {
  log_.set_time_source([this] { return clock_.seconds(); });
  bus_.set_watcher(&idle_skip_);
  idle_skip_.confirm_jumps_at_blocks(true);
  bus_.set_tracing(options_.trace);
  chip_ = std::make_unique<Chip>(ctx_);
  chip_->lcd().attach_memory(ram_.get(), kRamBase, kRamSize);  // its DMA reads SDRAM
  // The bridge DMA channels reach SDRAM and ROM directly.
  for (Bdma* dma : {&chip_->bdma0(), &chip_->bdma1()}) {
    dma->add_memory(kRamBase, kRamSize, ram_.get(), true);
    dma->add_memory(kRomBase, kRomSize, rom_.get(), false);
  }
  segs_ = std::make_unique<Segs>(ctx_);
  bus_.attach(kSegsAddress, kBoardDevicePage, *segs_);
  keypad_ = std::make_unique<Keypad>(ctx_, chip_->ports());
  bus_.attach(kKeypadAddress, kBoardDevicePage, *keypad_);
  push_buttons_ = std::make_unique<PushButtons>(ctx_, chip_->ports());
  input_ = std::make_unique<InputScript>(ctx_, *keypad_, *push_buttons_);
  leds_ = std::make_unique<Leds>(ctx_, chip_->ports());
  codec_ = std::make_unique<Uda1341ts>(ctx_, chip_->ports());
  chip_->iis().connect_peer(codec_.get());
  chip_->uart0().set_tx_sink([this](uint8_t byte) {
    console_.push_back(static_cast<char>(byte));
    if (console_sink_) console_sink_(byte);
  });
  flash_ = std::make_unique<Am29lv160db>(ctx_);
  install_rom();
  map_memory();
  install_hooks();
  flash_window_ = std::make_unique<FlashWindow>(
      cpu_, rom_.get(), *flash_,
      std::vector<std::pair<uint32_t, uint32_t>>{
          {kRomBase, kRomSize}, {kRamBase, kRamSize}, {kCacheMemoryBase, kCacheDirectSize}});
}

Board::~Board() = default;

void Board::install_rom() { install_monitor_rom(rom_.get()); }

void Board::map_memory() {
  cpu_.map_ptr(kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, rom_.get());
  cpu_.map_ptr(kRamBase, kRamSize, UC_PROT_ALL, ram_.get());
  // The cache's data and tag areas directly; its LRU area (and the rest of that page, a
  // hole) through the bus.
  cpu_.map_ptr(kCacheMemoryBase, kCacheDirectSize, UC_PROT_ALL, chip_->cache_memory().data());
  auto mmio = [&](uint64_t begin, uint64_t end, bool hole) {
    regions_.push_back(
        std::make_unique<MmioRegion>(MmioRegion{this, static_cast<uint32_t>(begin), hole}));
    cpu_.map_mmio(static_cast<uint32_t>(begin), end - begin, BoardHooks::mmio_read,
                  BoardHooks::mmio_write, regions_.back().get());
  };
  mmio(kRomBase + kRomSize, kSfrBase, true);
  mmio(kSfrBase, kSfrBase + kSfrSize, false);
  mmio(kSfrBase + kSfrSize, kSegsAddress, true);
  mmio(kSegsAddress, kSegsAddress + kBoardDevicePage, false);
  mmio(kSegsAddress + kBoardDevicePage, kKeypadAddress, true);
  mmio(kKeypadAddress, kKeypadAddress + kBoardDevicePage, false);
  mmio(kKeypadAddress + kBoardDevicePage, kRamBase, true);
  mmio(uint64_t{kRamBase} + kRamSize, kCacheMemoryBase, true);
  constexpr uint32_t kLru = kCacheMemoryBase + kCacheLruOffset;
  constexpr uint32_t kLruEnd = kCacheMemoryBase + kCacheMemorySize;
  mmio(kLru, kLruEnd, false);
  mmio(kLruEnd, kLru + 0x1000, true);
  mmio(kLru + 0x1000, 0x100000000ULL, true);
}

void Board::install_hooks() {
  uc_hook h;
  uc_hook_add(cpu_.engine(), &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BoardHooks::block), this, 1,
              0);
  uc_hook_add(cpu_.engine(), &h, UC_HOOK_INTR, reinterpret_cast<void*>(BoardHooks::interrupt), this,
              1, 0);
  uc_hook_add(cpu_.engine(), &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(BoardHooks::invalid),
              this, 1, 0);
}

// ---------------------------------------------------------------- boot and reset

void Board::reset_models() {
  scheduler_.clear();
  chip_->reset();
  segs_->reset();
  keypad_->reset();
  push_buttons_->reset();
  input_->rearm();  // the scheduler was cleared above
  leds_->reset();
  codec_->reset();
  flash_->reset();
  idle_skip_.reset_polling();
  halted_ = false;
  halt_message_.clear();
  idle_ = false;
  reset_reason_.clear();
  pending_fault_.reset();
  attention_ = false;
  stop_requested_ = false;
  in_handler_ = false;
}

void Board::boot(const ElfImage& image) {
  check_image_fits(image);
  image_ = image;
  show_monitor_rom();
  clock_.reset();
  reset_models();
  bus_.clear_trace();
  console_.clear();
  instructions_ = 0;
  enter_main();
}

void Board::enter_main() { resume_ = s3cev40::enter_main(cpu_, ram_.get(), *image_); }

// Bank 0 back to the monitor's ROM after a power-on from flash.
void Board::show_monitor_rom() {
  if (!flash_boot_) return;
  flash_boot_ = false;
  flash_window_->set_active(false);
  install_rom();
  uc_ctl_remove_cache(cpu_.engine(), kRomBase, uint64_t{kRomBase} + kRomSize);
}

void Board::power_on(const FlashImage& image) {
  image_ = image.elf ? *image.elf : ElfImage::from_code(kRomBase, {});
  flash_->load(image.bytes);
  flash_boot_ = true;
  flash_window_->set_active(true);
  power_cycle();
}

void Board::power_cycle() {
  clock_.reset();
  reset_models();
  bus_.clear_trace();
  console_.clear();
  instructions_ = 0;
  resume_ = enter_reset_vector(cpu_, ram_.get());
}

void Board::do_reset(const std::string& reason) {
  log_.warn("board reset: " + reason);
  reset_models();
  if (flash_boot_)
    resume_ = enter_reset_vector(cpu_, ram_.get());
  else
    enter_main();
}

// ---------------------------------------------------------------- run loop

RunResult Board::run_until(uint64_t limit) {
  budget_end_ = limit;
  idle_skip_.set_limit(limit);
  for (;;) {
    if (halted_) return {StopReason::kHalted, clock_.now(), halt_pc_, halt_message_};
    if (!reset_reason_.empty()) do_reset(std::exchange(reset_reason_, {}));
    if (idle_) wait_while_idle();
    if (halted_) continue;
    if (clock_.now() >= budget_end_) return {StopReason::kTimeLimit, clock_.now(), resume_, {}};
    if (idle_) continue;
    attention_ = pending_fault_.has_value();
    stop_requested_ = false;
    const uc_err err = cpu_.start(resume_);
    if (stop_requested_) {
      stop_requested_ = false;
      if (stop_reason_ == StopReason::kCallReturned)
        return {StopReason::kCallReturned, clock_.now(), resume_, {}};
      continue;
    }
    if (err != UC_ERR_OK)
      handle_start_error(err);
    else
      resume_ = cpu_.pc();
  }
}

RunResult Board::run_until_ps(uint64_t end_ps) {
  for (;;) {
    // The end cycle is computed at the current MCLK; a faster MCLK ends the slice early.
    const RunResult r = run_until(clock_.cycle_at_picoseconds(end_ps));
    if (r.reason != StopReason::kTimeLimit || clock_.picoseconds() >= end_ps) return r;
  }
}

void Board::request_stop(uint32_t resume, StopReason reason) {
  resume_ = resume;
  stop_reason_ = reason;
  stop_requested_ = true;
  cpu_.stop();
}

void Board::on_block(uint32_t address, uint32_t size) {
  if (stop_requested_) return cpu_.stop();
  if (flash_boot_) flash_window_->settle();
  idle_skip_.enter_block(address);
  if (idle_skip_.jump_pending()) {
    if (idle_skip_.trusted(address))
      idle_skip_.jump();
    else
      idle_skip_.confirm_jump(address, register_digest());
  }
  if (in_handler_ && address == interrupted_block_) {
    in_handler_ = false;
    idle_skip_.restore_polling();
  }
  if (address < kRomSize && !flash_boot_ && on_special_address(address)) return;
  if (attention_) {
    if (pending_fault_) return take_pending_fault(address);
    if (idle_ || !reset_reason_.empty()) return request_stop(address, StopReason::kTimeLimit);
  }
  if (clock_.now() >= scheduler_.next_due()) scheduler_.run_due();
  if (clock_.now() >= budget_end_) return request_stop(address, StopReason::kTimeLimit);
  const InterruptController& ic = chip_->interrupts();
  if ((ic.irq_asserted() || ic.fiq_asserted()) && try_interrupt(address)) return;
  if (size == 4 && branches_to_self(address)) {
    on_idle_loop(address);
    if (stop_requested_) return;
  } else if (spins_on_memory(address, size)) {
    idle_skip_.skip_to_next_event();
  }
  idle_skip_.block_ran(address);
  const uint32_t count = (size & 3) == 0 ? size / 4 : size / 2;
  instructions_ += count;
  clock_.advance(uint64_t{count} * kCyclesPerInstruction);
}

bool Board::on_special_address(uint32_t address) {
  if (address == kCallReturn && in_call_) {
    request_stop(address, StopReason::kCallReturned);
    return true;
  }
  if (address == 0) {
    halt(address, "jumped to the reset vector");
    return true;
  }
  if (address == kMainReturn) {
    halt(address, "main returned " + std::to_string(cpu_.reg(UC_ARM_REG_R0)));
    return true;
  }
  return false;
}

bool Board::branches_to_self(uint32_t address) const {
  if (in_ram(address)) return load_le32(&ram_[address - kRamBase]) == kBranchToSelf;
  // All of the monitor's ROM but its traps is `b .`.
  if (in_rom(address)) return !flash_boot_ || load_le32(&rom_[address - kRomBase]) == kBranchToSelf;
  return false;
}

// The CPU's registers as one number: equal digests at one place of a loop mean the loop
// changed no register in between.
uint64_t Board::register_digest() const {
  static constexpr int kIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_CPSR};
  constexpr int kCount = sizeof kIds / sizeof kIds[0];
  uint32_t values[kCount];
  cpu_.read_regs(kIds, values, kCount);
  uint64_t h = 1469598103934665603ULL;  // FNV-1a over the words
  for (uint32_t v : values) h = (h ^ v) * 1099511628211ULL;
  return h;
}

void Board::on_idle_loop(uint32_t address) {
  const uint32_t cpsr = cpu_.cpsr();
  const InterruptController& ic = chip_->interrupts();
  const bool can_wake =
      (!(cpsr & kIrqDisable) && ic.irq_possible()) || (!(cpsr & kFiqDisable) && ic.fiq_possible());
  if (!can_wake) return halt(address, "");
  if (std::min(scheduler_.next_due(), budget_end_) == kNever)
    return halt(address, "waiting for an interrupt nothing will raise");
  if (idle_skip_.enabled()) idle_skip_.skip_to_next_event();
}

// A loop of one block in RAM that only loads and compares: nothing it sees can change before
// the next event (an interrupt handler or a DMA transfer is the only writer), so, as for a
// branch to itself, the clock may jump there.
bool Board::spins_on_memory(uint32_t address, uint32_t size) {
  if (!idle_skip_.block_repeats(address)) return false;
  if ((size & 3) != 0 || !in_ram(address) || !in_ram(address + size - 1)) return false;
  const uint32_t* words = reinterpret_cast<const uint32_t*>(&ram_[address - kRamBase]);
  return idle_skip_.only_polls_memory(address, words, size / 4, cpu_);
}

void Board::note_interrupted(uint32_t address) {
  if (in_handler_) return;
  idle_skip_.save_polling();
  interrupted_block_ = address;
  in_handler_ = true;
}

bool Board::try_interrupt(uint32_t address) {
  InterruptController& ic = chip_->interrupts();
  const uint32_t cpsr = cpu_.cpsr();
  if (ic.fiq_asserted() && !(cpsr & kFiqDisable)) {
    note_interrupted(address);
    enter_through_slot(ic.acknowledge_fiq(), kModeFiq, kIrqDisable | kFiqDisable, address + 4);
    return true;
  }
  if (ic.irq_asserted() && !(cpsr & kIrqDisable)) {
    note_interrupted(address);
    enter_through_slot(ic.acknowledge_irq(), kModeIrq, kIrqDisable, address + 4);
    return true;
  }
  return false;
}

void Board::enter_through_slot(uint32_t slot, uint32_t mode, uint32_t disable, uint32_t lr) {
  if (flash_boot_) return enter_through_vector(slot, mode, disable, lr);
  const uint32_t handler = read32(slot);
  if ((handler & 3) != 0 || !(in_ram(handler) || in_rom(handler))) {
    halt(lr, std::string("bad handler address ") + hex_word(handler) + " in " +
                 pseudo_vector_name(slot));
    return;
  }
  cpu_.enter_exception(mode, disable, lr, handler);
  idle_skip_.note_exception();
  if (is_monitor_handler(handler)) {
    // The monitor's own handler: the firmware installed none for this exception.
    halt(handler, std::string("unexpected exception through ") + pseudo_vector_name(slot));
  }
}

// No monitor: the CPU enters the exception at the chip's vector in the flash.
void Board::enter_through_vector(uint32_t slot, uint32_t mode, uint32_t disable, uint32_t lr) {
  cpu_.enter_exception(mode, disable, lr, hardware_vector(slot));
  idle_skip_.note_exception();
}

void Board::take_pending_fault(uint32_t address) {
  const Fault fault = *pending_fault_;
  pending_fault_.reset();
  attention_ = idle_ || !reset_reason_.empty();
  log_.warn(std::string("data abort: ") + (fault.write ? "write to " : "read of ") +
            "unmapped address " + hex_word(fault.address) + " in " + describe(address));
  enter_through_slot(kPseudoVectorDabort, kModeAbt, kIrqDisable, address + 4);
}

void Board::on_hole_access(uint32_t address, bool write) {
  if (!pending_fault_) pending_fault_ = Fault{address, write};
  attention_ = true;
}

void Board::handle_start_error(uc_err err) {
  const uint32_t pc = cpu_.pc();
  switch (err) {
    case UC_ERR_INSN_INVALID:
      enter_through_slot(kPseudoVectorUndef, kModeUnd, kIrqDisable, pc + 4);
      break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      log_.warn("prefetch abort at " + hex_word(pc));
      enter_through_slot(kPseudoVectorPabort, kModeAbt, kIrqDisable, pc + 4);
      break;
    case UC_ERR_WRITE_PROT:
      log_.warn("data abort: write to ROM near " + describe(pc));
      enter_through_slot(kPseudoVectorDabort, kModeAbt, kIrqDisable, pc + 8);
      break;
    default:
      halt(pc, std::string("cpu error: ") + uc_strerror(err));
      return;
  }
  if (!halted_) resume_ = cpu_.pc();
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
      return halt(resume_, "idle with nothing to wake it");
    }
  }
  idle_ = false;
  attention_ = pending_fault_.has_value() || !reset_reason_.empty();
}

void Board::halt(uint32_t pc, const std::string& why) {
  drain_console();
  halted_ = true;
  halt_pc_ = pc;
  halt_message_ = "halted in " + describe(pc) + " (pc " + hex_word(pc) + ")";
  if (!why.empty()) halt_message_ += ": " + why;
  request_stop(pc, StopReason::kHalted);
}

void Board::drain_console() {
  const Uart& uart = chip_->uart0();
  int events = 0;  // a transmitter that never finishes stops here
  scheduler_.advance_to(kNever, [&] { return !uart.tx_busy() || events++ >= 1'000'000; });
}

void Board::run_devices_for_ns(uint64_t ns) {
  scheduler_.advance_to(clock_.now() + clock_.cycles_for_ns(ns));
}

std::string Board::describe(uint32_t pc) const {
  if (!flash_boot_)
    if (const auto monitor = describe_monitor(pc)) return *monitor;
  if (image_)
    if (const ElfSymbol* s = image_->containing(pc)) return s->name;
  return hex_word(pc);
}

}  // namespace s3cev40
