#pragma once
// A mechanical switch contact: what the operator does (pressed or not) and what the circuit
// sees (closed or open). Without bounce the contact follows the operator at once. With bounce
// (the default), each press and each release makes the contact chatter in a fixed pattern
// before it rests, so that firmware debouncing meets what a real key does:
//
//   press   at t: closed at t, open at t+0.3 ms, closed at t+0.7, open at t+1.5,
//                 closed at t+2.4, open at t+3.6, closed for good at t+5.0 ms
//   release at t: open at t, closed at t+0.4 ms, open at t+1.0, closed at t+2.0,
//                 open for good at t+3.0 ms
//
// The pattern is the same for every switch and every press, so runs stay identical. An
// operator action during a chatter starts the new pattern at once and drops the rest of the
// old one.
#include <array>
#include <cstdint>
#include <functional>

#include "sim/context.h"
#include "sim/event.h"
#include "sim/state.h"

namespace s3cev40 {

// Times after the operator's action (microseconds) at which the contact changes state. The
// first state is the new one (closed for a press, open for a release); each entry toggles it.
inline constexpr std::array<uint32_t, 6> kPressBounceUs{300, 700, 1500, 2400, 3600, 5000};
inline constexpr std::array<uint32_t, 4> kReleaseBounceUs{400, 1000, 2000, 3000};
// When the contact rests after an action.
inline constexpr uint32_t kPressSettleUs = kPressBounceUs.back();
inline constexpr uint32_t kReleaseSettleUs = kReleaseBounceUs.back();

class Contact {
 public:
  using Listener = std::function<void(bool closed)>;

  explicit Contact(Context& ctx) : ctx_(ctx), chatter_(ctx.scheduler, [this] { toggle(); }) {}

  // Called on every change of closed(), at the virtual time it happens.
  void on_change(Listener listener) { listener_ = std::move(listener); }
  // Switching bounce off ends a chatter under way.
  void set_bounce(bool on);
  bool bounce() const { return bounce_; }

  // The operator presses (true) or lets go (false); repeating the current state does nothing.
  void actuate(bool pressed);
  bool pressed() const { return pressed_; }
  bool closed() const { return closed_; }
  // Ends any chatter: the contact rests where the operator's finger puts it.
  void settle();
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

 private:
  void set_closed(bool closed);
  void schedule_toggle();
  void toggle();

  Context& ctx_;
  Event chatter_;
  Listener listener_;
  bool bounce_ = true;
  bool pressed_ = false, closed_ = false;
  uint64_t action_ps_ = 0;   // when the operator last acted
  size_t toggles_done_ = 0;  // entries of the current pattern already applied
};

}  // namespace s3cev40
