#include "machine/runner.h"

#include <algorithm>

namespace s3cev40 {

Runner::Runner(Board& board, Holder* holder, RunnerHooks hooks)
    : board_(board), holder_(holder), hooks_(std::move(hooks)) {}

// A board the holder holds is never finished: the holder decides what comes next.
bool Runner::finished(uint64_t end_ps) {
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
  last_ =
      work == Holder::Work::kStep
          ? board_.step()
          : board_.run_until_ps(std::min(ps_after(board_.clock().picoseconds(), length), end_ps));
  if (hooks_.after_slice) hooks_.after_slice();
  if (holder_) holder_->work_done(last_, work);
  return true;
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
