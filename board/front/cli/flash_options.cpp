/*
 * Turns --flash and --flash-writes into the image the board boots, and puts the flash's contents
 * back into the host file afterwards. boot_image settles what to boot and checks the
 * --flash-writes file before anything runs. Saving has two ways in, save_flash_writes for a board
 * booted from flash and the function from flash_keeper for a board about to leave its flash boot;
 * both end in save_flash_contents and differ in the exception they make of a HostFileError.
 */
#include "front/cli/flash_options.h"

#include <sys/stat.h>

#include <iostream>
#include <stdexcept>

#include "front/cli/option_checks.h"
#include "front/cli/usage_error.h"
#include "io/host_file.h"

namespace s3cev40 {

void add_flash_options(CLI::App* command, FlashOptions& o) {
  command
      ->add_option("--flash", o.flash,
                   "Power on from the boot flash holding FILE (a raw .bin image or an ELF file "
                   "linked for the flash) instead of booting IMAGE through the monitor")
      ->type_name("FILE")
      ->check(non_empty());
  command
      ->add_option("--flash-writes", o.writes,
                   "Keep the flash's contents in FILE: the flash starts from FILE when it "
                   "exists, and FILE holds the contents when the run ends")
      ->type_name("FILE")
      ->check(non_empty());
}

namespace {

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing:
// boot_image then tries to read it instead of taking the run for the first one.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

BootImage boot_image(const std::string& image, const FlashOptions& o) {
  if (o.flash.empty()) {
    if (!o.writes.empty()) throw UsageError("--flash-writes: needs --flash");
    if (image.empty()) throw UsageError("IMAGE: give an ELF image to boot, or --flash FILE");
    return BootImage(ElfImage::load(image));
  }
  if (!image.empty()) throw UsageError(image + ": give IMAGE or --flash, not both");
  FlashImage flash = FlashImage::load(o.flash, kFlashSize);
  if (o.writes.empty()) return BootImage(std::move(flash));
  // Found now rather than when the run ends, with the run's programming lost.
  if (const std::string problem = output_problem(o.writes); !problem.empty())
    throw UsageError("--flash-writes: " + o.writes + ": " + problem);
  if (!exists(o.writes)) return BootImage(std::move(flash));
  std::string kept;
  try {
    kept = read_regular_file(o.writes, kFlashSize);
  } catch (const HostFileError& e) {
    throw UsageError(std::string("--flash-writes: ") + e.what());
  }
  // The read is given kFlashSize as its limit, but a shorter file has to be refused as well: kept
  // contents stand for the whole flash.
  if (kept.size() != kFlashSize)
    throw UsageError("--flash-writes: " + o.writes + ": " + std::to_string(kept.size()) +
                     " bytes, not the " + std::to_string(kFlashSize) + " of the flash's contents");
  return BootImage(std::move(flash), std::vector<uint8_t>(kept.begin(), kept.end()));
}

void save_flash_writes(Board& board, const FlashOptions& o) {
  if (!board.booted_from_flash()) return;
  try {
    save_flash_contents(board.flash().contents(), o);
  } catch (const HostFileError& e) {
    throw UsageError(std::string("--flash-writes: ") + e.what());
  }
}

void save_flash_contents(const uint8_t* contents, const FlashOptions& o) {
  if (o.writes.empty()) return;
  // commit() comes last, so an error thrown by write() leaves before it and no partial contents
  // are put in place.
  OutputFile out(o.writes);
  out.write(contents, kFlashSize);
  out.commit();
}

std::function<void(const uint8_t*)> flash_keeper(const FlashOptions& o) {
  // Captures the options by value, so the function does not depend on the caller's `o` still
  // existing when it is called.
  return [o](const uint8_t* contents) {
    try {
      save_flash_contents(contents, o);
    } catch (const HostFileError& e) {
      throw std::runtime_error(std::string("--flash-writes: ") + e.what());
    }
    std::cerr << "s3cev40: --flash-writes: " << o.writes
              << " holds the flash's contents: an image from the page replaced the flash boot\n";
  };
}

}  // namespace s3cev40
