/*
 * Logs each distinct message of a register block once, remembering a 64-bit key for it in a set.
 */
#include "soc/registers.h"

namespace s3cev40 {

bool RegisterWarnings::first_time(uint64_t key) {
  if (seen_.find(key) != seen_.end()) return false;
  seen_.insert(key);
  return true;
}

void RegisterWarnings::warn(uint32_t offset, unsigned kind, const char* what) {
  // Offset 0x10 with kind 2 gives key 0x1002; a kind must fit in eight bits.
  if (first_time(uint64_t{offset} << 8 | kind))
    log_.warn(std::string(device_) + ": " + what + " " + hex_word(base_ + offset));
}

void RegisterWarnings::note_once(int key, const char* message) {
  // Notes use keys above every offset-and-kind key.
  if (first_time(uint64_t{1} << 48 | static_cast<uint32_t>(key)))
    log_.warn(std::string(device_) + ": " + message);
}

}  // namespace s3cev40
