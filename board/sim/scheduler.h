#pragma once
// Timed events. Models never poll: a model that must act at a future cycle posts an event;
// the core runs the CPU up to the next due event, runs it, then re-evaluates interrupts.
//
// The schedule is an intrusive list sorted by cycle, then by posting: posting, moving and
// cancelling an event neither allocate nor hash, and the next due cycle is the head's.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/clock.h"

namespace s3cev40 {

class Event;

inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

class Scheduler {
 public:
  using Id = uint64_t;
  using Action = std::function<void()>;

  // One place in the schedule, embedded in what it times (an Event).
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    bool linked() const { return linked_; }

   protected:
    ~Entry() = default;
    virtual void fire() = 0;

   private:
    friend class Scheduler;
    uint64_t due_ = kNever;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool linked_ = false;
  };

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
  uint64_t next_due() const { return head_ ? head_->due_ : kNever; }
  bool empty() const { return head_ == nullptr; }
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
  // The place of `entry` in the schedule, counting from the next due (kNever: not pending).
  uint64_t order_of(const Entry* entry) const;
  // After the events' states were loaded: the schedule made again from them, in the order
  // they were saved in. Throws StateError while an action posted by at() is pending, as it
  // cannot be saved (the models' Events can).
  void relink();
  // Whether a state can be saved now: no action posted by at() is pending.
  bool savable() const { return one_shots_.empty(); }
  VirtualClock& clock() { return clock_; }

 private:
  friend class Event;
  // An action posted by at(): it leaves the scheduler's keeping before it runs.
  class OneShot final : public Entry {
   public:
    OneShot(Scheduler& scheduler, Id id, Action action)
        : scheduler_(scheduler), id_(id), action_(std::move(action)) {}

   private:
    void fire() override;
    Scheduler& scheduler_;
    Id id_;
    Action action_;
  };
  void enrol(Event* event) { events_.push_back(event); }
  void withdraw(Event* event);
  void retime();  // MCLK changed: events set for a virtual time move to its new cycle
  // Places `entry` at `cycle`, after every entry due by then.
  void insert(Entry* entry, uint64_t cycle);
  void remove(Entry* entry);
  void spent(Id id) { one_shots_.erase(id); }

  VirtualClock& clock_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  std::vector<Event*> events_;  // every live handle
  // The actions posted by at(), each in an entry of its own until it runs or is cancelled.
  std::unordered_map<Id, std::unique_ptr<OneShot>> one_shots_;
  Id next_id_ = 1;
};

}  // namespace s3cev40
