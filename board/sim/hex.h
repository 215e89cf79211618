#pragma once
// Hexadecimal words as the log and messages write them: "0x01d00028".
#include <cstdint>
#include <string>
#include <string_view>

namespace s3cev40 {

// The text in a fixed buffer, for messages built without allocating.
class HexWord {
 public:
  explicit HexWord(uint32_t value);
  std::string_view view() const { return {text_, 10}; }
  const char* c_str() const { return text_; }

 private:
  char text_[11];
};

inline std::string hex_word(uint32_t value) { return std::string(HexWord(value).view()); }

}  // namespace s3cev40
