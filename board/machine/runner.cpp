/*
 * Runs the board as a series of pieces of work. Each asks the holder, if there is one, what to do,
 * then moves the board forward or back through the history, keeps the result and reports it to the
 * holder. run_until_ps() repeats this until something ends the run, while slice() does it once.
 */
#include "machine/runner.h"

#include <algorithm>

namespace s3cev40 {

Runner::Runner(Board& board, Holder* holder, RunnerHooks hooks)
    : board_(board), holder_(holder), hooks_(std::move(hooks)) {}

// A board the holder holds is never finished: the holder decides what comes next.
bool Runner::finished(uint64_t end_ps) {
  // While the board is held, neither its halt, the end time nor the stop hook is looked at; the
  // run then ends only by next_work() answering kEnd.
  if (held()) return false;
  return board_.halted() || board_.clock().picoseconds() >= end_ps ||
         (hooks_.stop && hooks_.stop());
}

bool Runner::work(Duration length, uint64_t end_ps, const std::function<bool()>& give_up) {
  const Holder::Work work = holder_ ? holder_->next_work(give_up) : Holder::Work::kRun;
  if (work == Holder::Work::kEnd) {
    ended_by_holder_ = true;
    return false;
  }
  const bool back = work == Holder::Work::kStepBack || work == Holder::Work::kContinueBack;
  if (back) {
    last_ = go_back(work);
  } else {
    // The slice is cut at the run's end: at 50 ms with a length of 20 ms and an end at 60 ms, it
    // stops at 60, not 70.
    last_ = go_forward(work, std::min(ps_after(board_.clock().picoseconds(), length), end_ps));
  }
  if (holder_) holder_->work_done(last_, work);
  return true;
}

RunResult Runner::go_back(Holder::Work work) {
  if (!history_) {
    RunResult r{StopReason::kTimeLimit, board_.clock().now(), board_.reg(15), {}};
    r.history_start = true;
    return r;
  }
  return work == Holder::Work::kStepBack ? history_->step_back(board_)
                                         : history_->continue_back(board_);
}

// Keys typed meanwhile (after_slice hands them over) are from outside the history: it starts
// a checkpoint after them.
RunResult Runner::go_forward(Holder::Work work, uint64_t slice_end) {
  // The history sees the board before it moves and again with the result, so these two calls must
  // stay around the run.
  if (history_) history_->before_work(board_);
  const bool step = work == Holder::Work::kStep;
  const RunResult result = step ? board_.step() : board_.run_until_ps(slice_end);
  if (history_) history_->record(board_, step, slice_end, result);
  const size_t typed = board_.console_typed_ahead();
  if (hooks_.after_slice) hooks_.after_slice();
  if (history_ && board_.console_typed_ahead() != typed) history_->changed();
  return result;
}

RunResult Runner::run_until_ps(uint64_t end_ps) {
  ended_by_holder_ = false;
  while (!finished(end_ps))
    if (!work(kSlice, end_ps, hooks_.give_up)) break;
  return last_;
}

RunResult Runner::slice(Duration length) {
  ended_by_holder_ = false;
  work(length, kNever, [] { return true; });
  return last_;
}

void Runner::end() {
  if (holder_) holder_->run_ended();
}

}  // namespace s3cev40
