/*
 * Queues the page's mono samples for the board and gathers the board's frames for the page, with
 * no locking of its own.
 */
#include "front/panel/browser_audio.h"

#include <utility>

namespace s3cev40 {

StereoFrame BrowserMicrophone::next(double) {
  if (samples_.empty()) return {};
  const int16_t s = samples_.front();
  samples_.pop_front();
  return {s, s};
}

void BrowserMicrophone::feed(const std::vector<int16_t>& samples, double frame_rate) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  received_ += samples.size();
  const auto limit = static_cast<size_t>(max_seconds_ * frame_rate);
  // With 0.15 s at 15625 frames per second the limit is 2343, so of 3000 waiting samples the
  // oldest 657 go. They stay counted in received_.
  if (samples_.size() > limit) {
    const size_t excess = samples_.size() - limit;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_ += excess;
  }
}

void BrowserSpeaker::put(const StereoFrame& frame, double frame_rate) {
  if (batches_.empty() || batches_.back().frame_rate != frame_rate)
    batches_.push_back(Batch{frame_rate, {}});
  batches_.back().frames.push_back(frame);
}

std::vector<BrowserSpeaker::Batch> BrowserSpeaker::take() { return std::exchange(batches_, {}); }

}  // namespace s3cev40
