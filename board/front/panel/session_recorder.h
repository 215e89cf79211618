#pragma once
// "Record as scenario": what the operator gives the board from a fresh boot on (keys and
// buttons pressed and let go, console lines, and every frame the microphone handed the
// codec) becomes a scenario file that `s3cev40 run IMAGE --scenario FILE` replays to the same
// screen: the virtual times between the inputs as `wait` steps, the microphone as a WAV file
// beside the scenario (`mic:` step; frames at 15625 Hz are not resampled, so the replay hears
// exactly what the session heard), and at the end `expect-text` steps of what the screen shows.
//
// A press from the page lasts at least kMinimumPressNs (panel_board.h); the recorder keeps the
// same rule, so that the releases land where the board saw them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/audio.h"
#include "sim/grey_image.h"
#include "devices/input_script.h"

namespace s3cev40 {

// A source that hands on another's frames, keeping a copy of each while `keep` is set.
class MicrophoneTap : public AudioSource {
 public:
  explicit MicrophoneTap(std::unique_ptr<AudioSource> inner) : inner_(std::move(inner)) {}
  StereoFrame next(double frame_rate) override;
  void keep(std::vector<StereoFrame>* frames, size_t at_most) {
    kept_ = frames;
    at_most_ = at_most;
  }
  AudioSource* inner() { return inner_.get(); }

 private:
  std::unique_ptr<AudioSource> inner_;
  std::vector<StereoFrame>* kept_ = nullptr;
  size_t at_most_ = 0;
};

// Text found on a screen with the firmware's font, at size 1.
struct ScreenLine {
  int x, y;
  std::string text;  // ISO 8859-1
};
// The longest runs of text on `picture` (at most `count`), each with at least two letters or
// digits, in reading order.
std::vector<ScreenLine> texts_on_screen(const GreyImage& picture, const std::vector<uint8_t>& font,
                                        size_t count);

class SessionRecorder {
 public:
  static constexpr size_t kMaxMicrophoneFrames = 15625 * 600;  // ten minutes at the frame rate
  static constexpr size_t kMaxSteps = 100000;

  explicit SessionRecorder(std::string image_name) : image_name_(std::move(image_name)) {}

  void input(Input input, bool down, uint64_t at_ns);
  void console(const std::string& bytes, uint64_t at_ns);
  std::vector<StereoFrame>& microphone() { return microphone_; }
  // False once the session has more steps than it keeps.
  bool complete() const { return steps_.size() < kMaxSteps; }

  // The scenario up to `end_ns`, its microphone file named `microphone_file` (none when the
  // microphone gave nothing), ending with checks of `screen`.
  std::string scenario(uint64_t end_ns, const std::string& microphone_file,
                       const std::vector<ScreenLine>& screen) const;

 private:
  struct Held {
    bool down = false;
    uint64_t pressed_at_ns = 0;
    std::optional<uint64_t> release_at_ns;
  };
  struct Action {
    uint64_t at_ns;
    std::string kind;   // "hold", "release", "write-uart"
    Input input{};      // for hold and release
    std::string bytes;  // for write-uart
  };
  void add(Action action);

  std::string image_name_;
  std::array<Held, kInputCount> held_{};
  std::vector<Action> steps_;
  std::vector<StereoFrame> microphone_;
};

}  // namespace s3cev40
