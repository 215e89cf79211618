#include "devices/input_script.h"

#include <algorithm>
#include <cctype>

#include "io/duration.h"

namespace s3cev40 {

namespace {

constexpr uint64_t kPsPerNs = 1000;

// Picoseconds of a moment in nanoseconds, saturating far beyond any run.
uint64_t ps_of(uint64_t ns) { return ns > kNever / kPsPerNs ? kNever : ns * kPsPerNs; }
uint64_t sum(uint64_t a, uint64_t b) { return a > kNever - b ? kNever : a + b; }
const char* const kKeyNames = "0..9, a..f, left, right";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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

std::optional<Input> input_from_name(std::string_view name) {
  const std::string n = lower(name);
  if (n == "left") return Input::kLeftButton;
  if (n == "right") return Input::kRightButton;
  if (n.size() != 1) return std::nullopt;
  if (n[0] >= '0' && n[0] <= '9') return keypad_key(n[0] - '0');
  if (n[0] >= 'a' && n[0] <= 'f') return keypad_key(10 + n[0] - 'a');
  return std::nullopt;
}

std::string input_name(Input input) {
  if (input == Input::kLeftButton) return "left";
  if (input == Input::kRightButton) return "right";
  return std::string(1, "0123456789abcdef"[static_cast<int>(input)]);
}

ScriptedInput parse_press(std::string_view text) { return parse(text, true); }
ScriptedInput parse_moment(std::string_view text) { return parse(text, false); }

InputScript::InputScript(Context& ctx, Keypad& keypad, PushButtons& buttons)
    : ctx_(ctx), keypad_(keypad), buttons_(buttons), timer_(ctx) {}

void InputScript::press(Input input, uint64_t at_ns, uint64_t hold_ns) {
  add({ps_of(at_ns), input, true});
  add({ps_of(sum(at_ns, hold_ns)), input, false});
}

void InputScript::hold(Input input, uint64_t at_ns) { add({ps_of(at_ns), input, true}); }

void InputScript::release(Input input, uint64_t at_ns) { add({ps_of(at_ns), input, false}); }

void InputScript::set(Input input, bool down) {
  const int code = static_cast<int>(input);
  if (code < kKeypadKeys) {
    if (down)
      keypad_.press(code);
    else
      keypad_.release(code);
    return;
  }
  const PushButton button = input == Input::kLeftButton ? PushButton::kLeft : PushButton::kRight;
  if (down)
    buttons_.press(button);
  else
    buttons_.release(button);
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

void InputScript::rearm() {
  timer_.cancel();
  arm();
}

void InputScript::arm() {
  if (next_ < actions_.size()) timer_.start(actions_[next_].ps, [this] { run_due(); });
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
