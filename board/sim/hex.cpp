/*
 * Writes a word as 0x and eight zero-padded digits, top nibble (shift 28) first.
 */
#include "sim/hex.h"

namespace s3cev40 {

HexWord::HexWord(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text_[0] = '0';
  text_[1] = 'x';
  for (int i = 0; i < 8; ++i) text_[2 + i] = kDigits[(value >> (28 - 4 * i)) & 0xf];
  text_[10] = '\0';
}

}  // namespace s3cev40
