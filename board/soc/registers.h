#pragma once
// What every register block shares: narrow accesses to 32-bit registers, and a warning,
// once per address, for accesses to registers a model does not implement.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/hex.h"
#include "core/log.h"
#include "core/register_file.h"

namespace s3cev40 {

// Logs each unimplemented or misused register of one block once, naming the address.
// The check before logging allocates nothing, so a polling loop on such a register stays cheap.
class RegisterWarnings {
 public:
  RegisterWarnings(Log& log, const char* device, uint32_t base)
      : log_(log), device_(device), base_(base) {}

  void unimplemented_read(uint32_t offset) { warn(offset, 0, "read of unimplemented register"); }
  void unimplemented_write(uint32_t offset) { warn(offset, 1, "write to unimplemented register"); }
  void read_only_write(uint32_t offset) { warn(offset, 2, "write to read-only register"); }
  // A once-only note about the block as a whole (a mode that is not modelled).
  void note_once(int key, const char* message);

 private:
  bool first_time(uint64_t key);
  void warn(uint32_t offset, unsigned kind, const char* what);

  Log& log_;
  const char* device_;
  uint32_t base_;
  std::unordered_set<uint64_t> seen_;
};

}  // namespace s3cev40
