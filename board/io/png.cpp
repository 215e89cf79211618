#include "io/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace s3cev40 {

namespace {

uint8_t grey_of_level(uint8_t level) { return static_cast<uint8_t>(255 - 17 * (level & 0xf)); }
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

std::vector<uint8_t> encode(const GreyImage& picture, const std::string& path) {
  std::vector<uint8_t> grey(picture.levels.size());
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = grey_of_level(picture.levels[i]);
  png_image image = gray_image(picture.width, picture.height);
  png_alloc_size_t size = 0;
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
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) throw PngError(path + ": cannot write: " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int saved_errno = errno;
  if (std::fclose(file) != 0 || !written) {
    std::remove(temporary.c_str());
    throw PngError(path + ": cannot write: " + std::strerror(written ? errno : saved_errno));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    std::remove(temporary.c_str());
    throw PngError(path + ": cannot write: " + std::strerror(rename_errno));
  }
}

GreyImage load_png(const std::string& path) {
  if (std::FILE* probe = std::fopen(path.c_str(), "rb"))
    std::fclose(probe);
  else
    throw PngError(path + ": cannot open: " + std::strerror(errno));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw PngError(path + ": not a PNG picture: " + image.message);
  image.format = PNG_FORMAT_GRAY;
  const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  // Transparent pixels are taken over a white background.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, grey.data(), 0, nullptr)) {
    png_image_free(&image);
    throw PngError(path + ": cannot read PNG: " + image.message);
  }
  GreyImage picture(width, height);
  for (size_t i = 0; i < grey.size(); ++i) picture.levels[i] = level_of_grey(grey[i]);
  return picture;
}

}  // namespace s3cev40
