#pragma once
// The options that boot the board from flash, shared by `run` and `serve`: `--flash FILE`
// (a raw .bin image or an ELF file linked for the flash) and `--flash-writes FILE` (the
// flash's contents kept from one run to the next).
#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "machine/boot_image.h"

namespace s3cev40 {

struct FlashOptions {
  std::string flash;   // empty: boot IMAGE through the monitor
  std::string writes;  // empty: programming lasts for the run only
};

void add_flash_options(CLI::App* command, FlashOptions& options);
// What to boot: IMAGE through the monitor, or the --flash image (and the contents an earlier
// run left in --flash-writes). Throws UsageError naming the argument, or ElfError naming the
// file.
BootImage boot_image(const std::string& image, const FlashOptions& options);
// Writes the flash's contents to --flash-writes, whole or not at all, when the board booted
// from flash; throws UsageError naming --flash-writes.
void save_flash_writes(Board& board, const FlashOptions& options);
// Writes `contents`, the flash's kFlashSize bytes, to --flash-writes, whole or not at all;
// throws HostFileError.
void save_flash_contents(const uint8_t* contents, const FlashOptions& options);
// For a board that an image from the page may take off its flash boot: writes the flash's
// contents to --flash-writes and says so on standard error, or throws std::runtime_error (one
// line) when they cannot be written, so that the image is not booted.
std::function<void(const uint8_t* contents)> flash_keeper(const FlashOptions& options);

}  // namespace s3cev40
