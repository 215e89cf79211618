#include "devices/timed_action.h"

#include <utility>

namespace s3cev40 {

void TimedAction::start(uint64_t ps, std::function<void()> action) {
  cancel();
  ps_ = ps;
  action_ = std::move(action);
  pending_ = true;
  post();
}

void TimedAction::cancel() {
  if (pending_) ctx_.scheduler.cancel(id_);
  pending_ = false;
}

void TimedAction::post() {
  id_ = ctx_.scheduler.at(ctx_.clock.cycle_at_picoseconds(ps_), [this] { fire(); });
}

void TimedAction::fire() {
  if (ctx_.clock.picoseconds() < ps_) return post();  // MCLK rose since it was posted
  pending_ = false;
  // The action may start this timer again: run a copy.
  const std::function<void()> action = action_;
  action();
}

}  // namespace s3cev40
