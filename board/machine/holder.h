#pragma once
// What may hold the board between two pieces of the run loop's work: a debugger. The loop asks
// it what to do next and tells it what was done; it decides when the board runs.
//
// Threads: next_work, work_done, run_ended, standing_still and rebooted are called from the
// board's thread; the others from any thread. A holder calls its change listener from any
// thread whenever held() or in_control() may have changed or a stop was asked for; the
// listener must not call back into the holder.
#include <functional>
#include <string>

#include "machine/board.h"

namespace s3cev40 {

class Holder {
 public:
  // kStepBack and kContinueBack go into the history kept (history.h).
  enum class Work { kRun, kStep, kEnd, kStepBack, kContinueBack };

  virtual ~Holder() = default;

  // --- The run loop.
  // Waits while the board is held (or until `give_up` says so, polled a few times a second),
  // then says what to do: run a slice, step one instruction (forwards or back), continue
  // back, or end the run.
  virtual Work next_work(const std::function<bool()>& give_up) = 0;
  // The work is done: the holder may hold the board now (a halt, a breakpoint, a stop it
  // asked for, the end of a step).
  virtual void work_done(const RunResult& result, Work work) = 0;
  // True while the board is held: the loop then waits in next_work.
  virtual bool held() = 0;
  // The run ended by itself (its end time, a halt left alone).
  virtual void run_ended() = 0;

  // --- Beside a board that also stands still and boots afresh (the front panel's).
  // The holder decides when the board runs: it holds the board or has let it run.
  virtual bool in_control() { return held(); }
  virtual void set_change_listener(std::function<void()> listener) { (void)listener; }
  // The board does not run (paused or halted): a holder waiting for it to stop has it now.
  virtual void standing_still() {}
  // Stops a board the holder lets run, as its own stop does, saying `why`.
  virtual void request_stop(std::string why) { (void)why; }
  // The board was booted afresh, as `board`: a holder in control holds it there, and hears
  // `why` when it had let it run.
  virtual void rebooted(Board& board, std::string why) {
    (void)board;
    (void)why;
  }
  // The holder ended the program (a debugger's kill): the board is to boot afresh.
  virtual bool killed() { return false; }
};

}  // namespace s3cev40
