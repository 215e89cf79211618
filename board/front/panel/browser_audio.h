#pragma once
// Sound between the board and the page: the microphone the page feeds with samples it has
// resampled to the codec's frame rate, and the speaker whose frames go to the page.
//
// Both are used by the board's thread only: the server hands the page's samples over between
// run slices, and takes the speaker's frames after each slice.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/audio.h"

namespace s3cev40 {

// Mono samples from the page, played in order into both channels; silence when none wait.
// The backlog is kept below `max_seconds` at the frame rate by dropping the oldest samples,
// so a page that sends faster than the board runs does not add latency without bound.
class BrowserMicrophone : public AudioSource {
 public:
  explicit BrowserMicrophone(double max_seconds = 0.15) : max_seconds_(max_seconds) {}

  StereoFrame next(double frame_rate) override;
  void feed(const std::vector<int16_t>& samples, double frame_rate);
  void clear() { samples_.clear(); }

  size_t waiting() const { return samples_.size(); }
  uint64_t received() const { return received_; }  // samples fed since construction
  uint64_t dropped() const { return dropped_; }

 private:
  double max_seconds_;
  std::deque<int16_t> samples_;
  uint64_t received_ = 0, dropped_ = 0;
};

// Collects every frame the codec's DAC plays, for the page. A change of frame rate ends a
// batch, so that each batch has one rate.
class BrowserSpeaker : public AudioSink {
 public:
  struct Batch {
    double frame_rate = 0;
    std::vector<StereoFrame> frames;
  };

  void put(const StereoFrame& frame, double frame_rate) override;
  // The frames played since the last call, in batches of one rate each.
  std::vector<Batch> take();

 private:
  std::vector<Batch> batches_;
};

}  // namespace s3cev40
