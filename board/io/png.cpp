/*
 * Converts grey-level pictures to 8-bit grey PNG and back with libpng's simplified API. Saving
 * encodes the whole picture in memory before the output file is opened, so a picture that cannot
 * be encoded never touches the disk. Loading reads the file whole, up to kMaxPictureBytes, and
 * hands the bytes to the in-memory decoder. Failures of the host file layer and of libpng both
 * reach the caller as PngError.
 */
#include "io/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/host_file.h"

namespace s3cev40 {

namespace {

// Only the low four bits count, so level 16 is stored like level 0, as 255.
uint8_t grey_of_level(uint8_t level) { return static_cast<uint8_t>(255 - 17 * (level & 0xf)); }
// Adding 8, half a step of 17, rounds to the nearest level: grey 128 gives 135 / 17 = 7, whose own
// grey is 136. Grey 0 gives 263 / 17 = 15, so the result stays within 0..15.
uint8_t level_of_grey(uint8_t grey) { return static_cast<uint8_t>((255 - grey + 8) / 17); }

png_image gray_image(int width, int height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_GRAY;
  return image;
}

// `picture.levels` must hold width x height entries, because libpng takes its pixel count from the
// image header and not from the vector.
std::vector<uint8_t> encode(const GreyImage& picture, const std::string& path) {
  std::vector<uint8_t> grey(picture.levels.size());
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = grey_of_level(picture.levels[i]);
  png_image image = gray_image(picture.width, picture.height);
  png_alloc_size_t size = 0;
  // With no buffer given, libpng only works out the size needed; the second call does the writing.
  // The row stride of 0 means rows packed without padding.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr))
    throw PngError(path + ": cannot encode PNG: " + image.message);
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, grey.data(), 0, nullptr))
    throw PngError(path + ": cannot encode PNG: " + image.message);
  bytes.resize(size);
  return bytes;
}

}  // namespace

void save_png(const GreyImage& picture, const std::string& path) {
  if (picture.width <= 0 || picture.height <= 0) throw PngError(path + ": empty picture");
  const std::vector<uint8_t> bytes = encode(picture, path);
  try {
    OutputFile file(path);
    file.write(bytes.data(), bytes.size());
    file.commit();
  } catch (const HostFileError& e) {
    throw PngError(e.what());
  }
}

GreyImage load_png(const std::string& path, int max_width, int max_height) {
  std::string bytes;
  try {
    bytes = read_regular_file(path, kMaxPictureBytes);
  } catch (const HostFileError& e) {
    throw PngError(e.what());
  }
  return decode_png(bytes, path, max_width, max_height);
}

GreyImage decode_png(std::string_view bytes, const std::string& name, int max_width,
                     int max_height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw PngError(name + ": not a PNG picture: " + image.message);
  const png_uint_32 width = image.width, height = image.height;
  if (width > static_cast<png_uint_32>(max_width) ||
      height > static_cast<png_uint_32>(max_height)) {
    // Until finish_read has run, libpng's read state belongs to the image and has to be freed
    // here.
    png_image_free(&image);
    throw PngError(name + ": the picture is " + std::to_string(width) + " x " +
                   std::to_string(height) + ", larger than the " + std::to_string(max_width) +
                   " x " + std::to_string(max_height) + " read here");
  }
  // Asks libpng to convert any colour type to one grey byte per pixel. It must be set before
  // PNG_IMAGE_SIZE, which computes the buffer size from the format.
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  // Transparent pixels are taken over a white background.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, grey.data(), 0, nullptr)) {
    png_image_free(&image);
    throw PngError(name + ": cannot read PNG: " + image.message);
  }
  GreyImage picture(static_cast<int>(width), static_cast<int>(height));
  for (size_t i = 0; i < grey.size(); ++i) picture.levels[i] = level_of_grey(grey[i]);
  return picture;
}

}  // namespace s3cev40
