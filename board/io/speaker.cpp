/*
 * Collects frames in memory and writes them in blocks through libsndfile to the output file's
 * descriptor. The WAV is opened only at the first frame, since its header needs the rate. The
 * first failure is kept in `error_`, turns later frames away and is thrown by close(), which
 * flushes, closes the WAV and only then commits the file.
 */
#include "io/speaker.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/microphone.h"

namespace s3cev40 {

namespace {
constexpr size_t kBufferFrames = 8192;
}  // namespace

WavSpeaker::WavSpeaker(const std::string& path) : path_(path) {
  try {
    output_ = std::make_unique<OutputFile>(path);
  } catch (const HostFileError& e) {
    throw AudioFileError(e.what());
  }
  buffer_.reserve(2 * kBufferFrames);
}

WavSpeaker::~WavSpeaker() {
  // An exception leaving a destructor would end the program.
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
  // SF_FALSE leaves the descriptor open after sf_close, because `output_` still has to commit or
  // discard the file.
  file_ = sf_open_fd(output_->fd(), SFM_WRITE, &info, SF_FALSE);
  if (!file_) return abandon(std::string("cannot write: ") + sf_strerror(nullptr));
  rate_ = rate;
}

void WavSpeaker::put(const StereoFrame& frame, double frame_rate) {
  if (closed_ || !error_.empty()) return;
  if (!file_) {
    open(static_cast<int>(std::lround(frame_rate)));
    if (!file_) return;
    // Kept unrounded, so a change too small to alter the whole-hertz rate is still noticed.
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
  // The error text is fetched before abandon() closes the handle it comes from.
  if (!written) abandon(std::string("write failed: ") + sf_strerror(file_));
}

void WavSpeaker::abandon(const std::string& problem) {
  if (error_.empty()) error_ = path_ + ": " + problem;
  if (file_) sf_close(std::exchange(file_, nullptr));
  buffer_.clear();
  output_->discard();
}

void WavSpeaker::close() {
  if (closed_) return;
  // Set before the work, so the destructor's call after a failed close() returns at once.
  closed_ = true;
  if (error_.empty() && !file_) open(kDefaultRate);  // no frame arrived: an empty file
  if (file_) flush();
  // Tested again because flush() may have abandoned the file and cleared the handle.
  if (file_ && sf_close(std::exchange(file_, nullptr)) != 0) abandon("cannot complete the file");
  if (error_.empty()) {
    try {
      output_->commit();
    } catch (const HostFileError& e) {
      error_ = e.what();
    }
  }
  if (!error_.empty()) throw AudioFileError(error_);
}

}  // namespace s3cev40
