#pragma once
// A picture of grey levels, as the LCD panel shows it: 0 is white (paper), 15 black.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace s3cev40 {

struct GreyImage {
  GreyImage() = default;
  GreyImage(int w, int h) : width(w), height(h), levels(static_cast<size_t>(w) * h, 0) {}

  uint8_t at(int x, int y) const { return levels[static_cast<size_t>(y) * width + x]; }
  uint8_t& at(int x, int y) { return levels[static_cast<size_t>(y) * width + x]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  bool operator==(const GreyImage&) const = default;

  int width = 0;
  int height = 0;
  std::vector<uint8_t> levels;  // row-major, row 0 at the top
};

}  // namespace s3cev40
