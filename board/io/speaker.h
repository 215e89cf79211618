#pragma once
// The loudspeaker: every frame the codec's DAC plays goes into a 16-bit stereo WAV file at
// the frame rate (written with libsndfile).
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/audio.h"
#include "io/host_file.h"

namespace s3cev40 {

class WavSpeaker : public AudioSink {
 public:
  // The file's rate when no frame ever arrives.
  static constexpr int kDefaultRate = 15625;

  // Creates the file's temporary at once (see io/host_file.h), so that a path that cannot be
  // written fails before the run; throws AudioFileError (io/microphone.h) naming the file.
  explicit WavSpeaker(const std::string& path);
  // Completes the file (errors are then lost: call close() to see them).
  ~WavSpeaker() override;
  WavSpeaker(const WavSpeaker&) = delete;
  WavSpeaker& operator=(const WavSpeaker&) = delete;

  // The file takes the rate of the first frame, rounded to whole hertz; a later change of rate
  // is recorded in rate_changed() and the frames are still written at the file's rate.
  // A write that fails (a full disk) never throws: the file is abandoned, the frames after it
  // are dropped, and error() says what happened.
  void put(const StereoFrame& frame, double frame_rate) override;
  // Writes the frames still buffered, completes the header and puts the file in place; frames
  // put later are dropped. Throws AudioFileError naming the file when it could not be written
  // (then nothing is left at the path).
  void close();

  uint64_t frames() const { return frames_; }
  int rate() const { return rate_; }  // 0 before the first frame
  bool rate_changed() const { return rate_changed_; }
  // The first write that failed, one line naming the file; empty while all is well.
  const std::string& error() const { return error_; }

 private:
  void open(int rate);
  void flush();
  void abandon(const std::string& problem);

  std::string path_;
  std::unique_ptr<OutputFile> output_;
  SNDFILE* file_ = nullptr;
  bool closed_ = false;
  int rate_ = 0;
  double first_rate_ = 0;
  bool rate_changed_ = false;
  uint64_t frames_ = 0;
  std::vector<int16_t> buffer_;  // interleaved left, right, not yet written
  std::string error_;
};

}  // namespace s3cev40
