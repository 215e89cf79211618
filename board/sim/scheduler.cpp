/*
 * Pending work sits in one doubly linked list sorted by due cycle, and running it means unlinking
 * the head and calling its fire(). Events belong to their models and are only registered here,
 * while actions posted by at() are owned by a map until they run or are cancelled. advance_to()
 * drives the clock from one due cycle to the next through run_due(); relink() rebuilds the list
 * from loaded event fields.
 */
#include "sim/scheduler.h"

#include <algorithm>

#include "sim/event.h"
#include "sim/state.h"

namespace s3cev40 {

void Scheduler::OneShot::fire() {
  // spent() frees this object, so the action is moved to the stack first and no member may be
  // touched afterwards.
  Action action = std::move(action_);
  scheduler_.spent(id_);  // deletes this
  action();
}

Scheduler::Scheduler(VirtualClock& clock) : clock_(clock) {
  clock_.set_frequency_listener([this] { retime(); });
}

Scheduler::~Scheduler() {
  clock_.set_frequency_listener(nullptr);
  clear();
}

void Scheduler::withdraw(Event* event) { std::erase(events_, event); }

void Scheduler::retime() {
  for (Event* event : events_) event->retime();
}

void Scheduler::insert(Entry* entry, uint64_t cycle) {
  // Moving a linked entry unlinks it first, so it loses its place: reposted at cycle 200, it goes
  // behind the others already due at 200.
  if (entry->linked_) remove(entry);
  entry->due_ = cycle;
  entry->linked_ = true;
  // Near events are the common case: search from the head for the first one due later.
  Entry* after = head_;
  while (after && after->due_ <= cycle) after = after->next_;
  Entry* before = after ? after->prev_ : tail_;
  entry->prev_ = before;
  entry->next_ = after;
  (before ? before->next_ : head_) = entry;
  (after ? after->prev_ : tail_) = entry;
}

void Scheduler::remove(Entry* entry) {
  if (!entry->linked_) return;
  (entry->prev_ ? entry->prev_->next_ : head_) = entry->next_;
  (entry->next_ ? entry->next_->prev_ : tail_) = entry->prev_;
  entry->prev_ = entry->next_ = nullptr;
  entry->due_ = kNever;
  entry->linked_ = false;
}

Scheduler::Id Scheduler::at(uint64_t cycle, Action action) {
  const Id id = next_id_++;
  auto entry = std::make_unique<OneShot>(*this, id, std::move(action));
  insert(entry.get(), cycle);
  one_shots_.emplace(id, std::move(entry));
  return id;
}

void Scheduler::cancel(Id id) {
  const auto it = one_shots_.find(id);
  if (it == one_shots_.end()) return;
  remove(it->second.get());
  one_shots_.erase(it);
}

bool Scheduler::run_due() {
  bool ran = false;
  while (head_ && head_->due_ <= clock_.now()) {
    Entry* entry = head_;
    // Unlinked before firing, so the event may post itself again and a freed one-shot leaves no
    // pointer in the list.
    remove(entry);
    entry->fire();
    ran = true;
  }
  return ran;
}

bool Scheduler::advance_to(uint64_t cycle, const std::function<bool()>& done) {
  for (;;) {
    if (done && done()) return true;
    const uint64_t next = next_due();
    // With `cycle` at kNever, only an empty schedule ends the loop here.
    if (next == kNever || next > cycle) break;
    clock_.jump_to(next);
    run_due();
  }
  if (cycle != kNever) clock_.jump_to(cycle);
  return false;
}

// Entries are unlinked before the map frees the one-shots among them.
void Scheduler::clear() {
  while (head_) remove(head_);
  for (Event* event : events_) event->forget();
  one_shots_.clear();
}

}  // namespace s3cev40

namespace s3cev40 {

uint64_t Scheduler::order_of(const Entry* entry) const {
  uint64_t order = 0;
  for (const Entry* e = head_; e; e = e->next_, ++order)
    if (e == entry) return order;
  return kNever;
}

void Scheduler::relink() {
  if (!one_shots_.empty()) throw StateError("an action without a model is pending");
  while (head_) remove(head_);
  std::vector<Event*> pending;
  for (Event* event : events_)
    if (event->cycle_ != kNever && event->order_ != kNever) pending.push_back(event);
  std::sort(pending.begin(), pending.end(),
            [](const Event* a, const Event* b) { return a->order_ < b->order_; });
  // Sorted places must read 0, 1, 2 and so on: both 0, 1, 1 and 0, 2 are refused.
  for (size_t i = 0; i < pending.size(); ++i)
    if (pending[i]->order_ != i) throw StateError("the events' places are not one order");
  // insert() puts equals last, so events sharing a cycle keep their saved order.
  for (Event* event : pending) insert(event, event->cycle_);
  for (Event* event : events_)
    if (!event->linked()) event->cycle_ = event->ps_ = kNever;
}

}  // namespace s3cev40
