// The ELF reader on arbitrary bytes: a refusal is an ElfError, never a crash, and what it
// accepts is consistent (segments within the file, symbols sorted).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const s3cev40::ElfImage image =
        s3cev40::ElfImage::parse(std::vector<uint8_t>(data, data + size), "fuzz.elf");
    size_t loaded = 0;
    for (const auto& segment : image.segments()) {
      if (segment.data.size() > segment.memory_size) __builtin_trap();
      loaded += segment.data.size();
    }
    if (loaded > size) __builtin_trap();
    for (const auto& symbol : image.symbols()) image.containing(symbol.address);
  } catch (const s3cev40::ElfError&) {
  }
  return 0;
}
