#pragma once
// The speaker as a scenario hears it: every frame the codec plays passes on to the run's own
// speaker (if any), and while a capture is started it is also kept in memory and, when a file
// was named, written to that WAV file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/audio.h"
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

// What a played sound should be: the samples from..to (inclusive) of an array, each sent
// `repeat` times as a frame holding the sample in both channels. Without `from`, the run ends
// at `to` and is as long as the sound, going in `order` (+1 up, -1 down), and the sound may
// begin part way through its first sample's frames (a capture started during the playback);
// with it, `order` 0 means from `from` towards `to`, and an order against that direction
// means no samples.
struct ExpectedSound {
  std::optional<int64_t> from;
  int64_t to = 0;
  int repeat = 1;
  int order = 0;
};

// Compares `frames` with silence before and after left out (frames of 0 in both channels)
// against `expected`, reading the array's samples through `sample`; samples of 0 at either
// end of the expected run are silence too, and left out the same way. Empty when they agree;
// otherwise one line saying where they first differ, naming the array as `array`.
std::string compare_sound(const std::vector<StereoFrame>& frames, const ExpectedSound& expected,
                          const std::function<int16_t(int64_t index)>& sample,
                          const std::string& array);
// Empty when `frames` hold nothing but silence; otherwise where the sound starts.
std::string check_silence(const std::vector<StereoFrame>& frames);

}  // namespace s3cev40
