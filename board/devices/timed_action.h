#pragma once
// One pending action at a moment of virtual time (picoseconds since boot), for board devices
// whose timing is given in seconds rather than cycles: a scripted key press, a contact's
// chatter. The action is posted at the cycle that moment falls on at the current MCLK; if
// MCLK rises before then (the firmware programs the PLL), the cycle comes early, and the
// action is posted again for the rest of the way. (A fall of MCLK makes it late by the
// difference; the firmware only ever raises it.)
#include <cstdint>
#include <functional>

#include "core/context.h"

namespace s3cev40 {

class TimedAction {
 public:
  explicit TimedAction(Context& ctx) : ctx_(ctx) {}
  ~TimedAction() { cancel(); }
  TimedAction(const TimedAction&) = delete;
  TimedAction& operator=(const TimedAction&) = delete;

  // Runs `action` when the virtual time reaches `ps`, replacing any action still pending.
  // A moment already past runs at the scheduler's next check.
  void start(uint64_t ps, std::function<void()> action);
  void cancel();
  bool pending() const { return pending_; }

 private:
  void post();
  void fire();

  Context& ctx_;
  Scheduler::Id id_ = 0;
  bool pending_ = false;
  uint64_t ps_ = 0;
  std::function<void()> action_;
};

}  // namespace s3cev40
