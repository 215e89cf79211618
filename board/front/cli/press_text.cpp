/*
 * Turns one KEY@TIME text into a ScriptedInput, or throws a PressTextError that quotes the whole
 * text. Both public functions share one parser and differ in whether a DURATION may follow. The
 * key is looked up before either time is read, so an unknown key is reported ahead of a bad time.
 */
#include "front/cli/press_text.h"

#include <string>

#include "devices/input_script.h"
#include "io/duration.h"

namespace s3cev40 {

namespace {

const char* const kKeyNames = "0..9, a..f, left, right";

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text).push_back('\'');
  return out;
}

uint64_t parse_time(std::string_view whole, std::string_view field, const char* what) {
  const auto ns = parse_duration_ns(field);
  if (!ns)
    throw PressTextError(quoted(whole) + ": " + quoted(field) + " is not a " + what +
                         " (for example 1.5s, 500ms)");
  return *ns;
}

ScriptedInput parse(std::string_view text, bool duration_allowed) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos)
    throw PressTextError(quoted(text) + ": expected " +
                         (duration_allowed ? "KEY@TIME[:DURATION]" : "KEY@TIME"));
  const std::string_view name = text.substr(0, at);
  std::string_view time = text.substr(at + 1), duration;
  const size_t colon = time.find(':');
  if (colon != std::string_view::npos) {
    if (!duration_allowed) throw PressTextError(quoted(text) + ": expected KEY@TIME, no DURATION");
    duration = time.substr(colon + 1);
    time = time.substr(0, colon);
  }
  const auto input = input_from_name(name);
  if (!input)
    throw PressTextError(quoted(text) + ": unknown key " + quoted(name) + " (keys: " + kKeyNames +
                         ")");
  ScriptedInput out{*input, parse_time(text, time, "time"), std::nullopt};
  // Tests the colon, not the text after it, so "a@1s:" hands parse_time an empty duration instead
  // of taking the default.
  if (colon != std::string_view::npos) {
    out.hold_ns = parse_time(text, duration, "duration");
    if (*out.hold_ns == 0) throw PressTextError(quoted(text) + ": the duration must be positive");
  } else if (duration_allowed) {
    out.hold_ns = kDefaultPressNs;
  }
  return out;
}

}  // namespace

ScriptedInput parse_press(std::string_view text) { return parse(text, true); }
ScriptedInput parse_moment(std::string_view text) { return parse(text, false); }

}  // namespace s3cev40
