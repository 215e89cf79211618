#include "io/speaker.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/microphone.h"

namespace s3cev40 {

namespace {
constexpr size_t kBufferFrames = 8192;
}  // namespace

WavSpeaker::WavSpeaker(const std::string& path) : path_(path) {
  std::FILE* probe = std::fopen(path.c_str(), "wb");
  if (!probe) throw AudioFileError(path + ": cannot write: " + std::strerror(errno));
  std::fclose(probe);
  buffer_.reserve(2 * kBufferFrames);
}

WavSpeaker::~WavSpeaker() {
  try {
    close();
  } catch (const AudioFileError&) {
  }
}

void WavSpeaker::open(int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
  if (!file_) throw AudioFileError(path_ + ": cannot write: " + sf_strerror(nullptr));
  rate_ = rate;
}

void WavSpeaker::put(const StereoFrame& frame, double frame_rate) {
  if (closed_) return;
  if (!file_) {
    open(static_cast<int>(std::lround(frame_rate)));
    first_rate_ = frame_rate;
  } else if (frame_rate != first_rate_) {
    rate_changed_ = true;
  }
  buffer_.push_back(frame.left);
  buffer_.push_back(frame.right);
  ++frames_;
  if (buffer_.size() >= 2 * kBufferFrames) flush();
}

void WavSpeaker::flush() {
  const auto count = static_cast<sf_count_t>(buffer_.size() / 2);
  const bool written = count == 0 || sf_writef_short(file_, buffer_.data(), count) == count;
  buffer_.clear();
  if (!written) throw AudioFileError(path_ + ": write failed: " + sf_strerror(file_));
}

void WavSpeaker::close() {
  if (closed_) return;
  closed_ = true;
  if (!file_) open(kDefaultRate);  // no frame arrived: an empty file
  flush();
  if (sf_close(file_) != 0) {
    file_ = nullptr;
    throw AudioFileError(path_ + ": cannot complete the file");
  }
  file_ = nullptr;
}

}  // namespace s3cev40
