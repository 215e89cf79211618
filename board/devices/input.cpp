/*
 * Converts inputs to and from their names, relying on keypad codes 0..15 coming first in the enum.
 */
#include "devices/input.h"

#include <cctype>

namespace s3cev40 {

std::optional<Input> input_from_name(std::string_view name) {
  std::string n(name);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "left") return Input::kLeftButton;
  if (n == "right") return Input::kRightButton;
  if (n.size() != 1) return std::nullopt;
  if (n[0] >= '0' && n[0] <= '9') return keypad_key(n[0] - '0');
  // 'c' gives 10 + 2 = 12.
  if (n[0] >= 'a' && n[0] <= 'f') return keypad_key(10 + n[0] - 'a');
  return std::nullopt;
}

std::string input_name(Input input) {
  if (input == Input::kLeftButton) return "left";
  if (input == Input::kRightButton) return "right";
  // The buttons must have returned by now: their values 16 and 17 lie past the digits.
  return std::string(1, "0123456789abcdef"[key_code(input)]);
}

}  // namespace s3cev40
