#pragma once
// What the debugger stub needs of the machine it debugs: registers, memory, breakpoints and
// watchpoints, running and stopping, and the `monitor` commands. The stub knows nothing else
// of the board, so any machine (or a test's fake) that implements this can be debugged.
//
// Threads: the stub calls every member from its own thread, and none of them waits for a
// target that runs: the stub must stay responsive however long the target takes to stop.
// Registers, memory, monitor commands, detach and kill are only called while the target is
// stopped; breakpoints may also be removed while it runs (after a debugger went away). resume()
// returns at once; the target then runs until it stops by itself (a breakpoint, a watchpoint,
// the end of a step, a halt, the end of the run) or because interrupt() or halt() asked it to,
// and reports that stop once through the StopListener, from whatever thread it runs on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace s3cev40::gdb {

// Signals as the remote protocol numbers them (GDB's own numbering, the same on every host).
enum class Signal : uint8_t {
  kNone = 0,
  kInterrupt = 2,  // SIGINT: stopped by the debugger's interrupt
  kIllegal = 4,    // SIGILL: an undefined instruction
  kTrap = 5,       // SIGTRAP: a breakpoint, a step, a halt
  kAbort = 6,      // SIGABRT
  kKill = 9,       // SIGKILL
  kSegv = 11,      // SIGSEGV: a data or prefetch abort
};

enum class StopKind {
  kSignal,         // a signal and nothing more (a step's end, an interrupt, a halt)
  kSoftwareBreak,  // a Z0 breakpoint
  kHardwareBreak,  // a Z1 breakpoint
  kWriteWatch,     // a Z2 watchpoint, at data_address
  kReadWatch,      // a Z3 watchpoint
  kAccessWatch,    // a Z4 watchpoint
  kExited,         // the machine is gone (the run ended): exit_code
  kHistoryStart,   // going back, the start of the history kept was reached
};

struct StopEvent {
  StopKind kind = StopKind::kSignal;
  Signal signal = Signal::kTrap;
  uint32_t data_address = 0;
  int exit_code = 0;
  // One line for the debugger's console, shown before the stop (a halt's status line).
  std::string message;
};

// Z0..Z4 in the protocol's order.
enum class BreakpointType { kSoftware, kHardware, kWriteWatch, kReadWatch, kAccessWatch };

// Forwards, or back through the history the target keeps (`bs`, `bc`).
enum class ResumeAction { kContinue, kStep, kStepBack, kContinueBack };

using StopListener = std::function<void(const StopEvent&)>;

class Target {
 public:
  virtual ~Target() = default;

  // The stub sets this once, before anything else.
  virtual void set_stop_listener(StopListener listener) = 0;

  // Registers by the numbers of registers.h (r0..r15, cpsr, then the banked ones); false for
  // a number the target does not have.
  virtual bool read_register(int number, uint32_t& value) = 0;
  virtual bool write_register(int number, uint32_t value) = 0;

  // Memory as the CPU sees it (devices included, with their side effects). Each returns how
  // many bytes it moved from `address` on, stopping at the first one nothing answers.
  virtual size_t read_memory(uint32_t address, std::span<uint8_t> out) = 0;
  virtual size_t write_memory(uint32_t address, std::span<const uint8_t> bytes) = 0;

  // Counted: the same one inserted twice needs two removals. insert: false when the target
  // cannot place it (a type it lacks, an address it refuses); remove: false when none is
  // there. remove_all: every one the debugger inserted goes (it went away).
  virtual bool insert_breakpoint(BreakpointType type, uint32_t address, uint32_t length) = 0;
  virtual bool remove_breakpoint(BreakpointType type, uint32_t address, uint32_t length) = 0;
  virtual void remove_all_breakpoints() = 0;

  // false when the target cannot do it (a step it cannot take): it stays stopped.
  virtual bool resume(ResumeAction action) = 0;
  // Any thread: a resumed target stops soon and reports Signal::kInterrupt; a stopped one
  // ignores it.
  virtual void interrupt() = 0;
  // A debugger attaches (or goes away): asks a running target to stop, without waiting for
  // it. Returns why the target is stopped when it is (also the answer to "why are you
  // stopped" at any time while stopped), or nullopt when it still runs: its stop is then
  // reported through the StopListener once it has stopped.
  virtual std::optional<StopEvent> halt() = 0;

  // One `monitor` command line; the answer is one line (a problem with the command included).
  virtual std::string monitor(std::string_view command) = 0;

  // The debugger leaves and the target runs on (the stub has removed its breakpoints and
  // watchpoints first, with remove_all_breakpoints).
  virtual void detach() = 0;
  // The debugger kills the program.
  virtual void kill() = 0;
};

}  // namespace s3cev40::gdb
