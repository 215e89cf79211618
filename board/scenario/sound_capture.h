#pragma once
// The speaker as a scenario hears it: every frame the codec plays passes on to the run's own
// speaker (if any), and while a capture is started it is also kept in memory and, when a file
// was named, written to that WAV file.
#include <filesystem>
#include <memory>
#include <vector>

#include "io/audio.h"
#include "io/speaker.h"

namespace s3cev40 {

class SoundCapture : public AudioSink {
 public:
  explicit SoundCapture(AudioSink* through = nullptr) : through_(through) {}

  void put(const StereoFrame& frame, double frame_rate) override;

  // Starts a new capture, dropping the frames of the last one; with a file, creates it (and
  // its directory) at once. Throws AudioFileError naming the file.
  void start(const std::filesystem::path& file = {});
  // Ends the capture and completes its file; the frames stay for checks. Throws
  // AudioFileError naming the file.
  void stop();

  bool capturing() const { return capturing_; }
  const std::vector<StereoFrame>& frames() const { return frames_; }

 private:
  AudioSink* through_;
  bool capturing_ = false;
  std::vector<StereoFrame> frames_;
  std::unique_ptr<WavSpeaker> file_;
};

}  // namespace s3cev40
