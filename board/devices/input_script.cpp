#include "devices/input_script.h"

#include <algorithm>
#include <cctype>

#include "sim/duration.h"
#include "io/duration.h"

namespace s3cev40 {

namespace {

// Picoseconds of a moment in nanoseconds, saturating far beyond any run.
uint64_t ps_of(uint64_t ns) { return Duration::ns(ns).in_ps(); }
const char* const kKeyNames = "0..9, a..f, left, right";

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text).push_back('\'');
  return out;
}

uint64_t parse_time(std::string_view whole, std::string_view field, const char* what) {
  const auto ns = parse_duration_ns(field);
  if (!ns)
    throw InputScriptError(quoted(whole) + ": " + quoted(field) + " is not a " + what +
                           " (for example 1.5s, 500ms)");
  return *ns;
}

ScriptedInput parse(std::string_view text, bool duration_allowed) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos)
    throw InputScriptError(quoted(text) + ": expected " +
                           (duration_allowed ? "KEY@TIME[:DURATION]" : "KEY@TIME"));
  const std::string_view name = text.substr(0, at);
  std::string_view time = text.substr(at + 1), duration;
  const size_t colon = time.find(':');
  if (colon != std::string_view::npos) {
    if (!duration_allowed)
      throw InputScriptError(quoted(text) + ": expected KEY@TIME, no DURATION");
    duration = time.substr(colon + 1);
    time = time.substr(0, colon);
  }
  const auto input = input_from_name(name);
  if (!input)
    throw InputScriptError(quoted(text) + ": unknown key " + quoted(name) + " (keys: " + kKeyNames +
                           ")");
  ScriptedInput out{*input, parse_time(text, time, "time"), std::nullopt};
  if (colon != std::string_view::npos) {
    out.hold_ns = parse_time(text, duration, "duration");
    if (*out.hold_ns == 0) throw InputScriptError(quoted(text) + ": the duration must be positive");
  } else if (duration_allowed) {
    out.hold_ns = kDefaultPressNs;
  }
  return out;
}

}  // namespace

ScriptedInput parse_press(std::string_view text) { return parse(text, true); }
ScriptedInput parse_moment(std::string_view text) { return parse(text, false); }

InputScript::InputScript(Context& ctx, Keypad& keypad, PushButtons& buttons)
    : ctx_(ctx), keypad_(keypad), buttons_(buttons), timer_(ctx.scheduler, [this] { run_due(); }) {}

void InputScript::press(Input input, uint64_t at_ns, uint64_t hold_ns) {
  add({ps_of(at_ns), input, true});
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
    const Action action = actions_[next_++];
    set(action.input, action.down);
  }
  arm();
}

}  // namespace s3cev40
