/*
 * Builds a WAV file in a string by giving libsndfile a set of callbacks in place of a real file.
 * wav_bytes() opens a Memory for writing, passes the frames in and closes it. The callbacks share
 * the string and the position `at`, which seek, read and write move.
 */
#include "front/panel/wav_bytes.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace s3cev40 {

namespace {

// libsndfile's virtual I/O on a growing string.
struct Memory {
  std::string bytes;
  sf_count_t at = 0;
};

sf_count_t length(void* user) {
  return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size());
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const sf_count_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? length(user) : 0;
  // Positions before the start are clamped to 0.
  m.at = std::max<sf_count_t>(0, base + offset);
  return m.at;
}

sf_count_t read(void* out, sf_count_t count, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, length(user) - m.at));
  std::memcpy(out, m.bytes.data() + m.at, static_cast<size_t>(n));
  m.at += n;
  return n;
}

sf_count_t write(const void* in, sf_count_t count, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const auto end = static_cast<size_t>(m.at + count);
  // The string grows only when a write passes its end; a write further back, such as a header
  // update, replaces bytes in place.
  if (m.bytes.size() < end) m.bytes.resize(end);
  std::memcpy(m.bytes.data() + m.at, in, static_cast<size_t>(count));
  m.at += count;
  return count;
}

sf_count_t tell(void* user) { return static_cast<Memory*>(user)->at; }

}  // namespace

std::string wav_bytes(const std::vector<StereoFrame>& frames, double frame_rate) {
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  Memory memory;
  SF_INFO info{};
  // Rounded and kept at 1 or more: 15624.6 becomes 15625 and 0.3 becomes 1.
  info.samplerate = std::max(1, static_cast<int>(std::lround(frame_rate)));
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!file) throw std::runtime_error(std::string("WAV in memory: ") + sf_strerror(nullptr));
  // The frames are passed as interleaved 16-bit samples, two to a frame, so a StereoFrame must
  // have no padding or further fields.
  static_assert(sizeof(StereoFrame) == 4);
  sf_writef_short(file, reinterpret_cast<const short*>(frames.data()),
                  static_cast<sf_count_t>(frames.size()));
  // Closing completes the header with the final sizes, so the bytes may be taken only afterwards.
  sf_close(file);
  return std::move(memory.bytes);
}

}  // namespace s3cev40
