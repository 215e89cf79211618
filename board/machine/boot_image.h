#pragma once
// What a board boots: an ELF image through the board's monitor (the default), or a flash image
// the chip powers on from.
#include <optional>
#include <utility>
#include <vector>

#include "io/elf.h"
#include "io/flash_image.h"
#include "machine/board.h"

namespace s3cev40 {

struct BootImage {
  BootImage(ElfImage image) : elf(std::move(image)) {}  // NOLINT: an ELF image boots as itself
  explicit BootImage(FlashImage image, std::optional<std::vector<uint8_t>> contents = {})
      : elf(image.elf ? *image.elf : ElfImage::from_code(0, {})),
        flash(std::move(image)),
        flash_contents(std::move(contents)) {}

  ElfImage elf;  // the symbols (for a flash image, its ELF file's; none for a raw one)
  std::optional<FlashImage> flash;
  // What the flash holds at power-on when not the image (kept by an earlier run).
  std::optional<std::vector<uint8_t>> flash_contents;

  const std::string& path() const { return flash ? flash->path : elf.path(); }
};

// Boots `image` on `board`: the monitor's boot, or the power-on from flash.
inline void boot_board(Board& board, const BootImage& image) {
  if (!image.flash) return board.boot(image.elf);
  board.power_on(*image.flash);
  if (image.flash_contents) {
    board.flash().load(*image.flash_contents);
    board.power_cycle();
  }
}

}  // namespace s3cev40
