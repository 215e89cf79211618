#pragma once
// Reading text back from the screen by matching character cells against the firmware's own
// 8 x 16 font table.
//
// A cell is read pixel-exact: a pixel is ink when its level is not white (text is drawn in
// any colour on a white background), and the cell reads as the character whose glyph has
// exactly that ink. An all-white cell reads as a space; a cell several codes share (the n
// with tilde at 0xD1 and 0xF1) reads as the highest of them; a cell that matches no glyph
// reads as kUnknownCell. Text is a string of the font's codes (ISO 8859-1 bytes).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/grey_image.h"

namespace s3cev40 {

class ElfImage;

enum class TextSize { kNormal, kDouble };  // cells of 8 x 16 or 16 x 32 pixels

inline constexpr char kUnknownCell = '\x1a';
inline constexpr size_t kFontSize = 4096;  // 256 glyphs of 16 row bytes

struct ScreenPoint {
  int x;
  int y;
  bool operator==(const ScreenPoint&) const = default;
};

// The table `font` of `image`, as the boot monitor loads it.
std::vector<uint8_t> firmware_font(const ElfImage& image);

// `text` for messages: printable ASCII as it is, unknown cells as [?], other codes as \xNN.
std::string printable(const std::string& text);

class ScreenText {
 public:
  // `font` must hold kFontSize bytes; throws std::invalid_argument otherwise.
  ScreenText(GreyImage picture, std::vector<uint8_t> font);

  // The characters of `count` cells side by side from the top-left pixel (x, y). Cells that
  // reach outside the picture read as kUnknownCell.
  std::string read(int x, int y, size_t count, TextSize size = TextSize::kNormal) const;

  // Every top-left pixel where `text` is drawn, in reading order (top to bottom, then left to
  // right). An empty text is found nowhere.
  std::vector<ScreenPoint> find(const std::string& text, TextSize size = TextSize::kNormal) const;

  // Empty when `text` is drawn at (x, y); otherwise one line saying what is there instead:
  // expected "Grabar" at (60, 40), found "Grab[?]r".
  std::string check(int x, int y, const std::string& text, TextSize size = TextSize::kNormal) const;

  const GreyImage& picture() const { return picture_; }

 private:
  using Cell = std::array<uint8_t, 16>;  // ink of a cell, one byte per font row
  // The cell at (x, y); none when it reaches outside the picture or a font pixel's block
  // (2 x 2 at double size) is not all ink or all white.
  std::optional<Cell> cell_at(int x, int y, int scale) const;
  bool glyph_at(int x, int y, int scale, uint8_t code) const;
  bool text_at(int x, int y, const std::string& text, int scale) const;
  char character(const Cell& rows) const;

  GreyImage picture_;
  std::vector<uint8_t> font_;
};

}  // namespace s3cev40
