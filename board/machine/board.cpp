/*
 * Wires the CPU engine, the chip and the devices into one board, and starts, resets and halts it.
 * The models share ctx_, which carries the clock, the scheduler, the bus, the log and two
 * callbacks that stop the CPU. RAM and ROM are host memory mapped into the engine, so starting a
 * program in RAM behind its back is followed by invalidate(). A run begins through the monitor's
 * ROM with boot() or from flash with power_on(); flash_boot_ remembers which, and do_reset()
 * restarts the same way.
 */
#include "machine/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "machine/boot_monitor.h"
#include "machine/flash_window.h"
#include "machine/power_on.h"
#include "sim/hex.h"

namespace s3cev40 {

namespace {

// The board's wiring of the keypad's key-down line: PG1, the firmware's EINT1.
constexpr int kKeypadLinePin = 1;

}  // namespace

Board::Board(BoardOptions options)
    : options_(options),
      ctx_{clock_,
           scheduler_,
           bus_,
           log_,
           [this](const std::string& reason) {
             // Only notes the reason and stops the CPU; the models are not reset from inside the
             // callback. Both callbacks stop with kTimeLimit, so reset_reason_ and idle_ are what
             // tell a reset from an idle board.
             reset_reason_ = reason;
             stop_cpu(StopReason::kTimeLimit);
           },
           [this] {
             idle_ = true;
             stop_cpu(StopReason::kTimeLimit);
           }},
      ram_(new uint8_t[kRamSize]()),
      rom_(new uint8_t[kRomSize]()),
      cpu_(options.make_engine ? options.make_engine(*this) : make_cpu_engine(options.cpu, *this)) {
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
  keypad_ = std::make_unique<Keypad>(ctx_, PortLine{chip_->ports(), Port::G, kKeypadLinePin});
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
  flash_window_ = std::make_unique<FlashWindow>(*cpu_, rom_.get(), *flash_);
  // A write to either block of registers can change the price of an access, so both lead to a new
  // computation. The call below sets the first prices, before any register is written.
  chip_->memory_controller().set_written_listener([this] { update_memory_timing(); });
  chip_->system_config().set_written_listener([this] { update_memory_timing(); });
  update_memory_timing();
}

// What each bus access costs, from the memory controller's and the cache's registers as
// they are now: the CPU prices what it runs from here on with it.
void Board::update_memory_timing() {
  const MemoryController& mc = chip_->memory_controller();
  for (int bank = 0; bank < kBanks; ++bank) memory_timing_.set_bank(bank, mc.bank_timing(bank));
  memory_timing_.set_sdram_bank_bytes(mc.sdram_bank_bytes());
  memory_timing_.set_cache(chip_->system_config().cache_setup());
  memory_timing_.set_zero_wait(!options_.wait_states);
  cpu_->set_memory_timing(&memory_timing_);
}

Board::~Board() = default;

void Board::install_rom() { install_monitor_rom(rom_.get()); }

// RAM, the monitor's ROM and the cache's data and tags are host memory the engine reaches
// directly; everything else (the devices, the cache's LRU area, the holes) comes to read()
// and write().
void Board::map_memory() {
  cpu_->map_memory(kRomBase, kRomSize, rom_.get(), false);
  cpu_->map_memory(kRamBase, kRamSize, ram_.get(), true);
  cpu_->map_memory(kCacheMemoryBase, kCacheDirectSize, chip_->cache_memory().data(), true);
}

// ---------------------------------------------------------------- boot and reset

void Board::reset_models() {
  // The queue is emptied before the models are reset, so that no event from before the reset
  // reaches them and whatever they schedule while resetting stays queued.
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
  reset_run_state();
  // Comes after the chip's reset, because the prices are read from its registers.
  update_memory_timing();
}

void Board::reset_run_state() {
  halted_ = false;
  halt_message_.clear();
  idle_ = false;
  spin_skip_ = false;
  reset_reason_.clear();
  refused_.reset();
  open_bus_pages_.clear();
  stop_requested_ = false;
  interrupted_mode_.reset();
  probe_ = true;
  last_wait_stop_.reset();
  // The breakpoints go before the list does: once it is cleared, nothing here would know which
  // addresses to take back from the engine.
  for (const MemoryWait& wait : memory_waits_) cpu_->remove_breakpoint(wait.address);
  memory_waits_.clear();
}

void Board::boot(const ElfImage& image) {
  // Checked before image_ or any part of the board is changed.
  check_image_fits(image);
  image_ = image;
  show_monitor_rom();
  // The clock goes back before the models are reset, so that they start from cycle 0 and not from
  // the old time.
  restart_clock();
  reset_models();
  bus_.clear_trace();
  console_.clear();
  // The engine's counters are not set back here; their present values are kept as the starting
  // point of this run.
  instructions_base_ = cpu_->instructions();
  cpu_cycles_base_ = cpu_->cycles();
  enter_main();
}

// A fresh start at cycle 0; a waveform dump keeps its time going on.
void Board::restart_clock() {
  // The trace is told while clock_ still holds the old time.
  if (ctx_.trace) ctx_.trace->clock_restarted();
  clock_.reset();
}

// A null `trace` detaches the current one. A new one gets the present values at once, since later
// it would learn of a signal only when that changes.
void Board::attach_wave_trace(WaveTrace* trace) {
  ctx_.trace = trace;
  if (trace) snapshot_signals(*trace);
}

// Every traced signal's value now, the start of a dump.
void Board::snapshot_signals(WaveTrace& trace) {
  Ports& ports = chip_->ports();
  for (int port = 0; port < wave::kPortCount; ++port) {
    for (int pin = 0; pin < wave::kPortPins[port]; ++pin) {
      const Port p = static_cast<Port>(port);
      trace.set(wave::level_id(port, pin), ports.level(p, pin));
      trace.set(wave::output_id(port, pin), ports.is_output(p, pin));
    }
  }
  // The UART lines are given their idle level, high. These, the IIS lines, the keypad rows and the
  // timer outputs below start from fixed levels, not from what the models hold.
  for (uint32_t id : {wave::kUart0Txd, wave::kUart0Rxd, wave::kUart1Txd, wave::kUart1Rxd})
    trace.set(id, 1);
  for (uint32_t id : {wave::kIisLrck, wave::kIisSclk, wave::kIisSdo, wave::kIisSdi})
    trace.set(id, 0);
  trace.set(wave::kLedLeft, leds_->lit(Led::kLeft));
  trace.set(wave::kLedRight, leds_->lit(Led::kRight));
  trace.set(wave::kSegs, segs_->value());
  for (int row = 0; row < 4; ++row) trace.set(wave::kKeypadRow + row, 1);
  const InterruptController& ic = chip_->interrupts();
  // The shift binds tighter than the &, so this is bit s of the pending word: with only bit 2 set,
  // source 2 gives 1 and the others 0.
  for (int s = 0; s < wave::kIrqSources; ++s) trace.set(wave::kIrqLine + s, ic.pending() >> s & 1);
  trace.set(wave::kCpuIrq, ic.irq_asserted());
  trace.set(wave::kCpuFiq, ic.fiq_asserted());
  for (int t = 0; t < wave::kToutCount; ++t) trace.set(wave::kTout + t, 0);
}

void Board::enter_main() {
  program_memory_controller(chip_->memory_controller());
  // The qualified name picks the free function; a plain enter_main would find this member. It is
  // handed RAM as host memory, which is why the range is invalidated afterwards.
  s3cev40::enter_main(*cpu_, ram_.get(), *image_);
  invalidate(kRamBase, kRamSize);
}

// Bank 0 back to the monitor's ROM after a power-on from flash, with the monitor's traps:
// main's return, the host calls' return and the reset vector stop the run as breakpoints.
void Board::show_monitor_rom() {
  if (flash_boot_) {
    flash_boot_ = false;
    flash_window_->set_active(false);
    install_rom();
    cpu_->map_memory(kRomBase, kRomSize, rom_.get(), false);
  }
  set_monitor_traps(true);
}

void Board::set_monitor_traps(bool on) {
  // Keeps the calls idempotent: booting twice in a row adds each breakpoint once, and a single
  // removal takes it away.
  if (on == monitor_traps_) return;
  monitor_traps_ = on;
  for (uint32_t address : {kRomBase, kMainReturn, kCallReturn}) {
    if (on)
      cpu_->add_breakpoint(address);
    else
      cpu_->remove_breakpoint(address);
  }
}

void Board::power_on(const FlashImage& image) {
  // With no ELF, an image without code takes the place of the old one, so that describe() does not
  // name addresses by the symbols of an earlier program.
  image_ = image.elf ? *image.elf : ElfImage::from_code(kRomBase, {});
  flash_->load(image.bytes);
  // The traps must go, as one lies at kRomBase, the reset vector: left on, it would stop the run
  // where the flash's code begins.
  set_monitor_traps(false);
  flash_boot_ = true;
  flash_window_->set_active(true);
  power_cycle();
}

// Unlike do_reset(), this also sets the clock back and clears the bus trace and the console. It
// leaves flash_boot_ and the window alone, so power_on() sets them first.
void Board::power_cycle() {
  restart_clock();
  reset_models();
  bus_.clear_trace();
  console_.clear();
  instructions_base_ = cpu_->instructions();
  cpu_cycles_base_ = cpu_->cycles();
  enter_reset_vector(*cpu_, ram_.get());
  invalidate(kRamBase, kRamSize);
}

void Board::do_reset(const std::string& reason) {
  held_wait_.reset();
  // Logged before reset_models(), which clears reset_reason_. Clock, console text and bus trace
  // carry on through a reset.
  log_.warn("board reset: " + reason);
  reset_models();
  if (flash_boot_) {
    enter_reset_vector(*cpu_, ram_.get());
    invalidate(kRamBase, kRamSize);
  } else {
    enter_main();
  }
}

void Board::halt(uint32_t pc, const std::string& why) {
  // Lets the UART finish first, so that the program's last output is in the console when the run
  // stops. This moves virtual time on.
  drain_console();
  halted_ = true;
  halt_pc_ = pc;
  halt_message_ = "halted in " + describe(pc) + " (pc " + hex_word(pc) + ")";
  if (!why.empty()) halt_message_ += ": " + why;
  stop_cpu(StopReason::kHalted);
}

void Board::drain_console() {
  const Uart& uart = chip_->uart0();
  int events = 0;  // a transmitter that never finishes stops here
  // The condition ends the advance: at once when the transmitter is idle, otherwise when it falls
  // idle or after a million checks that found it busy.
  scheduler_.advance_to(kNever, [&] { return !uart.tx_busy() || events++ >= 1'000'000; });
}

void Board::type_console(std::string_view bytes) { chip_->uart0().push_rx(bytes); }

size_t Board::console_typed_ahead() const { return chip_->uart0().rx_waiting(); }

void Board::run_devices_for_ns(uint64_t ns) {
  // Only the scheduler advances; the CPU executes nothing in this time.
  scheduler_.advance_to(clock_.now() + clock_.cycles_for_ns(ns));
}

std::string Board::describe(uint32_t pc) const {
  // The monitor's names hold only while its ROM is in bank 0; after a start from flash the same
  // addresses belong to the flash's code. Then the image's symbols are tried, and an address that
  // none contains is given in hex.
  if (!flash_boot_)
    if (const auto monitor = describe_monitor(pc)) return *monitor;
  if (image_)
    if (const ElfSymbol* s = image_->containing(pc)) return s->name;
  return hex_word(pc);
}

}  // namespace s3cev40
