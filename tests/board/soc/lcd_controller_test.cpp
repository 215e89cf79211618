/*
 * Drives the LCD controller model through its registers on the bus and compares the rendered grey
 * picture with bytes placed in a plain memory buffer. The fixture joins the controller to the bus
 * and to that buffer, and one helper writes a working set of register values with video switched
 * on last. Tests start from that state, change a field or some memory, then render again or
 * advance the clock. The shared log matters as much as the picture: supported settings must leave
 * it empty, and unsupported ones must add exactly one line.
 */
#include "soc/lcd_controller.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kLcdcon1 = 0x01f00000, kLcdcon2 = 0x01f00004, kLcdsaddr1 = 0x01f00008,
                   kLcdsaddr2 = 0x01f0000c, kLcdsaddr3 = 0x01f00010, kBluelut = 0x01f0001c,
                   kDp4_7 = 0x01f00024, kLcdcon3 = 0x01f00040, kDithmode = 0x01f00044;
constexpr uint32_t kMemoryBase = 0x0c000000, kMemorySize = 0x200000;
constexpr uint32_t kFrame = 0x0c123450;  // word aligned, inside the memory
constexpr uint32_t kFrameBytes = 320 * 240 / 2;

class LcdControllerTest : public ModelTest {
 protected:
  // The controller gets a raw pointer into this vector, and bytes written later show up in the
  // next render, so the vector must not be resized.
  LcdControllerTest() : memory(kMemorySize) {
    bus.attach(kLcdControllerBase, kLcdControllerSize, lcd);
    lcd.attach_memory(memory.data(), kMemoryBase, kMemorySize);
  }

  // The registers as the firmware's set-up leaves them for a framebuffer at `frame`, then
  // the video output on.
  void program_as_firmware(uint32_t frame = kFrame) {
    write32(kDithmode, 0x12210);
    write32(kLcdcon1, 0x1c020);
    write32(kLcdcon2, 0x13cef);
    write32(kLcdcon3, 0);
    // Half-word address in the low bits, pixel format in bits 27 and 28: 0x0c123450 >> 1 is
    // 0x06091a28, and 0x10000000 makes the format 10, four bits a pixel.
    write32(kLcdsaddr1, 0x10000000 | frame >> 1);
    // The end is exclusive and keeps only the low 22 bits of the byte address: 0x0c123450 + 0x9600
    // gives 0x12ca50, stored as 0x96528. Bit 29 selects the byte order.
    write32(kLcdsaddr2, 0x20000000 | ((frame + kFrameBytes) & 0x3fffff) >> 1);
    write32(kLcdsaddr3, 0x50);
    write32(kLcdcon1, read32(kLcdcon1) | 1);
  }

  // There is no bounds check: the address must lie within the 2 MB that start at kMemoryBase.
  uint8_t& byte(uint32_t address) { return memory[address - kMemoryBase]; }
  void fill_random(uint32_t address, uint32_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (uint32_t i = 0; i < size; ++i) byte(address + i) = static_cast<uint8_t>(random());
  }
  // The pixel as the firmware lays out its framebuffer: two per byte, the even x high.
  uint8_t framebuffer_pixel(int x, int y) {
    // For x = 5, y = 1 this reads the byte at kFrame + 162 and takes its low half.
    const uint8_t b = byte(kFrame + static_cast<uint32_t>(y) * 160 + x / 2);
    return x % 2 == 0 ? b >> 4 : b & 0xf;
  }

  std::vector<uint8_t> memory;
  LcdController lcd{ctx};
};

TEST_F(LcdControllerTest, WithTheFirmwareSettingsThePictureIsTheFramebuffer) {
  fill_random(kFrame, kFrameBytes);
  program_as_firmware();
  const GreyImage picture = lcd.render();
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 240);
  // Mismatches are counted so that a wrong picture gives one failure, not up to 76,800.
  int differences = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) differences += picture.at(x, y) != framebuffer_pixel(x, y);
  EXPECT_EQ(differences, 0);
  // The streamed front() is evaluated only when the check fails, and then the log has at least one
  // line.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(LcdControllerTest, ByteSwapDecidesTheByteOrderWithinEachWord) {
  const uint8_t word[4] = {0x01, 0x23, 0x45, 0x67};
  for (uint32_t i = 0; i < 4; ++i) byte(kFrame + i) = word[i];
  program_as_firmware();
  const std::vector<uint8_t> in_address_order = {0, 1, 2, 3, 4, 5, 6, 7};
  // Only whole bytes change places: 01 23 45 67 is shown as 67 45 23 01, and the high half of each
  // byte still comes first.
  const std::vector<uint8_t> swapped = {6, 7, 4, 5, 2, 3, 0, 1};
  auto first_pixels = [&] {
    const GreyImage picture = lcd.render();
    return std::vector<uint8_t>(picture.levels.begin(), picture.levels.begin() + 8);
  };
  EXPECT_EQ(first_pixels(), in_address_order);
  write32(kLcdsaddr2, read32(kLcdsaddr2) & ~(1u << 29));
  EXPECT_EQ(first_pixels(), swapped);
}

TEST_F(LcdControllerTest, WithVideoOffThePanelIsBlank) {
  std::fill(memory.begin(), memory.end(), 0xff);
  program_as_firmware();
  write32(kLcdcon1, read32(kLcdcon1) & ~1u);
  EXPECT_EQ(lcd.render(), GreyImage(320, 240));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LcdControllerTest, ModesNotModelledShowBlankAndAreLoggedOnce) {
  const struct {
    uint32_t address;
    uint32_t set, clear;
    const char* logged;
  } cases[] = {
      {kLcdsaddr1, 3u << 27, 0, "colour mode"},
      {kLcdcon1, 3u << 5, 0, "DISMODE 11"},
      {kLcdcon1, 1u << 4, 0, "inverted VCLK"},
      {kLcdcon3, 1, 0, "self-refresh"},
      {kLcdcon1, 1u << 12, 0x3ffu << 12, "CLKVAL below 2"},
      {kDithmode, 0x1, 0x7ffff, "DITHMODE 0x00000001"},
      {kLcdcon2, 100, 0x3ff, "a 320x101 picture"},
      {kLcdsaddr3, 0x40, 0x1ff, "PAGEWIDTH 64 for lines of 80 half-words"},
  };
  // 0x5a makes every pixel 5 or 10, so a picture drawn by mistake cannot pass for a blank one.
  std::fill(memory.begin(), memory.end(), 0x5a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    log.clear();
    program_as_firmware();
    // Clearing comes before setting so that a whole field can be replaced: CLKVAL goes from 28 to
    // 1, where a plain OR would leave 29.
    write32(c.address, (read32(c.address) & ~c.clear) | c.set);
    EXPECT_EQ(lcd.render(), GreyImage(320, 240));
    // The second render must not add to the log.
    lcd.render();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(c.logged), std::string::npos) << log.lines()[0];
    lcd.reset();
  }
}

TEST_F(LcdControllerTest, FramePeriodFollowsClockDivisorSizeAndBlanking) {
  const struct {
    uint32_t lcdcon1, lcdcon2;
    uint64_t line_cycles;
  } cases[] = {
      {0x1c020, 0x13cef, 80 * 56 + 4 + 4},                         // the firmware's settings
      {0x1c020 | 3u << 10 | 2u << 8, 0x13cef, 80 * 56 + 16 + 12},  // WLH 16, WDLY 12
      {0x1c020, 0x13cef | 10u << 21, 80 * 56 + 8 + 80},            // LINEBLANK 10
      {0x0a020, 0x13cef, 80 * 20 + 8},                             // CLKVAL 10
  };
  program_as_firmware();
  for (const auto& c : cases) {
    write32(kLcdcon1, c.lcdcon1 | 1);
    write32(kLcdcon2, c.lcdcon2);
    EXPECT_EQ(lcd.line_cycles(), c.line_cycles);
    EXPECT_EQ(lcd.frame_cycles(), c.line_cycles * 240);
  }
  // The last case left CLKVAL at 10, so the firmware's settings go back in before the rate is
  // checked.
  write32(kLcdcon1, 0x1c021);
  write32(kLcdcon2, 0x13cef);
  clock.set_mclk_hz(64'000'000);
  EXPECT_NEAR(lcd.frame_rate_hz(), 64e6 / (4488.0 * 240), 1e-9);  // 59.4 Hz
}

TEST_F(LcdControllerTest, LineCountRunsDownThroughEachFrame) {
  program_as_firmware();  // video on now, at cycle 0
  const uint64_t line = lcd.line_cycles();
  // The line count sits in the bits from 22 up; line k of a frame reads 239 - k for its whole
  // length.
  auto linecnt = [&] { return read32(kLcdcon1) >> 22; };
  EXPECT_EQ(linecnt(), 239u);
  run_until(line - 1);
  EXPECT_EQ(linecnt(), 239u);
  run_until(line);
  EXPECT_EQ(linecnt(), 238u);
  run_until(240 * line - 1);
  EXPECT_EQ(linecnt(), 0u);
  run_until(240 * line);
  EXPECT_EQ(linecnt(), 239u);  // the next frame
  EXPECT_EQ(read32(kLcdcon1) & 0x3fffff, 0x1c021u);
}

TEST_F(LcdControllerTest, DitheringPatternsDecideTheGreyShown) {
  // Byte i holds levels 2i and 2i + 1, for example 0x67 for i = 3, so the first 16 pixels show
  // each level once.
  for (uint32_t i = 0; i < 8; ++i)
    byte(kFrame + i) = static_cast<uint8_t>((2 * i) << 4 | (2 * i + 1));
  program_as_firmware();
  const GreyImage as_set = lcd.render();
  for (int x = 0; x < 16; ++x) EXPECT_EQ(as_set.at(x, 0), x);
  // A pattern always on: level 8 (duty 4/7) shows black, level 6 (its complement) white.
  write32(kDp4_7, 0xfffffff);
  const GreyImage full = lcd.render();
  EXPECT_EQ(full.at(8, 0), 15);
  EXPECT_EQ(full.at(6, 0), 0);
  // Level 9 does not use this pattern and must keep its grey.
  EXPECT_EQ(full.at(9, 0), 9);
}

TEST_F(LcdControllerTest, FourGreysThroughBlueLutAndMonochrome) {
  byte(kFrame) = 0x1b;  // 00 01 10 11
  program_as_firmware();
  write32(kLcdsaddr3, 0x28);  // 40 half-words a line at 2 bits a pixel
  write32(kLcdsaddr2, 0x20000000 | ((kFrame + 320 * 240 / 4) & 0x3fffff) >> 1);
  write32(kLcdsaddr1, (read32(kLcdsaddr1) & ~(3u << 27)) | 1u << 27);
  // Each two-bit value picks a four-bit entry, lowest first: 0 gives 0x0, 1 gives 0x5, 2 gives 0xa
  // and 3 gives 0xf.
  write32(kBluelut, 0xfa50);
  const GreyImage grey4 = lcd.render();
  EXPECT_EQ(std::vector<uint8_t>(grey4.levels.begin(), grey4.levels.begin() + 4),
            (std::vector<uint8_t>{0x0, 0x5, 0xa, 0xf}));

  // At one bit a pixel a line is 20 half-words and the frame 9600 bytes. Width and end address
  // must both follow the format, or the log would not stay empty.
  write32(kLcdsaddr3, 0x14);
  write32(kLcdsaddr2, 0x20000000 | ((kFrame + 320 * 240 / 8) & 0x3fffff) >> 1);
  write32(kLcdsaddr1, read32(kLcdsaddr1) & ~(3u << 27));
  const GreyImage mono = lcd.render();
  EXPECT_EQ(std::vector<uint8_t>(mono.levels.begin(), mono.levels.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 15, 15, 0, 15, 15}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LcdControllerTest, DualScanFetchesTheLowerHalfFromTheLowerAddress) {
  constexpr uint32_t kLower = 0x0c180000;
  byte(kFrame) = 0x30;
  byte(kLower) = 0xc0;
  program_as_firmware();
  write32(kLcdcon1, (read32(kLcdcon1) & ~(3u << 5)));  // DISMODE 00
  // The field holds the lines of one half less one: 119 means 120 lines, so the picture is still
  // 240 high and the lower half starts at y = 120.
  write32(kLcdcon2, (read32(kLcdcon2) & ~0x3ffu) | 119);
  // In this mode the register holds the start of the lower half instead of the frame's end.
  write32(kLcdsaddr2, 0x20000000 | (kLower & 0x3fffff) >> 1);
  const GreyImage picture = lcd.render();
  EXPECT_EQ(picture.at(0, 0), 0x3);
  EXPECT_EQ(picture.at(0, 120), 0xc);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LcdControllerTest, OffsetSizeSkipsHalfWordsAfterEachLine) {
  // A virtual screen of 100 half-words a line: 20 are skipped after each 80 shown.
  for (uint32_t row = 0; row < 240; ++row) byte(kFrame + row * 200) = static_cast<uint8_t>(row);
  program_as_firmware();
  write32(kLcdsaddr3, 20u << 9 | 80);
  // The end counts the skipped half-words too, including those after the last line: 240 * 200
  // bytes.
  write32(kLcdsaddr2, 0x20000000 | ((kFrame + 240 * 200) & 0x3fffff) >> 1);
  const GreyImage picture = lcd.render();
  // Pixel 1 is the low half of a row's first byte: row 77 is 0x4d and shows 13.
  for (int row : {0, 1, 77, 239}) EXPECT_EQ(picture.at(1, row), row & 0xf) << row;
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LcdControllerTest, FetchingStopsAtTheEndAddressAndOutsideMemory) {
  std::fill(memory.begin(), memory.end(), 0xff);
  program_as_firmware();
  write32(kLcdsaddr2, 0x20000000 | ((kFrame + 100 * 160) & 0x3fffff) >> 1);
  const GreyImage short_end = lcd.render();
  EXPECT_EQ(short_end.at(319, 99), 15);
  EXPECT_EQ(short_end.at(0, 100), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("is not the frame's end"), std::string::npos);

  log.clear();
  // Ten lines fit before the memory ends. The end address still matches the frame, so only the
  // fetch outside memory is logged.
  constexpr uint32_t kNearTop = kMemoryBase + kMemorySize - 160 * 10;
  program_as_firmware(kNearTop);
  const GreyImage beyond = lcd.render();
  EXPECT_EQ(beyond.at(0, 9), 15);
  EXPECT_EQ(beyond.at(0, 10), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("outside SDRAM"), std::string::npos);
}

}  // namespace
}  // namespace s3cev40
