#pragma once
// The operator's scripted input as the command line writes it (--press, --hold, --release):
//   KEY          0..9, a..f (either case): keypad keys KEYPAD_KEY0..KEYPAD_KEYF;
//                left, right: the push buttons
//   KEY@TIME     the key at a moment, TIME a duration since boot: 1.5s, 500ms, 2s
//   KEY@TIME:DURATION   a press held for DURATION (positive), then released
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "devices/input.h"

namespace s3cev40 {

// A bad text; the message is one line naming the text and the problem.
class PressTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScriptedInput {
  Input input;
  uint64_t at_ns;
  std::optional<uint64_t> hold_ns;  // from KEY@TIME:DURATION
};

// "KEY@TIME[:DURATION]": `hold_ns` is DURATION, or kDefaultPressNs when it is absent.
ScriptedInput parse_press(std::string_view text);
// "KEY@TIME": no DURATION allowed.
ScriptedInput parse_moment(std::string_view text);

}  // namespace s3cev40
