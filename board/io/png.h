#pragma once
// Pictures of grey levels as PNG files: 8-bit grey, level v stored as 255 - 17v, so level 0
// (white) is 255 and level 15 (black) is 0.
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/grey_image.h"

namespace s3cev40 {

// A file that cannot be written or read as a PNG picture; what() is one line naming the
// file and the problem.
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `picture` to `path` whole or not at all (through a temporary file beside it).
void save_png(const GreyImage& picture, const std::string& path);

// The largest picture read when the caller names no bound (README, "Limits").
inline constexpr int kMaxPictureSide = 4096;

// Reads a PNG of any colour type as grey levels: each pixel, converted to 8-bit grey, becomes
// the nearest level. A picture wider or higher than the bounds given is refused from its
// header, before anything is decompressed.
GreyImage load_png(const std::string& path, int max_width = kMaxPictureSide,
                   int max_height = kMaxPictureSide);
// The same for a PNG held in memory; `name` names it in messages.
GreyImage decode_png(std::string_view bytes, const std::string& name,
                     int max_width = kMaxPictureSide, int max_height = kMaxPictureSide);

}  // namespace s3cev40
