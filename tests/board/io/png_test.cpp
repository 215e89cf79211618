/*
 * Checks that save_png and load_png carry a GreyImage through an 8-bit grey PNG and back, and that
 * unusable files end in a one-line PngError naming them. Levels run from 0, stored as white, to
 * 15, stored as black. The fixture also writes and reads pictures with libpng directly, so that an
 * error shared by both functions cannot cancel itself out. The size limit is tested on a real file
 * whose header is patched afterwards.
 */
#include "io/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace s3cev40 {
namespace {

namespace fs = std::filesystem;

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("png_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  // Writes raw 8-bit pixels with libpng itself, in `format` (PNG_FORMAT_GRAY, _RGB, ...).
  void write_raw(const std::string& file, int width, int height, uint32_t format,
                 const std::vector<uint8_t>& pixels) {
    // libpng's simplified interface needs the structure zeroed and its version set before the
    // first call.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr));
  }
  std::vector<uint8_t> read_raw_grey(const std::string& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_COLOR, 0u) << "stored as grey";
    // Until this line format describes the file, which is why the colour flag is tested first.
    // From here on it is the format asked for, and PNG_IMAGE_SIZE computes the buffer from it.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    return pixels;
  }

  fs::path dir;
};

// Holds all sixteen levels rising in the first row and falling in the second, so a mirrored
// picture or swapped rows would not compare equal.
GreyImage every_level() {
  GreyImage picture(16, 2);
  for (int x = 0; x < 16; ++x) {
    picture.at(x, 0) = static_cast<uint8_t>(x);
    picture.at(x, 1) = static_cast<uint8_t>(15 - x);
  }
  return picture;
}

TEST_F(PngTest, LevelsAreStoredAsEightBitGreyAndReadBack) {
  const GreyImage picture = every_level();
  save_png(picture, path("levels.png"));
  const std::vector<uint8_t> grey = read_raw_grey(path("levels.png"));
  // Fatal on purpose: the loop below indexes the first 16 of these bytes.
  ASSERT_EQ(grey.size(), 32u);
  // Each level is 17 grey steps: level 0 gives 255, level 1 gives 238 and level 15 gives 0.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(grey[x], 255 - 17 * x);
  EXPECT_EQ(load_png(path("levels.png")), picture);
  EXPECT_FALSE(fs::exists(path("levels.png.part")));
}

TEST_F(PngTest, OtherPicturesReadAsTheNearestLevel) {
  // 247 and 246 lie on either side of a rounding boundary: 8 / 17 = 0.47 goes to level 0 and 9 /
  // 17 = 0.53 to level 1.
  write_raw(path("grey.png"), 4, 1, PNG_FORMAT_GRAY, {255, 247, 246, 0});
  EXPECT_EQ(load_png(path("grey.png")).levels, (std::vector<uint8_t>{0, 0, 1, 15}));
  write_raw(path("rgb.png"), 2, 1, PNG_FORMAT_RGB, {255, 255, 255, 0, 0, 0});
  EXPECT_EQ(load_png(path("rgb.png")).levels, (std::vector<uint8_t>{0, 15}));
}

TEST_F(PngTest, ErrorsAreOneLineNamingTheFile) {
  std::ofstream(path("text.png")) << "not a picture\n";
  fs::create_directories(dir / "directory.png");
  // The write flag sends a case to save_png instead of load_png. Messages are compared as
  // prefixes, so a system error text may go on after them.
  const struct {
    std::string file;
    bool write;
    std::string message;
  } cases[] = {
      {path("missing.png"), false, path("missing.png") + ": cannot open: No such file"},
      {path("text.png"), false, path("text.png") + ": not a PNG picture"},
      {path("no/such/dir.png"), true,
       path("no/such/dir.png") + ": cannot write: no directory " + path("no/such")},
      {path("directory.png"), true, path("directory.png") + ": cannot write: it is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      if (c.write)
        save_png(every_level(), c.file);
      else
        load_png(c.file);
      ADD_FAILURE() << "no error";
    } catch (const PngError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  EXPECT_FALSE(fs::exists(path("directory.png.part")));
}

// The CRC of a PNG chunk's type and data.
uint32_t chunk_crc(const uint8_t* bytes, size_t size) {
  // The register starts as all ones and is inverted at the end, as the PNG format requires.
  uint32_t crc = 0xffffffff;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // The bracket with the subtraction is all ones when the low bit is set and zero otherwise, so
    // the polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST_F(PngTest, APictureLargerThanAskedForIsRefusedFromItsHeader) {
  // A small file whose header claims 100000 x 80000 pixels: 8 GB once decoded.
  write_raw(path("bomb.png"), 2, 2, PNG_FORMAT_GRAY, {0, 0, 0, 0});
  std::string bytes;
  {
    // The inner scope closes the reader before the same file is rewritten below.
    std::ifstream in(path("bomb.png"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto put32 = [&](size_t at, uint32_t v) {
    // PNG stores numbers with the highest byte first: 100000 becomes 00 01 86 a0.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, 100000);  // IHDR width, then height, after the signature, length and type
  put32(20, 80000);
  // Must come after both sizes are patched. The CRC covers the 4 type bytes and 13 data bytes from
  // offset 12, and is stored right behind them at 12 + 17 = 29. With the old value libpng would
  // reject the header as damaged before its size mattered.
  put32(29, chunk_crc(reinterpret_cast<const uint8_t*>(bytes.data()) + 12, 17));
  std::ofstream(path("bomb.png"), std::ios::binary) << bytes;
  const struct {
    int width, height;
    std::string message;
  } cases[] = {
      {320, 240, "the picture is 100000 x 80000, larger than the 320 x 240 read here"},
      {kMaxPictureSide, kMaxPictureSide,
       "the picture is 100000 x 80000, larger than the 4096 x "
       "4096 read here"},
  };
  for (const auto& c : cases) {
    try {
      load_png(path("bomb.png"), c.width, c.height);
      ADD_FAILURE() << "decoded";
    } catch (const PngError& e) {
      EXPECT_EQ(std::string(e.what()), path("bomb.png") + ": " + c.message);
    }
  }
}

}  // namespace
}  // namespace s3cev40
