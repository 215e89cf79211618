/*
 * Turns one operator action into a series of contact changes. actuate() applies the first change
 * itself, then each toggle() flips the contact and posts the next one until the pattern runs out.
 */
#include "devices/contact_bounce.h"

#include <span>

namespace s3cev40 {

namespace {

std::span<const uint32_t> pattern(bool pressed) {
  if (pressed) return kPressBounceUs;
  return kReleaseBounceUs;
}

}  // namespace

void Contact::actuate(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  chatter_.cancel();
  action_ps_ = ctx_.clock.picoseconds();
  toggles_done_ = 0;
  set_closed(pressed);
  if (bounce_) schedule_toggle();
}

void Contact::set_bounce(bool on) {
  bounce_ = on;
  if (!on) settle();
}

void Contact::settle() {
  chatter_.cancel();
  set_closed(pressed_);
}

void Contact::set_closed(bool closed) {
  if (closed == closed_) return;
  closed_ = closed;
  if (listener_) listener_(closed_);
}

void Contact::schedule_toggle() {
  const std::span<const uint32_t> times = pattern(pressed_);
  // Both patterns have an even number of entries (6 and 4), so the last toggle brings the contact
  // back to pressed_; an odd count would leave it resting in the opposite state.
  if (toggles_done_ >= times.size()) return;
  chatter_.at_ps(ps_after(action_ps_, Duration::us(times[toggles_done_])));
}

void Contact::toggle() {
  ++toggles_done_;
  set_closed(!closed_);
  schedule_toggle();
}

void Contact::state(StateVisitor& v) {
  v("chatter", chatter_);
  v("bounce", bounce_);
  v("pressed", pressed_);
  v("closed", closed_);
  v("action_ps", action_ps_);
  v("toggles_done", toggles_done_);
}

}  // namespace s3cev40
