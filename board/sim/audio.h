#pragma once
// Sound between the host and the codec: the microphone is a source of stereo frames, the
// speaker a sink, both at the codec's current frame rate (which follows MCLK and the IIS
// prescaler, so it is passed with every frame).
#include <cstdint>
#include <string>

#include "sim/state.h"

namespace s3cev40 {

struct StereoFrame {
  int16_t left = 0;
  int16_t right = 0;
  bool operator==(const StereoFrame&) const = default;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // The next frame the microphone hears, at `frame_rate` frames per second.
  virtual StereoFrame next(double frame_rate) = 0;
  // What it plays, in words ("silence", "a tone of 440 Hz"): a saved position is only put
  // back into a source of the same kind.
  virtual std::string kind() const { return "a live source"; }
  // Where it is in what it plays (nothing for a source that has no position).
  virtual void state(StateVisitor& v) { (void)v; }
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // A frame the loudspeaker plays, at `frame_rate` frames per second.
  virtual void put(const StereoFrame& frame, double frame_rate) = 0;
};

}  // namespace s3cev40
