#pragma once
// The CPU as the board sees it: one interface, two engines behind it. The Dynarmic engine
// (the default) runs the ARM7TDMI's ARMv4T instruction set with our system layer above the
// JIT; the Unicorn engine (an ARM926, ARMv5TE) is the reference the differential harness
// compares against. Nothing above this interface knows which engine runs.
//
// Time: the engine counts MCLK cycles, each instruction its ARM7TDMI cost with its bus
// accesses priced by the memory timing the host sets (instruction_cost.h). Memory:
// RAM and ROM are host buffers the engine reaches directly; every other address goes to the
// `CpuBus`, which answers for the devices or refuses (a data or prefetch abort).
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "cpu/breakpoints.h"
#include "sim/state.h"

namespace s3cev40 {

class MemoryTiming;

enum class CpuMode : uint32_t {
  kUser = 0x10,
  kFiq = 0x11,
  kIrq = 0x12,
  kSupervisor = 0x13,
  kAbort = 0x17,
  kUndefined = 0x1b,
  kSystem = 0x1f,
};

// CPSR/SPSR fields.
inline constexpr uint32_t kPsrModeMask = 0x1f, kPsrThumb = 1u << 5, kPsrFiqMask = 1u << 6,
                          kPsrIrqMask = 1u << 7, kPsrFlagsMask = 0xf0000000u;

// The seven exceptions, in the order of their vectors.
enum class CpuException { kReset, kUndefined, kSwi, kPrefetchAbort, kDataAbort, kIrq, kFiq };

// What the board answers for the engine.
class CpuBus {
 public:
  virtual ~CpuBus() = default;
  // An access outside RAM and ROM. False: nothing answers there (the CPU takes a data
  // abort). Sizes 1, 2, 4; addresses aligned to the size.
  virtual bool read(uint32_t address, unsigned size, uint32_t& value) = 0;
  virtual bool write(uint32_t address, uint32_t value, unsigned size) = 0;
  // The CPU has entered `kind` (mode, SPSR, LR and PC at the vector already set): the host
  // may redirect the PC (a monitor forwarding through its table, an interrupt controller's
  // vector). `address` is the instruction that raised it, or the next instruction for an
  // interrupt.
  virtual void exception_entered(CpuException kind, uint32_t address) {
    (void)kind;
    (void)address;
  }
  // The next instruction, at `address`, branches to itself (`b .`). True: the engine spends
  // what is left of the run's budget at once, as executing it would; false: the run ends
  // before it, nothing executed (the host decides what a spin means: a halt, a skip).
  virtual bool spinning(uint32_t address) {
    (void)address;
    return true;
  }
};

enum class CpuStop {
  kBudget,      // the cycle budget is spent
  kRequested,   // request_stop() was called
  kBreakpoint,  // the next instruction is at a breakpoint (not executed)
  kWatchpoint,  // the instruction before accessed a watched address (see watch_address)
};

struct CpuRun {
  CpuStop reason;
  uint64_t cycles;             // cycles this call ran
  uint32_t watch_address = 0;  // kWatchpoint: the watched address the access touched
  bool watch_write = false;    // kWatchpoint: the access was a store
};

enum class CpuEngineKind { kDynarmic, kUnicorn };

// Sees every instruction the CPU executes, in order (a profile). `pc` has bit 0 set in Thumb
// state; `cycles` is the engine's cycle count at the instruction's start.
class CpuTracer {
 public:
  virtual ~CpuTracer() = default;
  virtual void instruction(uint32_t pc, uint64_t cycles) = 0;
};

class CpuEngine {
 public:
  virtual ~CpuEngine() = default;
  virtual CpuEngineKind kind() const = 0;
  virtual const char* name() const = 0;

  // --- Memory. [base, base + size) is host memory (4 KiB aligned): RAM when writable, ROM
  // otherwise (a write is a data abort). Every other address goes to the bus.
  virtual void map_memory(uint32_t base, uint32_t size, uint8_t* host, bool writable) = 0;
  // [base, base + size) is a flash chip whose array is `host` (4 KiB aligned). Fetches come
  // from `host`, and so do data reads while reads are direct; every store goes to the bus
  // (`CpuBus::write`, false being a data abort) and never changes `host`. The host changes
  // `host` only between runs or from a bus callback, and then calls invalidate().
  virtual void map_flash(uint32_t base, uint32_t size, const uint8_t* host) = 0;
  // False: data reads of the flash go to the bus too (the chip answers IDs, CFI or status
  // instead of its array). True when the flash is mapped. May be called from a bus callback
  // (the chip changes mode on a command store); the next read sees it.
  virtual void set_flash_reads_direct(bool direct) = 0;
  // A later map_memory or map_flash of a range mapped before replaces that mapping and drops
  // what was translated from it (bank 0 switches between the monitor's ROM and the flash).
  //
  // The host changed mapped memory behind the CPU's back (loaded an image, wrote code):
  // drop what was translated from [address, address + size).
  virtual void invalidate(uint32_t address, uint32_t size) = 0;

  // --- Registers. r0..r15 of the current mode; r15 is the address of the next instruction.
  virtual uint32_t reg(unsigned n) const = 0;
  virtual void set_reg(unsigned n, uint32_t value) = 0;
  virtual uint32_t cpsr() const = 0;
  // r0..r14 and the CPSR as one number: equal digests mean equal registers (to the odds of
  // a 64-bit hash). An engine may read its register file once for it.
  virtual uint64_t register_digest() const;
  // Writes the whole CPSR; a mode change switches the banked registers.
  virtual void set_cpsr(uint32_t value) = 0;
  // The SPSR of `mode` (user and system mode have none: 0, writes ignored).
  virtual uint32_t spsr(CpuMode mode) const = 0;
  virtual void set_spsr(CpuMode mode, uint32_t value) = 0;
  // r0..r15 as `mode` sees them (r8..r12 banked for FIQ, r13/r14 for every exception mode).
  virtual uint32_t banked_reg(CpuMode mode, unsigned n) const = 0;
  virtual void set_banked_reg(CpuMode mode, unsigned n, uint32_t value) = 0;
  CpuMode mode() const { return static_cast<CpuMode>(cpsr() & kPsrModeMask); }
  bool thumb() const { return (cpsr() & kPsrThumb) != 0; }

  // --- Execution.
  // Runs until `cycles` have passed (ending at the first block boundary at or after), a
  // stop is requested, or the next instruction is at a breakpoint. A branch to itself
  // (`b .`) spends what is left of the budget at once, as executing it would, and the run
  // ends there (unless the bus's `spinning` says otherwise).
  virtual CpuRun run(uint64_t cycles) = 0;
  // Executes exactly one instruction (or takes a pending interrupt), breakpoints ignored.
  virtual CpuRun step() = 0;
  // From a bus callback: end the current run at the next boundary the engine allows (at
  // the latest the end of the current block).
  virtual void request_stop() = 0;
  // Cycles executed since the engine was made. Inside a bus callback: up to the accessing
  // instruction (Dynarmic) or up to the end of its block (Unicorn, as the block is counted
  // when it starts).
  virtual uint64_t cycles() const = 0;
  // Instructions executed since the engine was made.
  virtual uint64_t instructions() const = 0;
  // The memory's timing, by which every S and N cycle is priced (null: zero-wait memory).
  // The host calls it again after each change of what `timing` says; the engine prices the
  // code it runs from then on with it. `timing` must outlive the engine.
  virtual void set_memory_timing(const MemoryTiming* timing) = 0;
  // Cycles the CPU spent outside the instructions it ran (the host's stand-ins for code it
  // does not run, as the monitor's forwarding of an exception).
  virtual void add_cycles(uint64_t cycles) = 0;
  // Counts `n` instructions as executed without running them: a pass of a proven wait that
  // the board accounts for itself (it moves the clock; the engine's cycles stay).
  virtual void add_instructions(uint64_t n) = 0;
  // Inside a bus callback: the address of the accessing instruction (Dynarmic) or of the
  // start of its block (Unicorn).
  virtual uint32_t access_pc() const = 0;

  // --- Exceptions. The interrupt request lines: the engine takes FIQ, then IRQ, at the
  // next instruction boundary it allows where the CPSR does not mask them.
  virtual void set_interrupt_lines(bool irq, bool fiq) = 0;
  // Enters `kind` now, with the current r15 as the next instruction.
  virtual void enter_exception(CpuException kind) = 0;

  // --- Breakpoints: a run stops before executing an instruction at `address`. They are
  // counted, per kind, in one set (breakpoints()): an address added twice (the board's own
  // traps and the debugger may share one) stays a breakpoint until it is removed twice. A run
  // starting at a breakpoint executes that instruction first; step() ignores breakpoints.
  // remove_breakpoint: false when there was none of that kind at `address`.
  void add_breakpoint(uint32_t address, BreakpointKind kind = BreakpointKind::kBoard);
  bool remove_breakpoint(uint32_t address, BreakpointKind kind = BreakpointKind::kBoard);

  // --- Watchpoints: a run or step stops with kWatchpoint once the instruction that accessed
  // [address, address + size) the `kind` way has completed (the next one not executed), as
  // an ARM hardware watchpoint does. Counted like breakpoints, per (address, size, kind).
  // Memory without a watchpoint runs at full speed. A watchpoint of size 0 is none.
  void add_watchpoint(uint32_t address, uint32_t size, WatchKind kind);
  bool remove_watchpoint(uint32_t address, uint32_t size, WatchKind kind);

  const Breakpoints& breakpoints() const { return breakpoints_; }
  // Places every breakpoint and watchpoint a debugger placed in `from` here too (a board
  // made afresh takes over the old one's), as many times as there.
  void add_debugger_points(const Breakpoints& from);
  // Removes every breakpoint and watchpoint a debugger placed (it went away).
  void remove_debugger_points();

  // --- A flag the host sets asynchronously (a signal handler): while it is non-zero, a run
  // returns kRequested at the next point where the engine looks, so that code whose runs are
  // slow in wall time still lets a signal end the run soon.
  void set_host_stop(const volatile std::sig_atomic_t* flag) { host_stop_ = flag; }

  // --- Tracing (null: none). While a tracer is set, runs tell it of each instruction before
  // it executes, and may go slower (Dynarmic steps them one at a time); without one, a run
  // costs one test more.
  void set_tracer(CpuTracer* tracer) { tracer_ = tracer; }

  // --- State, between runs: the registers of every mode, the SPSRs, the CPSR (with the
  // Thumb bit) and the counts (the host sets the interrupt lines again). Loading drops
  // everything translated; the host maps memory, breakpoints and timing as before. An engine
  // with no counts of its own keeps its registers only.
  virtual void state(StateVisitor& v) { register_state(v); }

 protected:
  bool host_stopped() const { return host_stop_ && *host_stop_; }
  CpuTracer* tracer() const { return tracer_; }
  // `address` became a breakpoint, or stopped being one: the engine places or takes out its
  // trap there.
  virtual void breakpoint_changed(uint32_t address) = 0;
  // A range of a kind became watched (`added`), or stopped being watched.
  virtual void watchpoint_changed(const Watchpoint& w, bool added) = 0;
  // The registers of every mode, through the accessors above.
  void register_state(StateVisitor& v);

 private:
  const volatile std::sig_atomic_t* host_stop_ = nullptr;
  CpuTracer* tracer_ = nullptr;
  Breakpoints breakpoints_;
};

// The digest of register_digest() from r0..r14 (`r`) and the CPSR.
uint64_t digest_registers(const uint32_t* r, uint32_t cpsr);

std::unique_ptr<CpuEngine> make_cpu_engine(CpuEngineKind kind, CpuBus& bus);
const char* cpu_engine_name(CpuEngineKind kind);
// The engine used where none is named: Dynarmic. A test program may choose another for the
// whole process before it makes its first board.
CpuEngineKind default_cpu_engine();
void set_default_cpu_engine(CpuEngineKind kind);

}  // namespace s3cev40
