#pragma once
// The options that boot the board from flash, shared by `run` and `serve`: `--flash FILE`
// (a raw .bin image or an ELF file linked for the flash) and `--flash-writes FILE` (the
// flash's contents kept from one run to the next).
#include <CLI/CLI.hpp>
#include <string>

#include "machine/boot_image.h"

namespace s3cev40 {

struct FlashOptions {
  std::string flash;   // empty: boot IMAGE through the monitor
  std::string writes;  // empty: programming lasts for the run only
};

void add_flash_options(CLI::App* command, FlashOptions& options);
// What to boot: IMAGE through the monitor, or the --flash image (and the contents an earlier
// run left in --flash-writes). Throws ElfError, one line naming the argument or the file.
BootImage boot_image(const std::string& image, const FlashOptions& options);
// Writes the flash's contents to --flash-writes, whole or not at all; throws HostFileError.
void save_flash_writes(Board& board, const FlashOptions& options);

}  // namespace s3cev40
