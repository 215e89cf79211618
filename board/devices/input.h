#pragma once
// What the operator can press on the board: the keypad's 16 keys and the two push buttons.
// The page's commands, the scenario's steps, the command line's scripted presses and the
// input script all name an input this way, and say whether it goes down or up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace s3cev40 {

enum class Input : uint8_t {
  kKey0,
  kKey1,
  kKey2,
  kKey3,
  kKey4,
  kKey5,
  kKey6,
  kKey7,
  kKey8,
  kKey9,
  kKeyA,
  kKeyB,
  kKeyC,
  kKeyD,
  kKeyE,
  kKeyF,
  kLeftButton,
  kRightButton,
};
inline constexpr size_t kInputCount = 18;

// The keypad key with code 0..15.
constexpr Input keypad_key(int code) { return static_cast<Input>(code); }
constexpr bool is_keypad_key(Input input) { return input <= Input::kKeyF; }
// The code 0..15 of a keypad key.
constexpr int key_code(Input input) { return static_cast<int>(input); }
constexpr size_t index_of(Input input) { return static_cast<size_t>(input); }

// "0".."9", "a".."f" (either case), "left", "right".
std::optional<Input> input_from_name(std::string_view name);
std::string input_name(Input input);

}  // namespace s3cev40
