#pragma once
// A board's saved state as a file: a fixed header (magic, format version, the hash of the
// image it belongs to, the layout of the fields, the virtual time, the sizes), the state
// compressed with zstd, and a checksum over all of it. A file of another image, a newer
// format, a truncated file or a changed byte is refused with one line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/elf.h"

namespace s3cev40 {

// A snapshot that cannot be read or written, or does not belong here; what() is one line
// naming the file and the problem.
class SnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint32_t kSnapshotFormat = 1;
// The largest state a snapshot may hold once uncompressed, and the largest file read.
inline constexpr size_t kMaxSnapshotState = 64u << 20;
inline constexpr size_t kMaxSnapshotBytes = 80u << 20;

struct Snapshot {
  uint64_t image_hash = 0;
  uint64_t layout = 0;  // the digest of the fields' names and sizes (StateWriter)
  uint64_t time_ps = 0;
  std::vector<uint8_t> board;  // the board's state
  std::vector<uint8_t> front;  // what the front end running it keeps (a scenario's place)
};

// The hash that names an image: its entry and its loaded segments.
uint64_t image_hash(const ElfImage& image);

// Written whole or not at all; throws SnapshotError.
void write_snapshot(const std::string& path, const Snapshot& snapshot);
// Checked against the image's hash and the layout expected; throws SnapshotError.
Snapshot read_snapshot(const std::string& path, uint64_t image_hash, uint64_t layout);

}  // namespace s3cev40
