#pragma once
// A boot flash image: the bytes a programmer writes at flash address 0, from a raw `.bin`
// file or from the load segments of an ARM ELF file linked for the flash (which also brings
// the image's symbols).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/elf.h"

namespace s3cev40 {

struct FlashImage {
  std::string path;
  std::vector<uint8_t> bytes;  // from address 0; gaps between ELF segments read 0xff
  std::optional<ElfImage> elf;

  // Reads `path` for a flash of `flash_size` bytes. Throws ElfError, one line naming the
  // file, when it is empty, larger than the flash, neither an ELF file nor a .bin file, or
  // an ELF file with a segment outside the flash.
  static FlashImage load(const std::string& path, uint32_t flash_size);
  static FlashImage parse(const std::vector<uint8_t>& file, const std::string& path,
                          uint32_t flash_size);
};

}  // namespace s3cev40
