/*
 * Builds the contents of a boot flash from either a raw binary or an ARM ELF file.
 * FlashImage::load reads the file and passes it to parse, which decides by the signature first and
 * by the file name only when there is none. Raw bytes are taken as they stand, while ELF segments
 * are laid out at their load addresses in a buffer filled with 0xff. Every refusal is thrown as
 * ElfError.
 */
#include "io/flash_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "io/host_file.h"

namespace s3cev40 {

namespace {

bool is_elf(const std::vector<uint8_t>& file) {
  return file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

bool ends_with_bin(const std::string& path) {
  const auto dot = path.rfind('.');
  // A dot followed by a slash belongs to a directory: in "out.d/image" the last dot is no
  // extension. The comparison below ignores case, so "BOOT.BIN" passes.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".bin";
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string too_large(const std::string& path, uint64_t size, uint32_t flash_size) {
  return path + ": " + std::to_string(size) + " bytes do not fit in the " +
         std::to_string(flash_size >> 20) + " MB flash";
}

}  // namespace

FlashImage FlashImage::load(const std::string& path, uint32_t flash_size) {
  std::string text;
  try {
    text = read_regular_file(path, kMaxImageBytes);
  } catch (const HostFileError& e) {
    throw ElfError(e.what());
  }
  return parse(std::vector<uint8_t>(text.begin(), text.end()), path, flash_size);
}

FlashImage FlashImage::parse(const std::vector<uint8_t>& file, const std::string& path,
                             uint32_t flash_size) {
  if (file.empty()) throw ElfError(path + ": the flash image is empty");
  FlashImage image{path, {}, std::nullopt};
  if (!is_elf(file)) {
    if (!ends_with_bin(path))
      throw ElfError(path + ": not a flash image (a raw .bin file or an ARM ELF file)");
    if (file.size() > flash_size) throw ElfError(too_large(path, file.size(), flash_size));
    image.bytes = file;
    return image;
  }
  image.elf = ElfImage::parse(file, path);
  uint64_t end = 0;
  for (const ElfSegment& seg : image.elf->segments()) {
    if (seg.data.empty()) continue;  // zero-initialised data lives in RAM, not in the flash
    // Summed in 64 bits, so a segment near the top of the address space cannot wrap round and seem
    // to fit.
    const uint64_t seg_end = uint64_t{seg.address} + seg.data.size();
    if (seg_end > flash_size)
      throw ElfError(path + ": segment at " + hex(seg.address) + " lies outside the flash (" +
                     hex(0) + ".." + hex(flash_size - 1) + ")");
    end = std::max(end, seg_end);
  }
  if (end == 0) throw ElfError(path + ": the flash image is empty");
  // The buffer ends with the highest segment and is not padded to the flash size. Segments of
  // 0x100 bytes at 0 and 0x40 bytes at 0x200 give 0x240 bytes, with 0xff from 0x100 to 0x1ff.
  image.bytes.assign(end, 0xff);
  for (const ElfSegment& seg : image.elf->segments())
    std::copy(seg.data.begin(), seg.data.end(), image.bytes.begin() + seg.address);
  return image;
}

}  // namespace s3cev40
