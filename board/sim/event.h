#pragma once
// An owning handle on one timed action of a model: scheduled at an MCLK cycle or at a
// virtual time, moved, cancelled, and cancelled when the handle goes. A model keeps one Event
// per thing it waits for (a timer reaching zero, a character leaving the line) instead of a
// scheduler id and the cycle it was posted for.
#include <cstdint>
#include <functional>

#include "sim/duration.h"
#include "sim/scheduler.h"
#include "sim/state.h"

namespace s3cev40 {

class Event final : private Scheduler::Entry {
 public:
  using Action = std::function<void()>;

  Event(Scheduler& scheduler, Action action);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Runs the action when the clock reaches `cycle` (at the next check if it has), in place
  // of any time set before; kNever cancels. An event already due at `cycle` keeps its place
  // among the events of that cycle.
  void at(uint64_t cycle);
  void after(uint64_t cycles) { at(scheduler_.clock().now() + cycles); }
  // Runs the action when virtual time reaches `ps` picoseconds, whatever MCLK does before.
  void at_ps(uint64_t ps);
  void after(Duration d) { at_ps(ps_after(scheduler_.clock().picoseconds(), d)); }
  void cancel();

  bool scheduled() const { return linked(); }
  // The cycle it is due at (while its action runs, the cycle it was due at), kNever when
  // not scheduled.
  uint64_t cycle() const { return cycle_; }

  // When it is due (by cycle, or by virtual time) and its place among the events of that
  // cycle; loading sets them only: Scheduler::relink() puts the events back in order.
  void state(StateVisitor& v);

 private:
  friend class Scheduler;
  void post(uint64_t cycle);
  void fire() override;
  void forget() { cycle_ = kNever, ps_ = kNever; }  // the scheduler was cleared
  void retime();                                    // MCLK changed

  Scheduler& scheduler_;
  Action action_;
  uint64_t cycle_ = kNever;
  uint64_t ps_ = kNever;  // the virtual time it is set for, if set by time
  uint64_t order_ = 0;    // its place in the schedule, as loaded
};

}  // namespace s3cev40
