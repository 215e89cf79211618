// The LCD driver on the virtual board: controller set-up and status, the framebuffer's
// layout, lines, frames and the wallpaper, seen both in memory and on the panel.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "firmware_fixture.h"
#include "io/png.h"

namespace s3cev40::testing {
namespace {

// Passed as the bounds of the register writes to collect. The end is one word past 0x01f00044, the
// highest register in the expected list.
constexpr uint32_t kLcdcon1 = 0x01f00000;
constexpr uint32_t kLcdBlockEnd = 0x01f00048;
// 320 x 240 pixels at two per byte: 160 bytes a row, 240 rows.
constexpr uint32_t kBufferSize = 38400;
// Levels run from white at 0 up to black at 15, so a zeroed framebuffer is a white screen.
constexpr uint8_t kWhite = 0x0, kLight = 0x5, kDark = 0xa, kBlack = 0xf;

class Lcd : public FirmwareTest {
 protected:
  // The lookup uses the mangled name, in which 10 is the length of `lcd_buffer`. Renaming the
  // variable in the driver means changing both the number and the text here.
  uint32_t framebuffer() { return symbol("_ZL10lcd_buffer"); }  // file-static in lcd.cpp
  std::vector<uint8_t> buffer() { return board().read_bytes(framebuffer(), kBufferSize); }
  // The framebuffer's pixels as its layout defines them: two per byte, even x high.
  GreyImage buffer_picture() {
    const std::vector<uint8_t> bytes = buffer();
    GreyImage picture(320, 240);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        // For example, (3, 1) is in byte 1 * 160 + 3 / 2 = 161, and x being odd takes its low four
        // bits.
        const uint8_t b = bytes[y * 160 + x / 2];
        picture.at(x, y) = x % 2 == 0 ? b >> 4 : b & 0xf;
      }
    return picture;
  }
  // The controller set up by the driver and showing the framebuffer.
  void init_and_on() {
    // The order matters: lcd_init finishes with the display off, and a panel that is off reads as
    // white whatever the framebuffer holds.
    call("lcd_init");
    call("lcd_on");
  }
  // The arguments are first x, last x, top y, level and thickness, so 240 rows from y = 0 reach
  // row 239.
  void fill_screen(uint8_t level) { call("lcd_draw_hline", {0, 319, 0, level, 240}); }
};

GreyImage filled(uint8_t level) {
  GreyImage picture(320, 240);
  std::fill(picture.levels.begin(), picture.levels.end(), level);
  return picture;
}

// Both corners are included, so a rectangle of one pixel has equal corners and one with x1 < x0
// paints nothing.
void fill_rect(GreyImage& picture, int x0, int y0, int x1, int y1, uint8_t level) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) picture.at(x, y) = level;
}

TEST_F(Lcd, InitProgramsTheControllerInOrderAndLeavesTheDisplayOff) {
  call("lcd_init");
  const uint32_t fb = framebuffer();
  // The list is compared whole, so an extra, missing or reordered write fails. The two entries
  // built from `fb` are computed here because the linker decides where the buffer lies. In both,
  // the shift is applied before the OR, giving a halfword address with the high bits added on top.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0x01f00044, 0x12210},
      {0x01f00020, 0xa5a5},
      {0x01f00024, 0xba5da65},
      {0x01f00028, 0xa5a5f},
      {0x01f0002c, 0xd6b},
      {0x01f00030, 0xeb7b5ed},
      {0x01f00034, 0x7dbe},
      {0x01f00038, 0x7ebdf},
      {0x01f0003c, 0x7fdfbfe},
      {0x01f00014, 0},
      {0x01f00018, 0},
      {0x01f0001c, 0},
      {0x01f00000, 0x1c020},
      {0x01f00004, 0x13cef},
      {0x01f00040, 0},
      {0x01f00008, 0x10000000 | fb >> 1},
      {0x01f0000c, 0x20000000 | ((fb + kBufferSize) & 0x3fffff) >> 1},
      {0x01f00010, 0x50},
      {0x01f00000, 0x1c020}};  // lcd_off
  EXPECT_EQ(writes_between(kLcdcon1, kLcdBlockEnd), expected);
  EXPECT_EQ(call("lcd_status"), 0u);
  // The start address is programmed shifted right by one, which loses nothing only when the
  // address is even; word alignment is stricter than that.
  EXPECT_EQ(fb % 4, 0u);
  // The end address above keeps 22 bits, so the upper bits must be the same for the whole buffer.
  // The last byte is compared, not the one after it, so a buffer ending exactly on a 4 MB boundary
  // still passes.
  EXPECT_EQ(fb >> 22, (fb + kBufferSize - 1) >> 22) << "one 4 MB window";
}

TEST_F(Lcd, StatusFollowsInitOnAndOff) {
  const struct {
    const char* operation;
    // The repeated lcd_on and lcd_off show that a second call changes nothing, and the later
    // lcd_init shows that it switches off a display that was on. The register should read 0x1c020
    // when off and 0x1c021 when on, with bits 22 and up left out of the comparison.
    uint32_t status;
  } steps[] = {{"lcd_init", 0}, {"lcd_on", 1}, {"lcd_on", 1},   {"lcd_off", 0},
               {"lcd_off", 0},  {"lcd_on", 1}, {"lcd_init", 0}, {"lcd_on", 1}};
  for (const auto& step : steps) {
    call(step.operation);
    EXPECT_EQ(call("lcd_status"), step.status) << "after " << step.operation;
    // Read-modify-write: only ENVID changes.
    EXPECT_EQ(board().read32(kLcdcon1) & 0x3fffff, 0x1c020u | step.status) << step.operation;
  }
}

TEST_F(Lcd, WithTheDriversSettingsThePanelShowsTheFramebuffer) {
  init_and_on();
  std::vector<uint8_t> pattern(kBufferSize);
  // Neighbouring bytes differ by 37, and bytes one row apart by 160 * 37 + 1, which is 33 modulo
  // 256. As 33 is odd, the 240 rows all begin with different values, so a wrong row stride or
  // swapped pixels within a byte shows up.
  for (uint32_t i = 0; i < kBufferSize; ++i) pattern[i] = static_cast<uint8_t>(i * 37 + i / 160);
  board().write_bytes(framebuffer(), pattern);
  EXPECT_EQ(screen(), buffer_picture());
  EXPECT_TRUE(board().log().lines().empty());
  // The framebuffer still holds the pattern here, so the white picture comes from the controller
  // being off.
  call("lcd_off");
  EXPECT_EQ(screen(), filled(kWhite));
}

TEST_F(Lcd, ClearWhitensTheFramebufferAndNothingBeside) {
  const uint32_t fb = framebuffer();
  // Four guard bytes on either side are filled along with the buffer. 0xa5 has no white pixel in
  // it, so a clear that stops short or runs over leaves a visible difference.
  board().write_bytes(fb - 4, std::vector<uint8_t>(kBufferSize + 8, 0xa5));
  call("lcd_clear");
  EXPECT_EQ(buffer(), std::vector<uint8_t>(kBufferSize, 0));
  EXPECT_EQ(board().read_bytes(fb - 4, 4), std::vector<uint8_t>(4, 0xa5));
  EXPECT_EQ(board().read_bytes(fb + kBufferSize, 4), std::vector<uint8_t>(4, 0xa5));
}

TEST_F(Lcd, PixelsPackTwoToAByteEvenXHigh) {
  call("lcd_clear");
  // The rows build on one another: a byte is expected to hold what the earlier writes left in its
  // other half. Byte 161 goes 0x50, 0x5f, 0x0f as (2, 1), (3, 1) and (2, 1) again are written. The
  // corner (319, 239) is byte 239 * 160 + 159 = 38399.
  const struct {
    uint32_t x, y, c;
    uint32_t byte_index;
    uint8_t byte;
  } writes[] = {
      {0, 0, kBlack, 0, 0xf0},   {1, 0, kDark, 0, 0xfa},    {319, 239, kBlack, 38399, 0x0f},
      {2, 1, kLight, 161, 0x50}, {3, 1, kBlack, 161, 0x5f}, {2, 1, kWhite, 161, 0x0f},
      {4, 0, 0x1f, 2, 0xf0},  // colour kept to 4 bits:
      {5, 0, 0x13, 2, 0xf3},  //   the pixel beside keeps its level
  };
  for (const auto& w : writes) {
    call("lcd_putpixel", {w.x, w.y, w.c});
    EXPECT_EQ(board().read8(framebuffer() + w.byte_index), w.byte) << w.x << "," << w.y;
  }
  EXPECT_EQ(call("lcd_getpixel", {0, 0}), kBlack);
  EXPECT_EQ(call("lcd_getpixel", {1, 0}), kDark);
  EXPECT_EQ(call("lcd_getpixel", {5, 0}), 0x3u);
  EXPECT_EQ(call("lcd_getpixel", {319, 239}), kBlack);
}

TEST_F(Lcd, PixelsOffTheScreenAreIgnored) {
  const uint32_t fb = framebuffer();
  board().write_bytes(fb - 4, std::vector<uint8_t>(kBufferSize + 8, 0x00));
  // Without a bounds check these would land in different places: (320, 0) on byte 160, the start
  // of row 1, and (0, 240) and (321, 239) on byte 38400, the first guard byte. That is why the
  // whole buffer is compared as well as its surroundings.
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {320, 0}, {0, 240}, {321, 239}, {0xffff, 0xffff}, {400, 100}}) {
    call("lcd_putpixel", {x, y, kBlack});
    EXPECT_EQ(call("lcd_getpixel", {x, y}), kWhite);
  }
  EXPECT_EQ(board().read_bytes(fb - 4, kBufferSize + 8), std::vector<uint8_t>(kBufferSize + 8, 0));
}

TEST_F(Lcd, BandsCoverTheirEndsAndGrowDownOrRight) {
  // A horizontal band takes first x, last x, y, level, thickness and grows downwards; a vertical
  // one takes first y, last y, x, level, thickness and grows to the right. So {3, 7, 10, kBlack,
  // 3} covers rows 3 to 7 of columns 10 to 12. Zero thickness or ends in the wrong order draw
  // nothing.
  const struct {
    const char* operation;
    std::vector<uint32_t> args;
    int x0, y0, x1, y1;  // the rectangle drawn; x1 < x0 for none
  } cases[] = {
      {"lcd_draw_hline", {5, 9, 3, kBlack, 2}, 5, 3, 9, 4},
      {"lcd_draw_hline", {5, 9, 3, kBlack, 0}, 0, 0, -1, 0},
      {"lcd_draw_hline", {9, 5, 3, kBlack, 4}, 0, 0, -1, 0},
      {"lcd_draw_hline", {7, 7, 0, kBlack, 1}, 7, 0, 7, 0},
      {"lcd_draw_hline", {310, 0xffff, 230, kBlack, 10}, 310, 230, 319, 239},  // ends off screen
      {"lcd_draw_vline", {3, 7, 10, kBlack, 3}, 10, 3, 12, 7},
      {"lcd_draw_vline", {3, 7, 10, kBlack, 0}, 0, 0, -1, 0},
      {"lcd_draw_vline", {7, 3, 10, kBlack, 3}, 0, 0, -1, 0},
      {"lcd_draw_vline", {230, 0xffff, 315, kBlack, 20}, 315, 230, 319, 239},
  };
  init_and_on();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + ::testing::PrintToString(c.args));
    call("lcd_clear");
    // A band running off the screen to 0xffff goes through every coordinate up to it: the
    // 20 columns of the vertical one take 12 s at the boot's 8 MHz.
    call(c.operation, c.args, 30 * kSec);
    GreyImage expected = filled(kWhite);
    if (c.x1 >= c.x0) fill_rect(expected, c.x0, c.y0, c.x1, c.y1, kBlack);
    EXPECT_EQ(screen(), expected);
  }
}

TEST_F(Lcd, AWideWhiteBandErasesTheWorkingArea) {
  init_and_on();
  fill_screen(kBlack);
  // The band covers rows 11 to 11 + 200 - 1 = 210. On a black background the test sees both that
  // white is really written and that the surrounding margin survives.
  call("lcd_draw_hline", {11, 300, 11, kWhite, 200});
  GreyImage expected = filled(kBlack);
  fill_rect(expected, 11, 11, 300, 210, kWhite);
  EXPECT_EQ(screen(), expected);
}

TEST_F(Lcd, FramesGrowRightAndDownAndLeaveTheInsideAlone) {
  // The arguments are x0, y0, x1, y1, level and thickness, where x1 and y1 are where the right and
  // bottom bands start, not where they end. With x1 = 310 and thickness 10 the frame reaches 310 +
  // 10 - 1 = 319, and the inside ends at 309.
  const struct {
    std::vector<uint32_t> args;
    int outer_x1, outer_y1, inner_x0, inner_y0, inner_x1, inner_y1;
  } cases[] = {
      {{0, 0, 310, 230, kBlack, 10}, 319, 239, 10, 10, 309, 229},  // the screen's border
      {{35, 35, 55, 55, kBlack, 1}, 55, 55, 36, 36, 54, 54},       // a one-pixel outline
  };
  init_and_on();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A background that is neither black nor white makes it visible if the box fills or clears its
    // inside.
    fill_screen(kLight);
    call("lcd_draw_box", c.args);
    GreyImage expected = filled(kLight);
    fill_rect(expected, c.args[0], c.args[1], c.outer_x1, c.outer_y1, kBlack);
    fill_rect(expected, c.inner_x0, c.inner_y0, c.inner_x1, c.inner_y1, kLight);
    EXPECT_EQ(screen(), expected);
  }
  // The outline's sides are 21 pixels long.
  int black = 0;
  // This counts the picture left by the last case, so the one-pixel outline has to stay last in
  // the table. Each corner belongs to two sides, hence 84 - 4 = 80.
  for (uint8_t v : screen().levels) black += v == kBlack;
  EXPECT_EQ(black, 4 * 21 - 4);
}

// A BMP file image as an image library writes one: file header, a core header (12 bytes,
// 16-bit fields, palette entries of 3 bytes) or an info header of `header_size` bytes (40, or
// 124 for the version 5 header; palette entries of 4 bytes), 16 palette entries, then the pixel
// rows, bottom-up unless `top_down` (given as a negative height).
struct BmpOptions {
  uint32_t header_size = 40;
  bool top_down = false;
};

std::vector<uint8_t> bmp(const std::vector<uint8_t>& rows, BmpOptions o = {}) {
  const bool core = o.header_size == 12;
  const uint32_t palette = 16 * (core ? 3 : 4);
  // Gives 74 for the 12-byte header, 118 for the 40-byte one and 202 for the 124-byte one.
  const uint32_t offset = 14 + o.header_size + palette;
  std::vector<uint8_t> file(offset + rows.size(), 0);
  // memcpy is used because fields such as the one at 10 are not aligned for 32 bits. It copies the
  // host's byte order, which must be little-endian to match the BMP format.
  auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, offset);
  put32(14, o.header_size);
  if (core) {
    put16(18, 320);
    put16(20, 240);
    put16(22, 1);
    put16(24, 4);
  } else {
    put32(18, 320);
    put32(22, o.top_down ? static_cast<uint32_t>(-240) : 240);
    put16(26, 1);
    put16(28, 4);
    put32(30, 0);
    put32(34, static_cast<uint32_t>(rows.size()));
  }
  // Entry i is the grey 0x111111 * i, from black at 0 to white at 15, the reverse of the panel's
  // levels. With 3-byte entries each 4-byte write spills a zero into the next entry, and the last
  // one spills into the first pixel byte. The rows must therefore be copied in after the palette.
  for (uint32_t i = 0; i < 16; ++i) put32(14 + o.header_size + palette / 16 * i, 0x111111 * i);
  std::copy(rows.begin(), rows.end(), file.begin() + offset);
  return file;
}

// The pixel rows of a wallpaper in the order they are stored: bottom-up, or top-down. The bottom
// screen row begins with the bytes 0x0f, 0xf0.
std::vector<uint8_t> wallpaper_pixels(bool top_down = false) {
  std::vector<uint8_t> pixels(kBufferSize);
  for (uint32_t row = 0; row < 240; ++row) {
    // Both orders describe the same picture: the bottom screen row is stored first when bottom-up
    // and at index 239 when top-down.
    const uint32_t stored = top_down ? 239 - row : row;  // row counts up from the bottom
    for (uint32_t k = 0; k < 160; ++k) pixels[stored * 160 + k] = static_cast<uint8_t>(row + 3 * k);
    if (row == 0) {
      pixels[stored * 160] = 0x0f;
      pixels[stored * 160 + 1] = 0xf0;
    }
  }
  return pixels;
}

// Every header the copy can read gives the same picture: the bottom-up rows of
// wallpaper_pixels(), complemented.
TEST_F(Lcd, WallpapersAreDrawnTheRightWayUpAndComplementedFromEveryHeader) {
  // The framebuffer starts at the top, so the row stored first goes to row 239. Its first byte
  // 0x0f becomes 0xf0 at index 239 * 160 = 38240.
  std::vector<uint8_t> expected(kBufferSize);
  const std::vector<uint8_t> bottom_up = wallpaper_pixels();
  for (uint32_t row = 0; row < 240; ++row)
    for (uint32_t k = 0; k < 160; ++k)
      expected[(239 - row) * 160 + k] = static_cast<uint8_t>(~bottom_up[row * 160 + k]);
  // Clears the four bytes of the file size field, so the drawing cannot depend on that field.
  const auto with_file_size_0 = [] {
    std::vector<uint8_t> file = bmp(wallpaper_pixels());
    std::fill(file.begin() + 2, file.begin() + 6, 0);
    return file;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"12-byte core header", bmp(wallpaper_pixels(), {.header_size = 12})},
      {"40-byte info header", bmp(wallpaper_pixels())},
      {"124-byte version 5 header", bmp(wallpaper_pixels(), {.header_size = 124})},
      {"file size 0", with_file_size_0()},
      {"height -240, rows top-down", bmp(wallpaper_pixels(true), {.top_down = true})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one expected picture, so without this a case that drew nothing would pass on
    // the picture left by the one before.
    call("lcd_clear");
    const uint32_t image = kScratch + 1;  // not aligned
    board().write_bytes(image, c.file);
    call("lcd_putWallpaper", {image});
    EXPECT_EQ(buffer(), expected);
    // Bottom left: black, white, white, black.
    for (const auto& [x, level] : {std::pair{0u, kBlack}, {1u, kWhite}, {2u, kWhite}, {3u, kBlack}})
      EXPECT_EQ(call("lcd_getpixel", {x, 239}), level) << x;
  }
}

// What cannot be drawn as it is draws nothing.
TEST_F(Lcd, AWallpaperThatCannotBeDrawnDrawsNothing) {
  // Each case overwrites one field, `size` bytes at offset `at`, of a file that is otherwise
  // drawable. The header of 14 + 40 + 64 - 14 + 1 = 105 bytes is one more than fits before the
  // pixels at 118. The offset 0x10001 is one past the largest that is accepted. A height of -240
  // is refused in a core header, although an info header may carry it.
  const struct {
    const char* what;
    uint32_t header_size;
    uint32_t at;
    uint32_t value;
    unsigned size;
  } cases[] = {
      {"signature", 40, 0, 'B' | 'A' << 8, 2},
      {"width", 40, 18, 321, 4},
      {"height", 40, 22, 239, 4},
      {"height -239", 40, 22, static_cast<uint32_t>(-239), 4},
      {"bit depth", 40, 28, 8, 2},
      {"compression", 40, 30, 2, 4},
      {"core header width", 12, 18, 321, 2},
      {"core header height", 12, 20, static_cast<uint16_t>(-240), 2},
      {"core header bit depth", 12, 24, 1, 2},
      {"a header of 16 bytes", 40, 14, 16, 4},
      {"a header of 0 bytes", 40, 14, 0, 4},
      {"a header larger than the offset", 40, 14, 14 + 40 + 64 - 14 + 1, 4},
      {"offset into the header", 40, 10, 30, 4},
      {"offset before the header", 40, 10, 2, 4},
      {"offset beyond 64 KiB", 40, 10, 0x10001, 4},
      {"offset that wraps the address", 40, 10, 0xffffff00, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = bmp(wallpaper_pixels(), {.header_size = c.header_size});
    std::memcpy(&file[c.at], &c.value, c.size);
    board().write_bytes(kScratch, file);
    // Drawing nothing leaves the zeros written here, while the complemented wallpaper would leave
    // other values.
    call("lcd_clear");
    call("lcd_putWallpaper", {kScratch});
    EXPECT_EQ(buffer(), std::vector<uint8_t>(kBufferSize, 0));
  }
}

// The pixel offset is taken from the header, up to the bound: pixels 64 KiB into the image are
// drawn.
TEST_F(Lcd, AWallpaperMayLeaveAGapBeforeItsPixelsUpTo64KiB) {
  const std::vector<uint8_t> file = bmp(wallpaper_pixels());
  const uint32_t headers = 14 + 40 + 64, offset = 0x10000;
  // The filler would appear as 0xaa after complementing, so pixels taken from the gap would not
  // match the bytes checked below.
  std::vector<uint8_t> moved(offset + kBufferSize, 0x55);
  std::copy(file.begin(), file.begin() + headers, moved.begin());
  std::copy(file.begin() + headers, file.end(), moved.begin() + offset);
  std::memcpy(&moved[10], &offset, 4);
  board().write_bytes(kScratch, moved);
  call("lcd_clear");
  call("lcd_putWallpaper", {kScratch});
  EXPECT_EQ(call("lcd_getpixel", {0u, 239u}), kBlack);
  EXPECT_EQ(call("lcd_getpixel", {1u, 239u}), kWhite);
  // The top left byte comes from the last stored row: 239 is 0xef, complemented 0x10. With the
  // bottom row checked above, both ends of the copy are covered.
  EXPECT_EQ(buffer()[0], static_cast<uint8_t>(~wallpaper_pixels()[239 * 160]));
}

// `s3cev40 run --screenshot`: the exit status and standard error of one run.
struct RunOutcome {
  int status;
  std::string errors;
};

RunOutcome run_s3cev40(const std::string& arguments, const std::filesystem::path& dir) {
  const std::filesystem::path errors = dir / "stderr.txt";
  // Standard input is /dev/null so that the run cannot wait for a terminal. The two output files
  // go into `dir`, which must already exist for the shell to open them.
  const std::string command = std::string(S3CEV40_BIN) + " run " + FIRMWARE_ELF + " " + arguments +
                              " </dev/null >" + (dir / "stdout.txt").string() + " 2>" +
                              errors.string();
  const int status = std::system(command.c_str());
  std::ostringstream text;
  // Reading is in order here because std::system returns after the command has ended. An empty
  // file inserts nothing and leaves the text empty.
  text << std::ifstream(errors).rdbuf();
  // An exit code exists only if the process exited by itself; otherwise -1 stands in, which
  // matches neither status expected below.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(LcdScreenshot, TheRunCommandSavesThePanelWhenTheRunEnds) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("screenshot_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string shot = (dir / "shot.png").string();
  const RunOutcome ok = run_s3cev40("--max-time 50ms --screenshot " + shot, dir);
  EXPECT_EQ(ok.status, 0) << ok.errors;
  EXPECT_EQ(load_png(shot), GreyImage(320, 240)) << "the display is still off: white";

  // The `missing` directory is deliberately never created, so the run itself works and saving the
  // picture is what fails.
  const std::string nowhere = (dir / "missing" / "shot.png").string();
  const RunOutcome bad = run_s3cev40("--max-time 50ms --screenshot " + nowhere, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.errors, "s3cev40: --screenshot: " + nowhere + ": cannot write: no directory " +
                            (dir / "missing").string() + "\n");
  // The checks above are EXPECTs, which let the test carry on after a failure, so this clean-up is
  // still reached.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40::testing
