#include "machine/idle/idle_skip.h"

#include <algorithm>

namespace s3cev40 {

namespace {
// Repeats of one value at a site before it counts as polled (three equal reads in a row).
constexpr unsigned kIdleRepeats = 2;
}  // namespace

IdleSkip::PollSite& IdleSkip::site_for(uint32_t address, uint32_t value, uint64_t& previous_read) {
  PollSite* oldest = &sites_[0];
  for (PollSite& s : sites_) {
    if (s.last_read != 0 && s.block == block_ && s.address == address) {
      previous_read = s.last_read;
      if (s.value == value) {
        ++s.repeats;
      } else {
        s.value = value;
        s.repeats = 0;
      }
      return s;
    }
    if (s.last_read < oldest->last_read) oldest = &s;
  }
  previous_read = reads_;
  *oldest = PollSite{block_, address, value};
  return *oldest;
}

void IdleSkip::on_read(uint32_t address, uint32_t value, uint64_t valid_until) {
  ++device_reads_;
  if (!enabled_) return;
  ++reads_;
  uint64_t previous_read = 0;
  PollSite& site = site_for(address, value, previous_read);
  site.valid_until = valid_until;
  site.last_read = reads_;
  site.seen_since_skip = true;
  if (site.repeats < kIdleRepeats) return;

  uint64_t target = std::min(scheduler_.next_due(), limit_);
  for (const PollSite& s : sites_) {
    if (s.last_read <= previous_read) continue;  // not part of the loop's body
    if (s.repeats < kIdleRepeats || !s.seen_since_skip) return;
    target = std::min(target, s.valid_until);
  }
  if (target == kNever || target <= scheduler_.clock().now()) return;
  pending_ = target;
  if (!confirm_) jump();
}

void IdleSkip::confirm_jump(uint64_t place, uint64_t registers) {
  // A state seen before at this boundary: the loop runs in a cycle (an inner loop of a fixed
  // count inside the wait comes back to its start). A new one: it may be counting.
  const uint64_t state = registers ^ (place * 0x9e3779b97f4a7c15ULL);
  const uint64_t now = scheduler_.clock().now();
  const auto seen = std::find_if(recent_states_.begin(), recent_states_.end(),
                                 [state](const SeenState& s) { return s.state == state; });
  if (seen == recent_states_.end()) {
    pending_ = kNever;
    recent_states_[next_state_++ % recent_states_.size()] = {state, now};
    return;
  }
  // Whole passes only: the rest of the last one the CPU runs.
  const uint64_t pass = now - seen->cycle;
  seen->cycle = now;
  if (pass > 0 && pending_ != kNever && pending_ > now)
    pending_ = now + (pending_ - now) / pass * pass;
  jump();
}

void IdleSkip::jump() {
  const uint64_t target = pending_;
  pending_ = kNever;
  VirtualClock& clock = scheduler_.clock();
  if (target <= clock.now()) return;
  clock.jump_to(target);
  ++skips_;
  for (PollSite& s : sites_) s.seen_since_skip = false;
  recent_states_.fill({});  // a pass measured across the jump would not be one
}

void IdleSkip::skip_to_next_event() {
  const uint64_t next = std::min(scheduler_.next_due(), limit_);
  if (next != kNever) scheduler_.clock().jump_to(next);
}

uint64_t IdleSkip::skip_whole_passes(uint64_t pass) {
  const uint64_t next = std::min(scheduler_.next_due(), limit_);
  VirtualClock& clock = scheduler_.clock();
  if (next == kNever || pass == 0 || next <= clock.now()) return 0;
  const uint64_t passes = (next - clock.now()) / pass;
  if (passes > 0) clock.jump_to(clock.now() + passes * pass);
  return passes;
}

void IdleSkip::restore_polling() {
  sites_ = saved_sites_;
  for (PollSite& s : sites_) s.seen_since_skip = false;
}

void IdleSkip::forget_repeats() {
  for (PollSite& s : sites_) s.repeats = 0;
  pending_ = kNever;
  recent_states_.fill({});
}

void IdleSkip::reset_polling() {
  sites_.fill(PollSite{});
  reads_ = 0;
}

void IdleSkip::state(StateVisitor& v) {
  v("block", block_);
  v("sites", sites_);
  v("saved_sites", saved_sites_);
  v("reads", reads_);
  v("fresh_from", fresh_from_);
  v("device_reads", device_reads_);
  v("skips", skips_);
  v("pending", pending_);
  v("recent_states", recent_states_);
  v("next_state", next_state_);
}

}  // namespace s3cev40
