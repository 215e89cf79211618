#pragma once
// The virtual S3CEV40: CPU, memory, clock, scheduler, the chip's peripherals and the board's
// devices wired together, and the run loop that drives them (board.cpp). The boot monitor
// (boot_monitor.h) and idle skipping (idle_skip.h) have their own files, and so do the host's
// calls and memory accesses (host_access.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu.h"
#include "core/duration.h"
#include "core/log.h"
#include "core/memory_map.h"
#include "core/scheduler.h"
#include "devices/am29lv160db.h"
#include "devices/input_script.h"
#include "devices/keypad.h"
#include "devices/leds.h"
#include "devices/push_buttons.h"
#include "devices/segs.h"
#include "devices/uda1341ts.h"
#include "io/elf.h"
#include "io/flash_image.h"
#include "machine/idle_skip.h"
#include "soc/chip.h"

namespace s3cev40 {

// Cycles one instruction takes (the ARM7TDMI runs uncached code from SDRAM).
inline constexpr uint64_t kCyclesPerInstruction = 2;

struct BoardOptions {
  bool idle_skip = true;
  bool trace = false;
};

enum class StopReason {
  kTimeLimit,     // the run reached its time limit
  kHalted,        // the CPU spins where nothing can ever wake it, or hit a monitor trap
  kCallReturned,  // a host call's function returned
};

struct RunResult {
  StopReason reason;
  uint64_t cycle;
  uint32_t pc;
  std::string message;  // for halts: "halted in isr_TIMER0_dummy (pc 0x0c1003a4)"
};

struct MmioRegion;
class FlashWindow;

class Board {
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

  Cpu& cpu() { return cpu_; }
  VirtualClock& clock() { return clock_; }
  Scheduler& scheduler() { return scheduler_; }
  Bus& bus() { return bus_; }
  IdleSkip& idle_skip() { return idle_skip_; }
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
  uint64_t instructions() const { return instructions_; }

 private:
  friend struct BoardHooks;
  void map_memory();
  void install_hooks();
  void install_rom();
  void reset_models();
  void enter_main();
  void show_monitor_rom();

  // Block hook, the core's heartbeat; see board.cpp.
  void on_block(uint32_t address, uint32_t size);
  bool on_special_address(uint32_t address);
  bool branches_to_self(uint32_t address) const;
  void on_idle_loop(uint32_t address);
  uint64_t register_digest() const;
  bool spins_on_memory(uint32_t address, uint32_t size);
  bool try_interrupt(uint32_t address);
  void note_interrupted(uint32_t address);
  void take_pending_fault(uint32_t address);
  void on_swi();
  void on_hole_access(uint32_t address, bool write);
  void request_stop(uint32_t resume, StopReason reason);
  void halt(uint32_t pc, const std::string& why);
  void wait_while_idle();
  void handle_start_error(uc_err err);
  void enter_through_slot(uint32_t slot, uint32_t mode, uint32_t disable, uint32_t lr);
  void enter_through_vector(uint32_t slot, uint32_t mode, uint32_t disable, uint32_t lr);
  void do_reset(const std::string& reason);
  template <typename T>
  T read_value(uint32_t address);
  template <typename T>
  void write_value(uint32_t address, T value);

  BoardOptions options_;
  Cpu cpu_;
  VirtualClock clock_;
  Scheduler scheduler_{clock_};
  Log log_;
  Bus bus_{scheduler_, log_};
  IdleSkip idle_skip_{scheduler_, options_.idle_skip};
  Context ctx_;
  std::unique_ptr<uint8_t[]> ram_;
  std::unique_ptr<uint8_t[]> rom_;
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
  std::optional<ElfImage> image_;

  // Run state.
  uint32_t resume_ = 0;
  uint64_t budget_end_ = kNever;
  bool stop_requested_ = false;
  StopReason stop_reason_ = StopReason::kTimeLimit;
  bool halted_ = false;
  std::string halt_message_;
  uint32_t halt_pc_ = 0;
  bool idle_ = false;
  std::string reset_reason_;
  struct Fault {
    uint32_t address;
    bool write;
  };
  std::optional<Fault> pending_fault_;
  uint64_t instructions_ = 0;
  bool in_call_ = false;
  bool attention_ = false;
  // The block an interrupt handler will return to, while one runs (for idle detection).
  uint32_t interrupted_block_ = 0;
  bool in_handler_ = false;  // a fault, idle request or reset waits for the next block
  std::vector<std::unique_ptr<MmioRegion>> regions_;

  std::string console_;
  std::function<void(uint8_t)> console_sink_;
};

class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace s3cev40
