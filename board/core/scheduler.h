#pragma once
// Timed events. Models never poll: a model that must act at a future cycle posts an event;
// the core runs the CPU up to the next due event, runs it, then re-evaluates interrupts.
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_set>
#include <vector>

#include "core/clock.h"

namespace s3cev40 {

class Event;

inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

class Scheduler {
 public:
  using Id = uint64_t;
  using Action = std::function<void()>;

  explicit Scheduler(VirtualClock& clock);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `action` when the clock reaches `cycle` (at once, at the next check, if it has).
  Id at(uint64_t cycle, Action action);
  Id after(uint64_t cycles, Action action) { return at(clock_.now() + cycles, std::move(action)); }
  // Cancels a pending event; cancelling one that ran or was cancelled is harmless.
  void cancel(Id id);

  // Cycle of the earliest pending event, kNever when there is none.
  uint64_t next_due() const { return queue_.empty() ? kNever : queue_.top().cycle; }
  bool empty() const { return queue_.empty(); }
  // Runs every event due by now, in order of cycle then of posting, including those the
  // events post for the current cycle. Returns whether any ran.
  bool run_due();
  // Time passing with the CPU stalled: moves the clock from event to event up to `cycle`,
  // running each at its own cycle, and then to `cycle` (unless it is kNever, where the clock
  // stays at the last event once none is left). Stops early, at the cycle it is at, as soon
  // as `done` holds (checked before the first event and after each cycle's events); returns
  // whether it did.
  bool advance_to(uint64_t cycle, const std::function<bool()>& done = {});

  // Drops every pending event; the Event handles read as not scheduled.
  void clear();
  VirtualClock& clock() { return clock_; }

 private:
  friend class Event;
  void enrol(Event* event) { events_.push_back(event); }
  void withdraw(Event* event);
  void retime();  // MCLK changed: events set for a virtual time move to its new cycle

  struct Entry {
    uint64_t cycle;
    Id id;
    Action action;
    bool operator>(const Entry& o) const { return cycle != o.cycle ? cycle > o.cycle : id > o.id; }
  };
  void drop_cancelled_top();

  VirtualClock& clock_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  std::unordered_set<Id> pending_;    // posted, not yet run or cancelled
  std::unordered_set<Id> cancelled_;  // cancelled, still in the queue
  Id next_id_ = 1;
  std::vector<Event*> events_;  // every live handle
};

}  // namespace s3cev40
