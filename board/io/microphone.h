#pragma once
// What the microphone hears: a WAV file, a tone or silence, delivered one stereo frame at a
// time at the codec's current frame rate.
#include <samplerate.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/audio.h"

namespace s3cev40 {

// A sound file that cannot be read or written; what() is the one line naming the file.
class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SilenceSource : public AudioSource {
 public:
  StereoFrame next(double) override { return {}; }
  std::string kind() const override { return "silence"; }
};

// A sine of `frequency_hz` at `level` (0..1 of full scale) in both channels. The phase
// advances by frequency / frame rate per frame, so the pitch holds when the rate changes.
class ToneSource : public AudioSource {
 public:
  ToneSource(double frequency_hz, double level);
  StereoFrame next(double frame_rate) override;
  std::string kind() const override;
  void state(StateVisitor& v) override { v("phase", phase_); }

 private:
  double frequency_, amplitude_;
  double phase_ = 0;  // in cycles, 0..1
};

// The frames of a sound file, interleaved left, right, at `rate` frames per second.
struct DecodedSound {
  double rate = 0;
  std::vector<float> samples;
  size_t frames() const { return samples.size() / 2; }
};

// The longest sound a microphone file may hold, and the rates a file is brought within when
// read (in steps the resampler takes), so that any frame rate of the codec can be reached
// from it (README, "Limits").
inline constexpr size_t kMaxSoundFrames = size_t{1} << 24;
inline constexpr double kMinSoundRate = 1000, kMaxSoundRate = 192000;

// Reads the regular file at `path` (any format libsndfile reads) as above. Throws
// AudioFileError naming the file: missing, not a regular file, not a sound file, too long.
DecodedSound read_sound_file(const std::string& path);
// The same for a sound file held in memory; `name` names it in messages.
DecodedSound decode_sound(std::string_view bytes, const std::string& name);

// A WAV (or any format libsndfile reads) of any rate and sample width, read whole when
// opened. A mono file feeds both channels; of a file with more channels, the first two are
// left and right. The samples are resampled to the frame rate the codec asks for (with
// libsamplerate); at the file's own rate they pass unchanged. After the last sample the
// microphone is silent.
class WavSource : public AudioSource {
 public:
  // Throws AudioFileError when the file is missing or not a sound file libsndfile reads.
  explicit WavSource(const std::string& path);
  WavSource(DecodedSound sound, std::string name);
  ~WavSource() override;
  WavSource(const WavSource&) = delete;
  WavSource& operator=(const WavSource&) = delete;

  StereoFrame next(double frame_rate) override;
  std::string kind() const override;
  // The frames delivered so far, at each rate in turn: loading, the source goes back to the
  // file's start and delivers them again, which leaves the resampler as it was.
  void state(StateVisitor& v) override;

  double file_rate() const { return file_rate_; }
  size_t file_frames() const { return samples_.size() / 2; }

 private:
  void refill(double frame_rate);

  std::string path_;
  double file_rate_ = 0;
  std::vector<float> samples_;  // interleaved left, right
  size_t position_ = 0;         // next file frame to use or resample
  SRC_STATE* resampler_ = nullptr;
  double ratio_ = 0;              // output / input rate of the resampler's current run
  std::vector<float> resampled_;  // interleaved frames ready to deliver
  size_t resampled_next_ = 0;
  bool input_done_ = false;  // the resampler has been given the end of the file
  struct Run {
    double rate;
    uint64_t frames;
    bool operator==(const Run&) const = default;
    template <class V>
    void state(V& v) {
      v("rate", rate), v("frames", frames);
    }
  };
  std::vector<Run> delivered_;  // the frames delivered, by run of one rate
};

// The microphone named by `source`: "silence", "tone:HZ" (a tone of HZ hertz at half of full
// scale) or the path of a sound file. Throws AudioFileError for a file that cannot be read
// and std::invalid_argument (one line) for a malformed tone.
std::unique_ptr<AudioSource> open_microphone(const std::string& source);

}  // namespace s3cev40
