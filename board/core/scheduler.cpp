/*
 * Runs actions from a heap ordered by cycle, then by id. A heap cannot drop an entry from its
 * middle, so cancel only marks the id, and the entry goes when it reaches the top. advance_to
 * moves the clock from one due cycle to the next and lets run_due do the work.
 */
#include "core/scheduler.h"

#include <algorithm>

#include "core/event.h"

namespace s3cev40 {

Scheduler::Scheduler(VirtualClock& clock) : clock_(clock) {
  clock_.set_frequency_listener([this] { retime(); });
}

// The listener captures this scheduler, so it must not outlive it.
Scheduler::~Scheduler() { clock_.set_frequency_listener(nullptr); }

void Scheduler::withdraw(Event* event) { std::erase(events_, event); }

void Scheduler::retime() {
  for (Event* event : events_) event->retime();
}

Scheduler::Id Scheduler::at(uint64_t cycle, Action action) {
  const Id id = next_id_++;
  queue_.push(Entry{cycle, id, std::move(action)});
  pending_.insert(id);
  return id;
}

void Scheduler::cancel(Id id) {
  if (pending_.erase(id) != 0) cancelled_.insert(id);
  drop_cancelled_top();
}

void Scheduler::drop_cancelled_top() {
  while (!queue_.empty()) {
    auto it = cancelled_.find(queue_.top().id);
    if (it == cancelled_.end()) return;
    cancelled_.erase(it);
    queue_.pop();
  }
}

bool Scheduler::run_due() {
  bool ran = false;
  drop_cancelled_top();
  while (!queue_.empty() && queue_.top().cycle <= clock_.now()) {
    // Moved out and popped before it runs, because the action may post or cancel and so change the
    // heap. The order depends on cycle and id alone, so emptying the action in place does not
    // disturb it.
    Action action = std::move(const_cast<Entry&>(queue_.top()).action);
    pending_.erase(queue_.top().id);
    queue_.pop();
    action();
    ran = true;
    drop_cancelled_top();
  }
  return ran;
}

bool Scheduler::advance_to(uint64_t cycle, const std::function<bool()>& done) {
  for (;;) {
    if (done && done()) return true;
    const uint64_t next = next_due();
    if (next == kNever || next > cycle) break;
    clock_.jump_to(next);
    run_due();
  }
  if (cycle != kNever) clock_.jump_to(cycle);
  return false;
}

void Scheduler::clear() {
  // Handles forget their ids along with the queue; next_id_ runs on, so an id from before cannot
  // match a later event.
  for (Event* event : events_) event->forget();
  queue_ = {};
  pending_.clear();
  cancelled_.clear();
}

}  // namespace s3cev40
