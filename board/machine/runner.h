#pragma once
// The run loop every front end drives the board with: pieces of work on the board's thread,
// each a slice of virtual time (or, for a debugger, one instruction), until the run's end.
//
// Between two pieces of work the loop looks at what may end the run or hold it: a holder (a
// debugger) says what the next piece is and hears what it did, and waits while it holds the
// board; the hooks let the caller keep its pace and hand over input after each slice, and end
// the run (a signal, a console's escape). The console reaches its terminal and a signal ends
// the run within one slice.
//
// A run ends at its end time, at a halt, when the stop hook says so, or when the holder ends it (a
// debugger killed the program). A debugger's breakpoint or watchpoint ends no run: the holder hears
// of it, and holds the board or lets it go on.
#include <cstdint>
#include <functional>

#include "machine/board.h"
#include "machine/history.h"
#include "machine/holder.h"
#include "sim/duration.h"

namespace s3cev40 {

// The length of a slice of a run.
inline constexpr Duration kSlice = Duration::ms(20);

struct RunnerHooks {
  // After each piece of work: the run's pace waits here, input typed meanwhile goes in.
  std::function<void()> after_slice = nullptr;
  // True when the run is to end now (a signal, the console's escape); asked between pieces of
  // work.
  std::function<bool()> stop = nullptr;
  // While the holder holds the board, asked a few times a second: true gives up waiting and
  // ends the run; none waits as long as the holder holds.
  std::function<bool()> give_up = nullptr;
};

class Runner {
 public:
  explicit Runner(Board& board, Holder* holder = nullptr, RunnerHooks hooks = {});

  // Runs in slices of kSlice until the virtual time reaches `end_ps` or another end comes.
  // Returns the last piece of work's result (the previous call's when none ran).
  RunResult run_until_ps(uint64_t end_ps);
  // One piece of work of at most `length`: what the holder asks for, without waiting for a
  // holder that holds the board (nothing runs then).
  RunResult slice(Duration length);
  // The run ended by itself: the holder hears of it.
  void end();

  // The last run was ended by the holder (next_work said kEnd).
  bool ended_by_holder() const { return ended_by_holder_; }
  const RunResult& last() const { return last_; }
  // The history the run keeps for a holder that goes back (null: none, every step back is at
  // its start). It must outlive the runner.
  void set_history(History* history) { history_ = history; }

 private:
  bool held() { return holder_ && holder_->held(); }
  bool finished(uint64_t end_ps);
  // Asks the holder for the next piece of work and does it; false when the holder ended the
  // run.
  bool work(Duration length, uint64_t end_ps, const std::function<bool()>& give_up);
  RunResult go_back(Holder::Work work);
  RunResult go_forward(Holder::Work work, uint64_t slice_end);

  Board& board_;
  Holder* holder_;
  History* history_ = nullptr;
  RunnerHooks hooks_;
  RunResult last_{StopReason::kTimeLimit, 0, 0, {}};
  bool ended_by_holder_ = false;
};

}  // namespace s3cev40
