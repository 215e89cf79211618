/*
 * Packs the board's state and its front end's into one compressed block behind a fixed header, and
 * unpacks it again. Writing computes the checksum last, since it covers the other header fields.
 * Reading goes from the file's length and magic to its unpacked size, and the later steps rely on
 * the earlier ones. Errors of the file layer are passed on as SnapshotError, so a caller has one
 * type to catch.
 */
#include "io/snapshot_file.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/host_file.h"

namespace s3cev40 {

namespace {

constexpr char kMagic[8] = {'S', '3', 'C', 'E', 'V', 'S', 'T', 'A'};
constexpr int kLevel = 3;

// The header, little endian as the host is; the checksum covers every byte after it.
struct Header {
  char magic[8];
  uint32_t format;
  uint32_t reserved;
  uint64_t image_hash, layout, time_ps;
  uint64_t board_size, front_size;  // uncompressed
  uint64_t compressed_size;
  uint64_t checksum;  // FNV-1a of the header (checksum 0) and the compressed state
};
// The header is hashed and written as raw bytes, so it must have no padding: 8 bytes of magic, two
// fields of 4 and seven of 8 make 8 + 8 + 56 = 72.
static_assert(sizeof(Header) == 72);

// Takes the hash so far, so that several pieces chain into one; an empty piece leaves it
// unchanged.
uint64_t fnv(uint64_t hash, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001b3ULL;
  return hash;
}

// The header comes by value: zeroing its checksum here leaves the caller's copy alone, and writer
// and reader hash the same bytes.
uint64_t checksum(Header header, const uint8_t* compressed, size_t size) {
  header.checksum = 0;
  return fnv(fnv(0xcbf29ce484222325ULL, &header, sizeof header), compressed, size);
}

std::string hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

[[noreturn]] void refuse(const std::string& path, const std::string& problem) {
  throw SnapshotError(path + ": " + problem);
}

}  // namespace

// Address and memory size go in before a segment's bytes, so the same bytes loaded elsewhere hash
// differently. The order of the segments counts too.
uint64_t image_hash(const ElfImage& image) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  const uint32_t entry = image.entry();
  hash = fnv(hash, &entry, sizeof entry);
  for (const ElfSegment& segment : image.segments()) {
    const uint32_t place[2] = {segment.address, segment.memory_size};
    hash = fnv(hash, place, sizeof place);
    hash = fnv(hash, segment.data.data(), segment.data.size());
  }
  return hash;
}

void write_snapshot(const std::string& path, const Snapshot& snapshot) {
  std::vector<uint8_t> state(snapshot.board);
  state.insert(state.end(), snapshot.front.begin(), snapshot.front.end());
  std::vector<uint8_t> compressed(ZSTD_compressBound(state.size()));
  const size_t size =
      ZSTD_compress(compressed.data(), compressed.size(), state.data(), state.size(), kLevel);
  if (ZSTD_isError(size)) refuse(path, std::string("compressing: ") + ZSTD_getErrorName(size));
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.format = kSnapshotFormat;
  header.image_hash = snapshot.image_hash;
  header.layout = snapshot.layout;
  header.time_ps = snapshot.time_ps;
  header.board_size = snapshot.board.size();
  header.front_size = snapshot.front.size();
  header.compressed_size = size;
  header.checksum = checksum(header, compressed.data(), size);
  try {
    OutputFile out(path);
    out.write(&header, sizeof header);
    out.write(compressed.data(), size);
    out.commit();
  } catch (const HostFileError& e) {
    throw SnapshotError(e.what());
  }
}

Snapshot read_snapshot(const std::string& path, uint64_t image, uint64_t layout) {
  std::string bytes;
  try {
    bytes = read_regular_file(path, kMaxSnapshotBytes);
  } catch (const HostFileError& e) {
    throw SnapshotError(e.what());
  }
  Header header{};
  if (bytes.size() < sizeof header) {
    // Only as many magic bytes as the file holds are compared: a file of just "S3C" is truncated,
    // and so is an empty one, while "abc" is no snapshot.
    if (bytes.compare(0, bytes.size(), kMagic, std::min(bytes.size(), sizeof kMagic)) == 0)
      refuse(path, "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than a header");
    refuse(path, "not a snapshot of this board");
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
    refuse(path, "not a snapshot of this board");
  if (header.format > kSnapshotFormat)
    refuse(path, "a snapshot of format " + std::to_string(header.format) +
                     ", newer than this board reads (" + std::to_string(kSnapshotFormat) + ")");
  const size_t have = bytes.size() - sizeof header;
  // The length must agree exactly before the checksum runs over it: with 100 bytes after the
  // header, a compressed_size of 120 means truncated, one of 90 means bytes left over.
  if (header.compressed_size > have)
    refuse(path, "truncated: " + std::to_string(bytes.size()) + " of " +
                     std::to_string(sizeof header + header.compressed_size) + " bytes");
  if (header.compressed_size < have) refuse(path, "damaged: bytes after the snapshot's end");
  const auto* compressed = reinterpret_cast<const uint8_t*>(bytes.data()) + sizeof header;
  if (checksum(header, compressed, have) != header.checksum)
    refuse(path, "damaged: its checksum does not match its contents");
  if (header.image_hash != image)
    refuse(path, "a snapshot of another image (hash " + hex64(header.image_hash) +
                     ", this image's " + hex64(image) + ")");
  if (header.layout != layout)
    refuse(path, "made by a board that keeps other fields (another version of s3cev40)");
  // Each size is bounded before the two are added, so the sum cannot overflow and the buffer stays
  // within 128 MiB.
  if (header.board_size > kMaxSnapshotState || header.front_size > kMaxSnapshotState)
    refuse(path, "damaged: a state larger than a board's");
  std::vector<uint8_t> state(header.board_size + header.front_size);
  const size_t size = ZSTD_decompress(state.data(), state.size(), compressed, have);
  // A shorter result is refused too, so both parts below are filled entirely from unpacked data.
  if (ZSTD_isError(size) || size != state.size())
    refuse(path, "damaged: its state does not unpack");
  Snapshot snapshot{header.image_hash, header.layout, header.time_ps, {}, {}};
  snapshot.board.assign(state.begin(), state.begin() + header.board_size);
  snapshot.front.assign(state.begin() + header.board_size, state.end());
  return snapshot;
}

}  // namespace s3cev40
