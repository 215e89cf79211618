// The PNG reader on arbitrary bytes, bounded to the panel's size as expect-screenshot reads:
// a refusal is a PngError, never a crash or a decompression beyond the bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const s3cev40::GreyImage picture = s3cev40::decode_png(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.png", 320, 240);
    if (picture.width > 320 || picture.height > 240) __builtin_trap();
  } catch (const s3cev40::PngError&) {
  }
  return 0;
}
