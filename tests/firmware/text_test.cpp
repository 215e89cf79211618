// Text on the LCD: the firmware's font table, characters, strings and numbers at both sizes,
// and reading them back from the panel.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

// Draws text through the firmware's LCD routines and compares the panel, pixel by pixel, with a
// picture the tests paint themselves from the firmware's own font table. That table is therefore
// checked first, against known rows and against general rules on its shape. Drawing tests mostly
// start from a dark grey screen, since a character cell paints both its ink and its white
// background and either would show. The last test turns to the reader that finds text on the panel
// and reports mismatches.
constexpr uint8_t kWhite = 0x0, kLight = 0x5, kDark = 0xa, kBlack = 0xf;

class LcdText : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The fixture only boots the board; the panel has to be initialised and switched on before
    // there is a picture to read.
    call("lcd_init");
    call("lcd_on");
    font_ = firmware_font(board().image());
  }
  // A glyph is 16 bytes, one a row from the top, so 'A' (0x41) starts at byte 1040. The pointer is
  // into font_ and lasts as long as that vector is left alone.
  const uint8_t* glyph(uint8_t code) const { return &font_[code * 16]; }
  // A screen of dark grey, so that every pixel a text operation paints shows.
  GreyImage dark_screen() {
    // A horizontal line from x 0 to 319 that is 240 rows thick fills the panel. The picture
    // returned is the same screen as the test expects it, ready for paint to draw on.
    call("lcd_draw_hline", {0, 319, 0, kDark, 240});
    GreyImage picture(320, 240);
    std::fill(picture.levels.begin(), picture.levels.end(), kDark);
    return picture;
  }
  // The cell of `code` as the font defines it, painted into `picture`.
  void paint(GreyImage& picture, int x, int y, uint8_t code, uint8_t colour, int scale = 1) {
    // Bit 7 is the leftmost column, and dividing by scale repeats each font pixel. At scale 2,
    // pixel (6, 6) takes row 3 and mask 0x10, which is set in 'A'. Clear bits are painted white,
    // not left as they were.
    for (int py = 0; py < 16 * scale; ++py)
      for (int px = 0; px < 8 * scale; ++px)
        picture.at(x + px, y + py) =
            glyph(code)[py / scale] & (0x80 >> (px / scale)) ? colour : kWhite;
  }

  std::vector<uint8_t> font_;
};

// Rows r where predicate holds for the glyph's row byte.
int top_row(const uint8_t* g) {
  // The first row with ink, 3 for 'A'; a blank glyph gives -1, which FontKeepsItsMetrics uses to
  // tell blank codes from drawn ones.
  for (int r = 0; r < 16; ++r)
    if (g[r]) return r;
  return -1;
}
// The last row with ink, 11 for 'A' and 13 for 'g', or -1 for a blank glyph.
int bottom_row(const uint8_t* g) {
  for (int r = 15; r >= 0; --r)
    if (g[r]) return r;
  return -1;
}

TEST_F(LcdText, FontHoldsTheGivenRowsExactly) {
  const struct {
    uint8_t code;
    std::vector<uint8_t> rows;
  } told[] = {
      {0x30, {0, 0, 0, 0x7c, 0xc6, 0xce, 0xde, 0xf6, 0xe6, 0xc6, 0xc6, 0x7c, 0, 0, 0, 0}},
      {0x41, {0, 0, 0, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe, 0xc6, 0xc6, 0xc6, 0, 0, 0, 0}},
      {0x67, {0, 0, 0, 0, 0, 0, 0x76, 0xcc, 0xcc, 0xcc, 0x7c, 0x0c, 0xcc, 0x78, 0, 0}},
      {0x24,
       {0, 0x18, 0x18, 0x7c, 0xc6, 0xc2, 0xc0, 0x7c, 0x06, 0x86, 0xc6, 0x7c, 0x18, 0x18, 0, 0}},
      {0xd1, {0, 0, 0x76, 0xdc, 0, 0, 0xdc, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
      {0xf1, {0, 0, 0x76, 0xdc, 0, 0, 0xdc, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0}},
  };
  for (const auto& t : told)
    EXPECT_EQ(std::vector<uint8_t>(glyph(t.code), glyph(t.code) + 16), t.rows) << int(t.code);
}

TEST_F(LcdText, FontKeepsItsMetrics) {
  std::set<std::vector<uint8_t>> distinct;
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const uint8_t* g = glyph(static_cast<uint8_t>(code));
    // The space and the control codes are blank; beyond ASCII only the two codes for N with tilde
    // have a shape.
    const bool drawn = (code >= 0x21 && code <= 0x7e) || code == 0xd1 || code == 0xf1;
    EXPECT_EQ(top_row(g) >= 0, drawn);
    EXPECT_EQ(g[0] | g[14] | g[15], 0);
    // An empty last column keeps neighbouring characters apart, as cells are drawn with no gap
    // between them. Only '%' may use it.
    if (code != '%') {
      for (int r = 0; r < 16; ++r) EXPECT_EQ(g[r] & 1, 0) << "column 7, row " << r;
    }
    // Row 0 is empty throughout, so this picks out the glyphs that start in row 1.
    if (top_row(g) >= 0 && top_row(g) <= 1) {
      EXPECT_TRUE(code == '$' || code == '^');
    }
    // 0xd1 has the same rows as 0xf1 and would not add to the set: 94 codes from 0x21 to 0x7e plus
    // 0xf1 make 95.
    if (drawn && code != 0xd1) distinct.emplace(g, g + 16);
  }
  EXPECT_EQ(distinct.size(), 95u) << "every drawn glyph differs from the others";
  const struct {
    std::string characters;
    // A top of -1 means the top row is not checked, since 'j' and the comma start at different
    // heights.
    int top, bottom_low, bottom_high;
  } spans[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3, 11, 11},
      {"bdfhkl", 3, 11, 11},
      {"acemnorsuvwxz", 6, 11, 11},
      {"gpqy", 6, 12, 13},
      {"j,", -1, 12, 13},
      {"_", 13, 13, 13},
  };
  for (const auto& s : spans)
    for (const char c : s.characters) {
      const uint8_t* g = glyph(static_cast<uint8_t>(c));
      if (s.top >= 0) {
        EXPECT_EQ(top_row(g), s.top) << c;
      }
      EXPECT_GE(bottom_row(g), s.bottom_low) << c;
      EXPECT_LE(bottom_row(g), s.bottom_high) << c;
    }
}

TEST_F(LcdText, CharactersPaintTheirWholeCell) {
  // Codes without a shape, such as '\n', 0x80 and 0x01, must still paint a white cell, and so must
  // 'A' in white.
  const struct {
    uint8_t code;
    uint8_t colour;
    int scale;
  } cases[] = {
      {'A', kBlack, 1}, {'g', kLight, 1}, {' ', kBlack, 1}, {'\n', kBlack, 1}, {0x80, kBlack, 1},
      {'A', kWhite, 1}, {'A', kBlack, 2}, {'%', kLight, 2}, {0x01, kBlack, 2}, {0xf1, kBlack, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << int(c.code) << " scale " << c.scale);
    GreyImage expected = dark_screen();
    call(c.scale == 1 ? "lcd_putchar" : "lcd_putchar_x2", {100, 50, c.colour, c.code});
    paint(expected, 100, 50, c.code, c.colour, c.scale);
    // The whole panel is compared, so a pixel painted outside the cell fails as well.
    EXPECT_EQ(screen(), expected);
  }
}

TEST_F(LcdText, CapitalAPlacesItsApexWhereRowThreeSays) {
  dark_screen();
  call("lcd_putchar", {0, 0, kBlack, 'A'});
  const GreyImage normal = screen();
  // Row 3 of 'A' is 0x10, and 0x80 >> 3 is 0x10, so its one pixel lies in column 3.
  EXPECT_EQ(normal.at(3, 3), kBlack);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(normal.at(x, y), kWhite) << x << "," << y;
  // The doubled cell, 16 by 32, covers the first one. The apex grows to columns 6 and 7 of rows 6
  // and 7, with white on both sides.
  call("lcd_putchar_x2", {0, 0, kDark, 'A'});
  const GreyImage twice = screen();
  for (const auto& [x, y] : {std::pair{6, 6}, {7, 6}, {6, 7}, {7, 7}})
    EXPECT_EQ(twice.at(x, y), kDark);
  EXPECT_EQ(twice.at(5, 6), kWhite);
  EXPECT_EQ(twice.at(8, 7), kWhite);
}

TEST_F(LcdText, BothNWithTildeCodesDrawTheSameCell) {
  call("lcd_putchar", {0, 0, kBlack, 0xd1});
  call("lcd_putchar", {8, 0, kBlack, 0xf1});
  const GreyImage picture = screen();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(picture.at(x, y), picture.at(x + 8, y));
  // The two shapes are equal, so reading back cannot tell the codes apart and gives 0xf1 for both.
  EXPECT_EQ(screen_text().read(0, 0, 2), "\xf1\xf1");
}

TEST_F(LcdText, StringsGoCellByCellOnOneRow) {
  // An empty string must leave the screen untouched. A newline does not move to another row: it
  // takes a blank cell, so the 'b' of "a\nb" lands at x = 40 + 2 * 8 = 56.
  const struct {
    std::string text;
    int scale;
  } cases[] = {{"", 1}, {"abc", 1}, {"a\nb", 1}, {"", 2}, {"Xy", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " scale " + std::to_string(c.scale));
    GreyImage expected = dark_screen();
    call(c.scale == 1 ? "lcd_puts" : "lcd_puts_x2", {40, 60, kBlack, put_string(c.text)});
    for (size_t i = 0; i < c.text.size(); ++i)
      paint(expected, 40 + static_cast<int>(i) * 8 * c.scale, 60, static_cast<uint8_t>(c.text[i]),
            kBlack, c.scale);
    EXPECT_EQ(screen(), expected);
  }
}

TEST_F(LcdText, NumbersInDecimalAndHexadecimalAtBothSizes) {
  const struct {
    const char* operation;
    uint32_t value;
    std::string text;
  } cases[] = {
      {"lcd_putint", 0, "0"},
      {"lcd_putint", static_cast<uint32_t>(-5), "-5"},
      {"lcd_putint", 2147483647, "2147483647"},
      {"lcd_putint", 0x80000000, "-2147483648"},
      {"lcd_puthex", 0, "0x0"},
      {"lcd_puthex", 255, "0xff"},
      {"lcd_puthex", 0x1234abcd, "0x1234abcd"},
      {"lcd_puthex", 0xffffffff, "0xffffffff"},
  };
  for (const auto& c : cases) {
    for (const bool twice : {false, true}) {
      const std::string operation = std::string(c.operation) + (twice ? "_x2" : "");
      SCOPED_TRACE(operation + " " + c.text);
      dark_screen();
      call(operation, {8, 100, kBlack, c.value});
      const TextSize size = twice ? TextSize::kDouble : TextSize::kNormal;
      EXPECT_EQ(screen_text().check(8, 100, c.text, size), "");
      // The first column after the text: "-2147483648" at double size ends at 8 + 11 * 16 = 184. A
      // further cell would paint its blank top row white, so one dark pixel there is enough.
      const int end = 8 + static_cast<int>(c.text.size()) * (twice ? 16 : 8);
      EXPECT_EQ(screen().at(end, 100), kDark) << "nothing drawn past the text";
      EXPECT_EQ(screen().at(7, 100), kDark) << "nothing drawn before it";
    }
  }
}

TEST_F(LcdText, ReadBackFindsTheTextAndSaysWhatIsThereInstead) {
  call("lcd_clear");
  call("lcd_puts", {60, 40, kBlack, put_string("Grabar")});
  call("lcd_puts_x2", {24, 120, kBlack, put_string("    ADIOS !!")});
  const ScreenText text = screen_text();
  EXPECT_EQ(text.check(60, 40, "Grabar"), "");
  EXPECT_EQ(text.find("Grabar"), (std::vector<ScreenPoint>{{60, 40}}));
  // Four leading spaces of 16 pixels each move the word from 24 to 88.
  EXPECT_EQ(text.find("ADIOS", TextSize::kDouble), (std::vector<ScreenPoint>{{88, 120}}));
  EXPECT_EQ(text.check(24, 120, "    ADIOS !!", TextSize::kDouble), "");
  EXPECT_EQ(text.check(60, 40, "Grabad"), "expected \"Grabad\" at (60, 40), found \"Grabar\"");
  EXPECT_EQ(text.check(88, 120, "ADIOS", TextSize::kNormal),
            "expected \"ADIOS\" at (88, 120), found \"[?][?][?][?][?]\"");
  EXPECT_TRUE(text.find("ADIOS").empty()) << "not at normal size";
}

}  // namespace
}  // namespace s3cev40::testing
