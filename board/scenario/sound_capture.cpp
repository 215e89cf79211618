/*
 * Passes sound on and, between start() and stop(), keeps a copy in memory and optionally in a
 * file.
 */
#include "scenario/sound_capture.h"

#include <system_error>

#include "io/microphone.h"

namespace s3cev40 {

void SoundCapture::put(const StereoFrame& frame, double frame_rate) {
  if (through_) through_->put(frame, frame_rate);
  if (!capturing_) return;
  frames_.push_back(frame);
  if (file_) file_->put(frame, frame_rate);
}

void SoundCapture::start(const std::filesystem::path& file) {
  stop();
  frames_.clear();
  if (!file.empty()) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw AudioFileError(file.string() + ": cannot create its directory: " + ec.message());
    file_ = std::make_unique<WavSpeaker>(file.string());
  }
  // Set last, so a file that cannot be created leaves no capture running.
  capturing_ = true;
}

void SoundCapture::stop() {
  capturing_ = false;
  if (!file_) return;
  // Taken out of file_ first: if close() throws, no half-closed file stays behind.
  std::unique_ptr<WavSpeaker> done = std::move(file_);
  done->close();
}

}  // namespace s3cev40
