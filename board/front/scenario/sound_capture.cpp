/*
 * Records the frames sent to the speaker and judges the recording. Between start and stop, frames
 * are kept while still being passed through, and the kept frames then go to one of two checks: for
 * silence, or for an expected run of array samples. Both checks first trim the silent frames from
 * the two ends, and both return an empty string for agreement or one line of text for a
 * difference.
 */
#include "front/scenario/sound_capture.h"

#include <algorithm>
#include <system_error>

#include "io/microphone.h"

namespace s3cev40 {

void SoundCapture::put(const StereoFrame& frame, double frame_rate) {
  if (through_) through_->put(frame, frame_rate);
  if (!capturing_) return;
  frames_.push_back(frame);
  if (file_) file_->put(frame, frame_rate);
}

// Stopping first completes an earlier file; if that throws, the earlier frames are still there.
// The flag is set last, so a directory or file that cannot be made leaves the capture off.
void SoundCapture::start(const std::filesystem::path& file) {
  stop();
  frames_.clear();
  if (!file.empty()) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw AudioFileError(file.string() + ": cannot create its directory: " + ec.message());
    file_ = std::make_unique<WavSpeaker>(file.string());
  }
  capturing_ = true;
}

void SoundCapture::stop() {
  capturing_ = false;
  if (!file_) return;
  // The file leaves the member before it is closed, so a close that throws leaves nothing for a
  // second stop to close again.
  std::unique_ptr<WavSpeaker> done = std::move(file_);
  done->close();
}

namespace {

// More samples than the board's memory holds: a run of them is a mistake.
constexpr int64_t kLongestRun = 8 << 20;

// The frames from the first to the last that is not silent.
struct Sound {
  std::vector<StereoFrame>::const_iterator begin;
  int64_t lead;    // silent frames before it
  int64_t length;  // 0 for silence only
};

// The reverse search's base() is one past the last sounding frame. Left values 0, 0, 5, 0, 7, 0
// give lead 2 and length 3, as silence inside the sound counts. With silence only, begin is the
// end of the vector and must not be dereferenced.
Sound sound_of(const std::vector<StereoFrame>& frames) {
  auto silent = [](const StereoFrame& f) { return f.left == 0 && f.right == 0; };
  const auto begin = std::find_if_not(frames.begin(), frames.end(), silent);
  const auto end = std::find_if_not(frames.rbegin(), frames.rend(), silent).base();
  return {begin, begin - frames.begin(), begin < end ? end - begin : 0};
}

std::string frame_text(const StereoFrame& f) {
  std::string out(1, '(');
  out += std::to_string(f.left);
  out += ", ";
  out += std::to_string(f.right);
  out += ')';
  return out;
}

}  // namespace

std::string check_silence(const std::vector<StereoFrame>& frames) {
  const Sound sound = sound_of(frames);
  if (sound.length == 0) return {};
  return "the speaker played " + std::to_string(sound.length) + " frames of sound, the first " +
         frame_text(*sound.begin) + " at frame " + std::to_string(sound.lead);
}

std::string compare_sound(const std::vector<StereoFrame>& frames, const ExpectedSound& expected,
                          const std::function<int16_t(int64_t index)>& sample,
                          const std::string& array) {
  const Sound sound = sound_of(frames);
  const int64_t repeat = expected.repeat;
  int64_t order = expected.order, from = 0, to = expected.to, count = 0, skip = 0;
  if (expected.from) {
    from = *expected.from;
    if (order == 0) order = to >= from ? 1 : -1;
    // From 10 to 13 with order 1 is 3 + 1 = 4 samples; with order -1 it is -2, raised to 0.
    count = std::max<int64_t>(0, (to - from) * order + 1);
    if (count > kLongestRun)
      return "samples " + std::to_string(from) + " to " + std::to_string(to) + " of " + array +
             " are more than memory holds";
    // Samples of 0 at either end of the run sound as silence, which is left out.
    for (; count > 0 && sample(from) == 0; --count) from += order;
    for (; count > 0 && sample(from + order * (count - 1)) == 0;) --count;
  } else {
    // The run ends at `to`; the sound may begin within the first sample's frames.
    if (sound.length == 0) return "the speaker played nothing but silence";
    for (int64_t guard = 0; guard < kLongestRun && sample(to) == 0; ++guard) to -= order;
    // Rounded up: 10 frames at 4 per sample need 3 samples, and the skip of 2 stands for frames of
    // the first sample that were not heard.
    count = (sound.length + repeat - 1) / repeat;
    skip = count * repeat - sound.length;
    from = to - order * (count - 1);
  }
  const int64_t length = count * repeat - skip;
  for (int64_t f = 0; f < std::min(sound.length, length); ++f) {
    const int64_t index = from + order * ((f + skip) / repeat);
    const int16_t want = sample(index);
    const StereoFrame got = sound.begin[f];
    if (got == StereoFrame{want, want}) continue;
    return "frame " + std::to_string(f) + " of the sound (" + std::to_string(sound.lead + f) +
           " since the speaker started) is " + frame_text(got) + ", expected " +
           frame_text({want, want}) + ": sample " + std::to_string(index) + " of " + array +
           " sent " + std::to_string(repeat) + " times";
  }
  if (sound.length == length) return {};
  return "the sound is " + std::to_string(sound.length) + " frames long, expected " +
         std::to_string(length) + " (" + std::to_string(count) + " samples of " + array + " from " +
         std::to_string(from) + " sent " + std::to_string(repeat) + " times)";
}

}  // namespace s3cev40
