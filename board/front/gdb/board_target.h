#pragma once
// The virtual board as the debugger's target. The board keeps running on its own thread (the
// runner's, for the run command or the front panel), which asks next_work() before each piece
// of work and reports it with work_done(); the debugger holds the board by making next_work()
// wait, and the stub's thread then reads and writes the board while that thread waits.
//
// Memory goes through the board as the CPU's accesses do: RAM and ROM directly, the device
// windows through the bus, one access per aligned word, halfword or byte, so reading a device
// register has the same side effects as a load by the firmware (a UART's receive register
// gives up its byte). Nothing answers elsewhere, and the read or write ends there.
//
// A halt of the board while a debugger is attached stops it there: SIGSEGV when the CPU is in
// abort mode, SIGILL in undefined mode, SIGTRAP otherwise, with the status line's message.
//
// The stub never waits for the board's thread: a debugger that attaches, interrupts or goes
// away asks the board to stop, and the board's thread holds it once the work in hand is done
// (however long the CPU engine takes over it) and reports the stop then. Breakpoints removed
// meanwhile are taken out of the board by its own thread.
//
// Breakpoints (Z0 and Z1 alike) and watchpoints are the board's (its CPU engine's): the image
// in memory is never written. A step is work for the board's thread (Work::kStep: one
// instruction, the clock advanced by exactly its cycles).
//
// The board stops after the instruction that hit a watchpoint. GDB takes ARM watchpoints to
// stop before it, and so steps that instruction with the watchpoints removed before it looks
// at the value: that first step after a watchpoint stop (no register written meanwhile) is
// answered without running anything, since the instruction has run already.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "front/gdb/monitor.h"
#include "front/gdb/target.h"
#include "machine/board.h"
#include "machine/history.h"
#include "machine/runner.h"

namespace s3cev40::gdb {

class BoardTarget : public Target, public Holder {
 public:
  // Held: the board waits for a debugger's `continue` before it runs (the run command's
  // --gdb); otherwise it runs until a debugger attaches (--gdb-no-wait).
  // `trace_out` takes the lines of `monitor trace on`.
  BoardTarget(Board& board, bool start_held, BoardMonitor::Output trace_out = {});

  // --- Holder, from the board's thread (the runner's).
  // Waits while the debugger holds the board (or until `give_up` says so, polled a few times
  // a second), then says what to do: run a slice, step one instruction, or end (killed).
  Work next_work(const std::function<bool()>& give_up = {}) override;
  // The work is done: a halt, a breakpoint, an interrupt request or the end of a step stops
  // the board for an attached debugger, which hears why.
  void work_done(const RunResult& result, Work work) override;
  // The run ends by itself (its time limit): an attached debugger hears that it exited.
  void run_ended() override;
  // True while a debugger holds the board (the board's thread then waits in next_work).
  bool held() override;
  bool attached();
  bool in_control() override { return attached(); }
  // True once a debugger killed the run.
  bool killed() override;

  // --- The front panel beside the debugger (serve --gdb), from the board's thread.
  // Told, from any thread, whenever held() or attached() may have changed or a stop was asked
  // for; it must not call back into the target.
  void set_change_listener(std::function<void()> listener) override;
  // The board does not run (paused or halted): a debugger waiting for it to stop has it now.
  void standing_still() override;
  // Stops a board that runs for an attached debugger as its interrupt does, with `message`
  // shown in the debugger (the page's pause).
  void request_stop(std::string message) override;
  // The board was booted afresh, as `board` (the panel makes a new one at every boot): held
  // there for an attached debugger, which hears `message` when it had let the board run. After
  // a kill, the target starts over as it was made: held for the next debugger, or running.
  void rebooted(Board& board, std::string message) override;
  // The board debugged now (the last one booted), and how many times a kill started the
  // target over.
  Board& board() { return *board_; }
  unsigned restarts();
  // Why the board stopped last.
  StopEvent last_stop();
  // The history the run keeps (the runner's), told of every change the debugger makes.
  void set_history(History* history) { history_ = history; }
  // `monitor reset` boots through this instead of in place.
  void set_reset(BoardMonitor::Reset reset) { monitor_.set_reset(std::move(reset)); }

  // --- Target, from the stub's thread.
  void set_stop_listener(StopListener listener) override;
  bool read_register(int number, uint32_t& value) override;
  bool write_register(int number, uint32_t value) override;
  size_t read_memory(uint32_t address, std::span<uint8_t> out) override;
  size_t write_memory(uint32_t address, std::span<const uint8_t> bytes) override;
  bool insert_breakpoint(BreakpointType type, uint32_t address, uint32_t length) override;
  bool remove_breakpoint(BreakpointType type, uint32_t address, uint32_t length) override;
  void remove_all_breakpoints() override;
  bool resume(ResumeAction action) override;
  void interrupt() override;
  std::optional<StopEvent> halt() override;
  std::string monitor(std::string_view command) override;
  void detach() override;
  void kill() override;

 private:
  // Holds the board and tells the debugger why (with the lock held).
  void stop(std::unique_lock<std::mutex>& lock, StopEvent event);
  void changed();
  StopEvent halt_event() const;
  bool placed(const RunResult& result) const;
  StopEvent stop_event(const RunResult& result);
  StopEvent back_event(const RunResult& result);
  unsigned access_size(uint32_t address, size_t left) const;
  bool mapped(uint32_t address) const;
  struct Point {
    BreakpointType type;
    uint32_t address, length;
  };
  void place(const Point& point);
  bool unplace(const Point& point);
  // On the board's thread, with the lock held: the breakpoints removed while it ran go.
  void take_out_removed();

  void board_changed() {
    if (history_) history_->changed();
  }

  Board* board_;
  History* history_ = nullptr;
  BoardMonitor monitor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  StopListener listener_;
  std::function<void()> change_listener_;
  const bool start_held_;
  bool held_;
  bool attached_;
  bool interrupt_ = false;
  std::string interrupt_message_;
  bool killed_ = false;
  bool ended_ = false;
  unsigned restarts_ = 0;
  Work work_ = Work::kRun;
  StopEvent last_;
  std::vector<Point> removed_;  // removed while the board ran, still in the board
  bool remove_all_ = false;     // all of them were, the same way
  bool watch_stopped_ = false;  // the last stop was a watchpoint's, and nothing changed since
};

}  // namespace s3cev40::gdb
