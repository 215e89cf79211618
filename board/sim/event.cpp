#include "sim/event.h"

namespace s3cev40 {

Event::Event(Scheduler& scheduler, Action action)
    : scheduler_(scheduler), action_(std::move(action)) {
  scheduler_.enrol(this);
}

Event::~Event() {
  cancel();
  scheduler_.withdraw(this);
}

void Event::post(uint64_t cycle) {
  if (linked()) {
    if (cycle == cycle_) return;
    scheduler_.remove(this);
  }
  cycle_ = cycle;
  if (cycle != kNever) scheduler_.insert(this, cycle);
}

void Event::at(uint64_t cycle) {
  ps_ = kNever;
  post(cycle);
}

void Event::at_ps(uint64_t ps) {
  ps_ = ps;
  post(ps == kNever ? kNever : scheduler_.clock().cycle_at_picoseconds(ps));
}

void Event::cancel() {
  ps_ = kNever;
  post(kNever);
}

void Event::retime() {
  if (linked() && ps_ != kNever) post(scheduler_.clock().cycle_at_picoseconds(ps_));
}

// Pending, it has a cycle and a place; not pending, neither, nor a time.
void Event::state(StateVisitor& v) {
  uint64_t cycle = cycle_, ps = ps_, order = scheduler_.order_of(this);
  v("cycle", cycle);
  v("ps", ps);
  v("order", order);
  if (!v.loading()) return;
  if ((cycle == kNever) != (order == kNever) || (cycle == kNever && ps != kNever))
    throw StateError("an event is half scheduled");
  cycle_ = cycle;
  ps_ = ps;
  order_ = order;
}

void Event::fire() {
  // Set by time, it may come a cycle early when MCLK changed while the event was due.
  if (ps_ != kNever && scheduler_.clock().picoseconds() < ps_) return at_ps(ps_);
  ps_ = kNever;
  action_();
  if (!linked()) cycle_ = kNever;
}

}  // namespace s3cev40
