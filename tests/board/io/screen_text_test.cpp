#include "io/screen_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace s3cev40 {
namespace {

// A small font: 'A', 'B' and 'C' differ from each other by a pixel or two, 0xC0 and 0xC8
// share one glyph, every other code is empty.
std::vector<uint8_t> test_font() {
  std::vector<uint8_t> font(kFontSize, 0);
  auto set = [&](int code, std::vector<uint8_t> rows) {
    for (size_t r = 0; r < rows.size(); ++r) font[code * 16 + 3 + r] = rows[r];
  };
  set('A', {0x10, 0x38, 0x6c, 0xc6, 0xfe, 0xc6});
  set('B', {0xfc, 0x66, 0x7c, 0x66, 0x66, 0xfc});
  set('C', {0xfc, 0x66, 0x7c, 0x66, 0x66, 0xfe});
  set(0xC0, {0x18, 0x18});
  set(0xC8, {0x18, 0x18});
  return font;
}

// Draws `text` as the firmware does: every cell fully painted, ink in `level`, the rest white.
void draw(GreyImage& picture, const std::vector<uint8_t>& font, int x, int y,
          const std::string& text, int scale = 1, uint8_t level = 15) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* glyph = &font[static_cast<uint8_t>(text[i]) * 16];
    for (int py = 0; py < 16 * scale; ++py)
      for (int px = 0; px < 8 * scale; ++px) {
        const bool ink = glyph[py / scale] & (0x80 >> (px / scale));
        picture.at(x + static_cast<int>(i) * 8 * scale + px, y + py) = ink ? level : 0;
      }
  }
}

class ScreenTextTest : public ::testing::Test {
 protected:
  ScreenText reader() const { return ScreenText(picture, font); }
  std::vector<uint8_t> font = test_font();
  GreyImage picture{320, 240};
};

TEST_F(ScreenTextTest, ReadsCellsAtBothSizesInAnyInk) {
  draw(picture, font, 60, 40, "ABC");
  draw(picture, font, 10, 100, "CAB", 2, 10);
  EXPECT_EQ(reader().read(60, 40, 3), "ABC");
  EXPECT_EQ(reader().read(10, 100, 3, TextSize::kDouble), "CAB");
  EXPECT_EQ(reader().read(60, 40, 5), "ABC  ");  // white cells read as spaces
}

TEST_F(ScreenTextTest, CellsThatMatchNoGlyphReadAsUnknown) {
  draw(picture, font, 0, 0, "AB");
  picture.at(8 + 7, 15) = 15;  // a stray pixel in the B's cell
  draw(picture, font, 0, 64, "AA", 2);
  picture.at(4, 64 + 9) = 0;  // one pixel of a 2 x 2 block of the first A
  EXPECT_EQ(reader().read(0, 0, 2), std::string("A") + kUnknownCell);
  EXPECT_EQ(reader().read(0, 64, 2, TextSize::kDouble), std::string(1, kUnknownCell) + "A");
  EXPECT_EQ(reader().read(316, 0, 1), std::string(1, kUnknownCell));  // reaches off the picture
  EXPECT_EQ(printable(reader().read(0, 0, 2)), "A[?]");
}

TEST_F(ScreenTextTest, AGlyphSharedByTwoCodesReadsAsTheHigher) {
  draw(picture, font, 0, 0, "\xC0");
  EXPECT_EQ(reader().read(0, 0, 1), "\xC8");
  EXPECT_EQ(reader().check(0, 0, "\xC0"), "");  // drawn with either code, it is both
}

TEST_F(ScreenTextTest, FindsEveryPlaceInReadingOrder) {
  draw(picture, font, 200, 10, "AB");
  draw(picture, font, 7, 10, "AB");
  draw(picture, font, 33, 150, "CAB");
  draw(picture, font, 100, 200, "AB", 2);
  const std::vector<ScreenPoint> expected = {{7, 10}, {200, 10}, {41, 150}};
  EXPECT_EQ(reader().find("AB"), expected);
  EXPECT_EQ(reader().find("AB", TextSize::kDouble), (std::vector<ScreenPoint>{{100, 200}}));
  EXPECT_TRUE(reader().find("BA").empty());
  EXPECT_TRUE(reader().find("").empty());
}

TEST_F(ScreenTextTest, CheckSaysWhatItFoundInstead) {
  draw(picture, font, 60, 40, "ABC");
  draw(picture, font, 0, 200, "AB", 2);
  EXPECT_EQ(reader().check(60, 40, "ABC"), "");
  EXPECT_EQ(reader().check(60, 40, "ABB"), "expected \"ABB\" at (60, 40), found \"ABC\"");
  EXPECT_EQ(reader().check(61, 40, "A"), "expected \"A\" at (61, 40), found \"[?]\"");
  EXPECT_EQ(reader().check(0, 200, "AB", TextSize::kDouble), "");
  EXPECT_EQ(reader().check(0, 200, "AB"),
            "expected \"AB\" at (0, 200), found \"[?][?]\"");  // double-size cells, normal read
  EXPECT_EQ(reader().check(0, 200, "BA", TextSize::kDouble),
            "expected double-size \"BA\" at (0, 200), found \"AB\"");
}

TEST_F(ScreenTextTest, TheFontMustBeAWholeTable) {
  EXPECT_THROW(ScreenText(picture, std::vector<uint8_t>(4095)), std::invalid_argument);
}

}  // namespace
}  // namespace s3cev40
