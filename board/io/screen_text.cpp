/*
 * Matches pixels against the firmware's glyphs in two directions. Reading packs a cell's ink into
 * 16 row bytes and looks these up in the font, while searching and checking start from the
 * expected text and compare its glyphs with the picture directly. A check reads the cells back
 * only after a mismatch, to word its message. The picture and font are fixed at construction, so
 * the queries can come in any order.
 */
#include "io/screen_text.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "io/elf.h"

namespace s3cev40 {

namespace {

constexpr int kCellWidth = 8, kCellHeight = 16;

int scale_of(TextSize size) { return size == TextSize::kDouble ? 2 : 1; }

}  // namespace

std::vector<uint8_t> firmware_font(const ElfImage& image) {
  const auto symbol = image.find("font");
  if (!symbol) throw std::runtime_error(image.path() + ": no symbol named font");
  if (symbol->size != kFontSize)
    throw std::runtime_error(image.path() + ": font is " + std::to_string(symbol->size) +
                             " bytes, not " + std::to_string(kFontSize));
  auto bytes = image.bytes_at(symbol->address, kFontSize);
  if (!bytes) throw std::runtime_error(image.path() + ": font lies outside the loaded segments");
  // Moves the table out of the optional, which saves copying it.
  return std::move(*bytes);
}

std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Without the cast a byte from 0x80 up could be negative as a char and print with leading ff
    // digits; 0xd1 has to come out as \xd1.
    const auto code = static_cast<unsigned char>(c);
    // Tested first, because kUnknownCell is itself a control code and would otherwise be printed
    // as \x1a.
    if (c == kUnknownCell) {
      out += "[?]";
    } else if (code >= 0x20 && code < 0x7f) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", code);
      out += escape;
    }
  }
  return out;
}

ScreenText::ScreenText(GreyImage picture, std::vector<uint8_t> font)
    : picture_(std::move(picture)), font_(std::move(font)) {
  // glyph_at and character index the table without bounds checks. They rely on this size: the last
  // byte of code 255 is 255 * 16 + 15 = 4095.
  if (font_.size() != kFontSize)
    throw std::invalid_argument("font table of " + std::to_string(font_.size()) + " bytes, not " +
                                std::to_string(kFontSize));
}

std::optional<ScreenText::Cell> ScreenText::cell_at(int x, int y, int scale) const {
  // Two opposite corners inside the picture put the whole cell inside. At double size a cell at
  // (0, 0) has its far corner at (15, 31).
  if (!picture_.contains(x, y) ||
      !picture_.contains(x + kCellWidth * scale - 1, y + kCellHeight * scale - 1))
    return std::nullopt;
  Cell rows{};
  for (int r = 0; r < kCellHeight; ++r) {
    for (int k = 0; k < kCellWidth; ++k) {
      // Every pixel of a font pixel's block must agree.
      const bool ink = picture_.at(x + scale * k, y + scale * r) != 0;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          if ((picture_.at(x + scale * k + dx, y + scale * r + dy) != 0) != ink)
            return std::nullopt;
      // The leftmost column is the top bit, as in the font: ink in columns 0 and 7 alone makes
      // 0x81.
      if (ink) rows[r] |= static_cast<uint8_t>(0x80 >> k);
    }
  }
  return rows;
}

// Whether the glyph of `code` is drawn with its top-left pixel at (x, y); stops at the first
// pixel that differs, which keeps a search over the whole screen fast.
bool ScreenText::glyph_at(int x, int y, int scale, uint8_t code) const {
  if (!picture_.contains(x, y) ||
      !picture_.contains(x + kCellWidth * scale - 1, y + kCellHeight * scale - 1))
    return false;
  const uint8_t* glyph = &font_[static_cast<size_t>(code) * kCellHeight];
  for (int py = 0; py < kCellHeight * scale; ++py) {
    const uint8_t row = glyph[py / scale];
    for (int px = 0; px < kCellWidth * scale; ++px) {
      // Dividing by the scale maps a screen pixel to its font pixel: at double size px 4 and 5
      // both test column 2, bit 0x20.
      const bool ink = (row & (0x80 >> (px / scale))) != 0;
      if ((picture_.at(x + px, y + py) != 0) != ink) return false;
    }
  }
  return true;
}

// The blank test comes before the search, so an empty cell is a space even if other codes have
// empty glyphs too.
char ScreenText::character(const Cell& rows) const {
  bool blank = true;
  for (const uint8_t row : rows) blank = blank && row == 0;
  if (blank) return ' ';
  // Counts down so that the highest of several equal glyphs wins. Code 0 is not tried; a cell
  // matching only that glyph reads as unknown.
  for (int code = 255; code > 0; --code)
    if (std::equal(rows.begin(), rows.end(), font_.begin() + code * kCellHeight))
      return static_cast<char>(code);
  return kUnknownCell;
}

std::string ScreenText::read(int x, int y, size_t count, TextSize size) const {
  const int scale = scale_of(size);
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const auto cell = cell_at(x + static_cast<int>(i) * kCellWidth * scale, y, scale);
    text += cell ? character(*cell) : kUnknownCell;
  }
  return text;
}

// Compares by glyph, not by code, so a text holding 0xD1 also matches where 0xF1 was drawn. An
// empty text matches at any position.
bool ScreenText::text_at(int x, int y, const std::string& text, int scale) const {
  for (size_t i = 0; i < text.size(); ++i)
    if (!glyph_at(x + static_cast<int>(i) * kCellWidth * scale, y, scale,
                  static_cast<uint8_t>(text[i])))
      return false;
  return true;
}

std::vector<ScreenPoint> ScreenText::find(const std::string& text, TextSize size) const {
  std::vector<ScreenPoint> found;
  // text_at accepts an empty text everywhere, so without this line every position tried would be
  // reported.
  if (text.empty()) return found;
  const int scale = scale_of(size);
  const int width = static_cast<int>(text.size()) * kCellWidth * scale;
  // Tries every pixel position, not just multiples of the cell size. The bounds keep the whole
  // text inside: in a picture 320 wide, three normal characters (24 pixels) start at x 0..296. A
  // text wider than the picture gives no positions.
  for (int y = 0; y + kCellHeight * scale <= picture_.height; ++y)
    for (int x = 0; x + width <= picture_.width; ++x)
      if (text_at(x, y, text, scale)) found.push_back({x, y});
  return found;
}

std::string ScreenText::check(int x, int y, const std::string& text, TextSize size) const {
  if (text_at(x, y, text, scale_of(size))) return {};
  const std::string found = read(x, y, text.size(), size);
  return std::string("expected ") + (size == TextSize::kDouble ? "double-size " : "") + "\"" +
         printable(text) + "\" at (" + std::to_string(x) + ", " + std::to_string(y) +
         "), found \"" + printable(found) + "\"";
}

}  // namespace s3cev40
