#pragma once
// The virtual S3CEV40: CPU, memory, clock, scheduler, the chip's peripherals and the board's
// devices wired together (board.cpp), the run loop that drives them (run_loop.cpp) and what
// the board answers the CPU engine (cpu_side.cpp). The boot monitor (boot_monitor.h) and idle
// skipping (idle_skip.h) have their own files, and so do the host's calls into the firmware
// (firmware_calls.cpp) and its reads and writes of registers and memory
// (memory_and_registers.cpp).
//
// Time: the CPU engine runs to a budget, the cycles to the next scheduled event (or the end
// of the run). The clock follows the engine by what it ran: at the end of each run, and
// inside each device access first (sync_clock), so that a model sees the time of the
// accessing instruction (Dynarmic: exactly; Unicorn: the end of its block, as the block is
// counted when it starts). A device access that posts an event earlier than the run's end,
// or asks for the board's attention (a reset, idle mode, a halt), ends the run early
// (request_stop); one that changes an interrupt line tells the engine, which takes the
// interrupt at the next boundary it allows. Idle skipping jumps the clock between runs.
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cpu/cpu_engine.h"
#include "devices/am29lv160db.h"
#include "devices/input_script.h"
#include "devices/keypad.h"
#include "devices/leds.h"
#include "devices/push_buttons.h"
#include "devices/segs.h"
#include "devices/uda1341ts.h"
#include "io/elf.h"
#include "io/flash_image.h"
#include "machine/idle/idle_skip.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/context.h"
#include "sim/duration.h"
#include "sim/log.h"
#include "sim/memory_map.h"
#include "sim/memory_timing.h"
#include "sim/scheduler.h"
#include "soc/chip.h"

namespace s3cev40 {

struct BoardOptions {
  bool idle_skip = true;
  // Each S and N cycle priced by the memory controller's and the cache's registers; off,
  // every access is a one-cycle hit and instructions cost their class's S+N+I cycles.
  bool wait_states = true;
  bool trace = false;
  CpuEngineKind cpu = default_cpu_engine();
  // An access to an external bank where nothing answers is a data abort, as outside the
  // banks, instead of the open bus the chip gives.
  bool strict_bus = false;
  // A CPU engine of the caller's in place of `cpu`'s (a test's fake), made for the board's bus.
  std::function<std::unique_ptr<CpuEngine>(CpuBus&)> make_engine = nullptr;
};

enum class StopReason {
  kTimeLimit,     // the run reached its time limit
  kHalted,        // the CPU spins where nothing can ever wake it, or hit a monitor trap
  kCallReturned,  // a host call's function returned
  kBreakpoint,    // a debugger's breakpoint: the instruction at pc is next, not executed
  kWatchpoint,    // a debugger's watchpoint: the instruction before pc accessed watch_address
};

struct RunResult {
  StopReason reason;
  uint64_t cycle;
  uint32_t pc;
  std::string message;         // for halts: "halted in isr_TIMER0_dummy (pc 0x0c1003a4)"
  uint32_t watch_address = 0;  // kWatchpoint: the watched address the access touched
  bool watch_write = false;    // kWatchpoint: the access was a store
  bool history_start = false;  // a step back found no earlier point in the history kept
};

// Sees what the CPU executes, in the board's cycles (a profile): each instruction before it
// runs, and each exception the CPU enters.
class ExecutionWatcher {
 public:
  virtual ~ExecutionWatcher() = default;
  // `pc` has bit 0 set in Thumb state.
  virtual void instruction(uint32_t pc, uint64_t cycle) = 0;
  // The CPU entered `kind` and goes on at `handler`; `resume` is where the code it left
  // goes on when the handler returns (bit 0: Thumb): the interrupted or aborted instruction,
  // or the one after a SWI or an undefined instruction.
  virtual void exception(CpuException kind, uint32_t resume, uint32_t handler, uint64_t cycle) = 0;
};

struct MmioRegion;
class FlashWindow;

class Board final : private CpuBus, private CpuTracer {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Resets the board and boots `image` as the monitor does; the CPU waits at `main`.
  void boot(const ElfImage& image);
  // Programs `image` into the boot flash and powers the board on as the chip does: PC 0 in
  // supervisor mode with IRQ and FIQ off, every register at its reset value, no monitor;
  // exceptions go through the vectors at 0x00..0x1c of the flash. The symbols are the
  // ELF file's, none for a raw image.
  void power_on(const FlashImage& image);
  // The same power-on again with the flash as it is now (programmed contents kept).
  void power_cycle();
  bool booted_from_flash() const { return flash_boot_; }
  const ElfImage& image() const { return *image_; }

  // Runs until the clock reaches `cycle` (kNever: no limit), the board halts, or a host
  // call returns.
  RunResult run_until(uint64_t cycle);
  // Runs for `ns` of virtual time, however MCLK changes meanwhile.
  RunResult run_for_ns(uint64_t ns) {
    return run_until_ps(ps_after(clock_.picoseconds(), Duration::ns(ns)));
  }
  // Runs until the virtual time reaches `ps` picoseconds (or the board halts, or a call
  // returns), however MCLK changes meanwhile.
  RunResult run_until_ps(uint64_t ps);
  // A flag the host sets asynchronously (a signal handler): while it is non-zero, runs return
  // between two engine runs as at their time limit, so that a run whose slices take long in
  // wall time still notices a signal soon.
  void set_host_stop(const volatile std::sig_atomic_t* flag) {
    host_stop_ = flag;
    cpu_->set_host_stop(flag);
  }
  bool halted() const { return halted_; }
  const std::string& halt_message() const { return halt_message_; }

  // Calls a firmware function with up to 4 register arguments (more go on the stack) and
  // returns r0. Throws CallError if it does not return within `max_ns` of virtual time or the
  // board halts.
  uint32_t call(const std::string& function, const std::vector<uint32_t>& args = {},
                uint64_t max_ns = 5'000'000'000ULL);
  uint32_t call_address(uint32_t address, const std::vector<uint32_t>& args, uint64_t max_ns,
                        const std::string& name);

  // --- Memory (RAM and ROM read directly, device windows through the bus; a write to ROM is
  // dropped).
  uint32_t symbol(const std::string& name) const;
  uint8_t read8(uint32_t address);
  uint16_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  void write8(uint32_t address, uint8_t value);
  void write16(uint32_t address, uint16_t value);
  void write32(uint32_t address, uint32_t value);
  std::vector<uint8_t> read_bytes(uint32_t address, uint32_t size);
  void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes);
  std::string read_string(uint32_t address, uint32_t max = 4096);
  // What a `size`-byte read at `address` would return, changing nothing anywhere: memory
  // directly, device registers through Device::peek, unseen by the trace, idle skipping and
  // the log; none where nothing answers (the debugger and the panel's views).
  std::optional<uint32_t> peek(uint32_t address, unsigned size);
  uint8_t* ram() { return ram_.get(); }
  uint8_t* cache() { return chip_->cache_memory().data(); }

  // --- Registers, with the CPU stopped between runs (for the debugger). `n` 0..15 are r0..r15
  // of the current mode, r15 the next instruction to run; 16 is the CPSR (a mode change
  // switches the banked registers). The banked ones are r8..r14 as `mode` sees them; user and
  // system mode have no SPSR (0, writes ignored).
  static constexpr int kCpsrIndex = 16;
  uint32_t reg(int n);
  void set_reg(int n, uint32_t value);
  uint32_t banked_reg(uint32_t mode, int n);
  void set_banked_reg(uint32_t mode, int n, uint32_t value);
  uint32_t spsr(uint32_t mode);
  void set_spsr(uint32_t mode, uint32_t value);

  // --- The debugger (debugger_stops.cpp). Its breakpoints and watchpoints are the CPU
  // engine's (cpu().add_breakpoint with a debugger's kind, cpu().add_watchpoint): the image in
  // memory is never written, and they are kept across boots. A run stops with kBreakpoint
  // before an instruction at a debugger's breakpoint and with kWatchpoint right after an
  // instruction that accessed a watched range; the next run executes the instruction it
  // stopped at.
  // Executes one instruction, or enters an interrupt that is due, and brings the clock and
  // the models' events up to it: the clock advances by exactly what the CPU ran.
  RunResult step();

  // --- State (board_state.cpp): the CPU's, memory, every model's and the run's, as one list
  // of fields (sim/state.h), between runs. Loaded into a board booted the same way (the same
  // image, from flash or by the monitor), it goes on exactly as the saved one did; the
  // scheduler's events come back from the models' states. Throws StateError when the state
  // does not fit.
  void state(StateVisitor& v);
  // The state as bytes, and the layout digest of its fields (StateWriter). Saving also drops
  // what the CPU has translated, as loading does: the Dynarmic engine prices the first
  // instruction of a block by where the block begins, so the board saved and the board
  // loaded go on alike only from the same (empty) translations.
  std::vector<uint8_t> save_state(uint64_t* layout = nullptr);
  // Loads bytes save_state() made on a board of the same layout; StateError when they do
  // not fit.
  void load_state(const uint8_t* data, size_t size);

  // --- Where the CPU is, in words: "isr_TIMER0_dummy", "monitor handler for pISR_FIQ".
  std::string describe(uint32_t pc) const;

  // --- Console: every byte UART0 has sent, and an optional live sink.
  const std::string& console() const { return console_; }
  // Lets UART0 finish sending what it holds, advancing the clock and the models' events but
  // not the CPU (for a host that inspects the console between calls).
  void drain_console();
  // Advances the clock by `ns`, running the models' events, with the CPU stalled.
  void run_devices_for_ns(uint64_t ns);
  void set_console_sink(std::function<void(uint8_t)> sink) { console_sink_ = std::move(sink); }
  const std::function<void(uint8_t)>& console_sink() const { return console_sink_; }
  // Bytes typed at the console: UART0 receives them at the line's pace.
  void type_console(std::string_view bytes);
  // Bytes typed that UART0 has not yet received.
  size_t console_typed_ahead() const;

  // The waveform dump the models report to (null: none); attaching records every signal's
  // value now as the dump's start.
  void attach_wave_trace(WaveTrace* trace);
  WaveTrace* wave_trace() const { return ctx_.trace; }
  // Tells `watcher` (null: none) of every instruction and exception from now on. While one
  // is set, the CPU runs slower (an instruction at a time on the default engine).
  void set_execution_watcher(ExecutionWatcher* watcher);
  // Called at each entry into the FIQ handler (interrupt statistics); null for none.
  void set_fiq_listener(std::function<void()> listener) { fiq_listener_ = std::move(listener); }

  CpuEngine& cpu() { return *cpu_; }
  VirtualClock& clock() { return clock_; }
  Scheduler& scheduler() { return scheduler_; }
  Bus& bus() { return bus_; }
  IdleSkip& idle_skip() { return idle_skip_; }
  // Passes of a proven wait on memory counted without running the CPU (events in between
  // that could not end the wait).
  uint64_t passes_counted() const { return passes_counted_; }
  // The passes of waits on memory that the clock jumped over.
  uint64_t passes_skipped() const { return passes_skipped_; }
  Log& log() { return log_; }
  Chip& chip() { return *chip_; }
  Segs& segs() { return *segs_; }
  Keypad& keypad() { return *keypad_; }
  PushButtons& push_buttons() { return *push_buttons_; }
  // Scripted presses of keys and buttons at moments of virtual time.
  InputScript& input() { return *input_; }
  Leds& leds() { return *leds_; }
  Uda1341ts& codec() { return *codec_; }
  Am29lv160db& flash() { return *flash_; }
  Context& context() { return ctx_; }
  double seconds() const { return clock_.seconds(); }
  uint64_t instructions() const { return cpu_->instructions() - instructions_base_; }
  // The cycles the CPU has spent executing since the last boot (not those idle skipping
  // jumped over).
  uint64_t cpu_cycles() const { return cpu_->cycles() - cpu_cycles_base_; }
  const MemoryTiming& memory_timing() const { return memory_timing_; }

 private:
  bool host_stopped() const { return host_stop_ && *host_stop_; }
  void map_memory();
  void install_rom();
  void reset_models();
  void reset_run_state();
  void update_memory_timing();
  void enter_main();
  void show_monitor_rom();
  void set_monitor_traps(bool on);
  void do_reset(const std::string& reason);
  void restart_clock();
  void snapshot_signals(WaveTrace& trace);
  void run_state(StateVisitor& v);
  void memory_wait_state(StateVisitor& v);
  void after_loading();
  void drop_translations();
  void invalidate(uint32_t address, uint32_t size) { cpu_->invalidate(address, size); }

  // --- The run loop (run_loop.cpp).
  bool run_cpu();
  uint64_t slice_budget() const;
  void after_run(const CpuRun& run);
  void run_events();
  void update_interrupt_lines();
  bool on_special_address(uint32_t address);
  void confirm_idle_jump();
  struct MemoryWait;
  void watch_memory_wait();
  void on_memory_wait_stop(MemoryWait& wait);
  bool pass_held_wait();
  uint64_t dma_memory_writes();
  void skip_memory_wait_passes(uint64_t cycles, uint64_t instructions);
  void wait_while_idle();
  void halt(uint32_t pc, const std::string& why);
  void stop_cpu(StopReason reason);
  bool debugger_stop(const CpuRun& run);
  RunResult halt_result() const {
    return {StopReason::kHalted, clock_.now(), halt_pc_, halt_message_};
  }

  // --- What the board answers the CPU (cpu_side.cpp).
  bool read(uint32_t address, unsigned size, uint32_t& value) override;
  bool write(uint32_t address, uint32_t value, unsigned size) override;
  void exception_entered(CpuException kind, uint32_t address) override;
  void enter_handler(CpuException kind);
  void tell_exception(CpuException kind, uint32_t address, uint64_t cycle);
  bool spinning(uint32_t address) override;
  void instruction(uint32_t pc, uint64_t engine_cycles) override;
  uint64_t cycle_of(uint64_t engine_cycles) const;
  static bool device_window(uint32_t address, unsigned size);
  void sync_clock();
  void before_device_access();
  void after_device_access();
  void refuse(uint32_t address, bool write);
  bool answer_open_bus(uint32_t address, bool write);
  void log_abort(CpuException kind, uint32_t address);
  bool can_wake() const;
  void forward_through_slot(uint32_t slot, uint32_t lr);
  uint64_t vectored_branch_cycles() const;
  uint64_t monitor_forwarding_cycles(bool interrupt, uint32_t vector) const;
  void note_interrupted();
  std::optional<int> acknowledge_interrupt(CpuException kind);

  template <typename T>
  T read_value(uint32_t address);
  template <typename T>
  void write_value(uint32_t address, T value);

  BoardOptions options_;
  VirtualClock clock_;
  Scheduler scheduler_{clock_};
  Log log_;
  Bus bus_{scheduler_, log_};
  IdleSkip idle_skip_{scheduler_, options_.idle_skip};
  Context ctx_;
  MemoryTiming memory_timing_;
  std::unique_ptr<uint8_t[]> ram_;
  std::unique_ptr<uint8_t[]> rom_;
  std::unique_ptr<CpuEngine> cpu_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<Segs> segs_;
  std::unique_ptr<Keypad> keypad_;
  std::unique_ptr<PushButtons> push_buttons_;
  std::unique_ptr<InputScript> input_;
  std::unique_ptr<Leds> leds_;
  std::unique_ptr<Uda1341ts> codec_;
  std::unique_ptr<Am29lv160db> flash_;
  std::unique_ptr<FlashWindow> flash_window_;
  bool flash_boot_ = false;
  bool monitor_traps_ = false;
  std::optional<ElfImage> image_;

  // Run state.
  uint64_t engine_mark_ = 0;  // the engine's cycle count the clock has followed to
  uint64_t instructions_base_ = 0;
  uint64_t cpu_cycles_base_ = 0;  // the engine's cycle count at the last boot  // the engine's
                                  // instruction count at the last boot
  uint64_t run_end_ = kNever;     // the cycle the current engine run is budgeted to
  uint64_t budget_end_ = kNever;
  bool stop_requested_ = false;
  const volatile std::sig_atomic_t* host_stop_ = nullptr;
  StopReason stop_reason_ = StopReason::kTimeLimit;
  bool halted_ = false;
  std::string halt_message_;
  uint32_t halt_pc_ = 0;
  bool idle_ = false;
  bool spin_skip_ = false;  // the CPU spins on `b .`: the clock jumps to the next event
  std::string reset_reason_;
  std::optional<uint32_t> refused_;  // the address of the access the bus just refused
  bool refused_write_ = false;
  // The 4 KB pages of the empty banks whose first access was logged.
  std::unordered_set<uint32_t> open_bus_pages_;
  bool in_call_ = false;
  bool probe_ = true;  // the next run is short: a wait on memory may be about to start
  // While an interrupt handler runs: the mode it interrupted (for idle detection).
  std::optional<uint32_t> interrupted_mode_;
  uint64_t exceptions_ = 0;       // exceptions entered
  uint64_t device_accesses_ = 0;  // device accesses made by the CPU
  // Waits on memory (one-block RAM loops that only load and compare) found so far, each
  // trapped at its start (see watch_memory_wait), and the last stop at one.
  // A few at most: a vector searched in order costs less than a hash at every stop.
  struct MemoryWait {
    uint32_t address;
    std::vector<uint32_t> words;
  };
  std::vector<MemoryWait> memory_waits_;
  MemoryWait* memory_wait_at(uint32_t address);
  // The stop a run ended with at a debugger's breakpoint or watchpoint.
  std::optional<RunResult> debugger_stop_;
  struct WaitStop {
    uint32_t address;
    uint64_t instructions, exceptions, device_accesses, cycles;
    bool operator==(const WaitStop&) const = default;
    template <class V>
    void state(V& v) {
      v("address", address), v("instructions", instructions), v("exceptions", exceptions);
      v("device_accesses", device_accesses), v("cycles", cycles);
    }
  };
  std::optional<WaitStop> last_wait_stop_;
  // The wait on memory just proven and skipped, while nothing but events has happened since:
  // its pass in instructions and engine cycles, and the DMA's writes to memory then.
  struct HeldWait {
    uint32_t address;
    uint64_t instructions, cycles, dma_writes;
    bool operator==(const HeldWait&) const = default;
    template <class V>
    void state(V& v) {
      v("address", address), v("instructions", instructions), v("cycles", cycles);
      v("dma_writes", dma_writes);
    }
  };
  std::optional<HeldWait> held_wait_;
  uint64_t passes_counted_ = 0;
  uint64_t passes_skipped_ = 0;

  std::string console_;
  std::function<void(uint8_t)> console_sink_;
  std::function<void()> fiq_listener_;
  ExecutionWatcher* execution_watcher_ = nullptr;
};

class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace s3cev40
