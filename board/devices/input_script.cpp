/*
 * Plays operator actions from one sorted list with one timer. add() inserts an action by its
 * moment, arm() posts the timer for the entry at next_, and run_due() applies what has come due
 * through set() and arms again. Entries before next_ are done, so searches and removals start
 * there.
 */
#include "devices/input_script.h"

#include <algorithm>

#include "sim/duration.h"

namespace s3cev40 {

namespace {

// Picoseconds of a moment in nanoseconds, saturating far beyond any run.
uint64_t ps_of(uint64_t ns) { return Duration::ns(ns).in_ps(); }

}  // namespace

InputScript::InputScript(Context& ctx, Keypad& keypad, PushButtons& buttons)
    : ctx_(ctx), keypad_(keypad), buttons_(buttons), timer_(ctx.scheduler, [this] { run_due(); }) {}

void InputScript::press(Input input, uint64_t at_ns, uint64_t hold_ns) {
  add({ps_of(at_ns), input, true});
  // With hold_ns 0 both actions share a moment; the press still runs first because it is added
  // first.
  add({(Duration::ns(at_ns) + Duration::ns(hold_ns)).in_ps(), input, false});
}

void InputScript::hold(Input input, uint64_t at_ns) { add({ps_of(at_ns), input, true}); }

void InputScript::release(Input input, uint64_t at_ns) { add({ps_of(at_ns), input, false}); }

namespace {
PushButton button_of(Input input) {
  return input == Input::kLeftButton ? PushButton::kLeft : PushButton::kRight;
}
}  // namespace

void InputScript::set(Input input, bool down) {
  if (is_keypad_key(input)) {
    if (down)
      keypad_.press(key_code(input));
    else
      keypad_.release(key_code(input));
  } else if (down) {
    buttons_.press(button_of(input));
  } else {
    buttons_.release(button_of(input));
  }
}

bool InputScript::down(Input input) const {
  return is_keypad_key(input) ? keypad_.pressed(key_code(input))
                              : buttons_.pressed(button_of(input));
}

void InputScript::add(Action action) {
  // After every pending action at the same moment or earlier.
  const auto later =
      std::upper_bound(actions_.begin() + static_cast<std::ptrdiff_t>(next_), actions_.end(),
                       action.ps, [](uint64_t ps, const Action& a) { return ps < a.ps; });
  // With moments 5, 5 and 9 pending, a new 5 goes just before the 9. The new action may now be the
  // earliest, so arm() follows.
  actions_.insert(later, action);
  arm();
}

void InputScript::clear() {
  timer_.cancel();
  actions_.clear();
  next_ = 0;
}

void InputScript::clear(Input input) {
  const auto first = actions_.begin() + static_cast<std::ptrdiff_t>(next_);
  actions_.erase(
      std::remove_if(first, actions_.end(), [&](const Action& a) { return a.input == input; }),
      actions_.end());
  // arm() posts nothing when no action remains, so without this cancel the timer would stay set
  // for a removed action.
  timer_.cancel();
  arm();
}

bool InputScript::pending(Input input) const {
  return std::any_of(actions_.begin() + static_cast<std::ptrdiff_t>(next_), actions_.end(),
                     [&](const Action& a) { return a.input == input; });
}

void InputScript::rearm() {
  timer_.cancel();
  arm();
}

void InputScript::arm() {
  if (next_ < actions_.size()) timer_.at_ps(actions_[next_].ps);
}

void InputScript::run_due() {
  const uint64_t now = ctx_.clock.picoseconds();
  while (next_ < actions_.size() && actions_[next_].ps <= now) {
    // Copied, and next_ advanced, before set() runs, so nothing here depends on the list entry
    // afterwards.
    const Action action = actions_[next_++];
    set(action.input, action.down);
  }
  arm();
}

void InputScript::state(StateVisitor& v) {
  v("actions", actions_);
  v("next", next_);
  // A larger next_ would put begin() + next_ past the end and make the unsigned count in pending()
  // wrap.
  if (v.loading() && next_ > actions_.size()) throw StateError("input script: past its end");
  v("timer", timer_);
}

}  // namespace s3cev40
