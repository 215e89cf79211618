#pragma once
// The board as the front panel drives it: boots the image, applies the operator's inputs, runs
// slices of virtual time and gathers what the page shows and plays. It has no thread and no
// wall clock of its own; the runner decides when each slice runs.
//
// A press from the page is held for at least kMinimumPressNs of virtual time: a click's press
// and release may arrive together between two slices, and the firmware only takes a key that
// is still down when it scans, 30 ms after the press. A release that comes sooner is put on
// the board's input script for that moment.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/input_script.h"
#include "front/panel/browser_audio.h"
#include "front/panel/panel_protocol.h"
#include "front/panel/session_recorder.h"
#include "io/elf.h"
#include "io/screen_text.h"
#include "machine/board.h"
#include "machine/boot_image.h"
#include "sim/duration.h"
#include "sim/grey_image.h"

namespace s3cev40 {

inline constexpr uint64_t kMinimumPressNs = 100'000'000;
// The frame rate assumed while the audio interface is stopped: the recorder's rate.
inline constexpr double kDefaultFrameRate = 15625;
// Console input waiting for the serial line; more is refused (README, "Limits"): about 1.4 s
// of the line.
inline constexpr size_t kMaxConsoleInputBytes = 16 * 1024;

class PanelBoard {
 public:
  // `mic` is "browser" (samples from the page), "silence", "tone:HZ" or a sound file, opened
  // afresh at every boot. Throws what open_microphone throws for a bad `mic`.
  PanelBoard(BootImage image, std::string mic, BoardOptions options = {});

  // A fresh board booting the image, as at power-on; the operator's inputs are let go. A
  // board booting from flash keeps what was programmed into it. Throws what open_microphone
  // throws when the microphone's file can no longer be read, and then the board goes on as
  // it was.
  void reboot();
  // Boots `image` in place of the current one, named `name`, built at `built`. Throws
  // ElfError (one line) when the image cannot be booted, and the current one runs on. A board
  // booted from flash first hands the flash's contents to the keeper (keep_flash_with); what
  // the keeper throws refuses the load, as std::runtime_error naming the image.
  void load(ElfImage image, std::string name, std::string built);
  // Given the flash's kFlashSize bytes before an image replaces the flash boot, so that what
  // was programmed is not lost with it; throws std::exception when it cannot keep them.
  using FlashKeeper = std::function<void(const uint8_t* contents)>;
  void keep_flash_with(FlashKeeper keeper) { flash_keeper_ = std::move(keeper); }
  // Told of each board a boot makes (a reset, another image) just before it replaces the
  // current one, which is still whole then: what records the board goes over to `next`.
  using BoardFollower = std::function<void(Board& next)>;
  void follow_boards_with(BoardFollower follower) { board_follower_ = std::move(follower); }
  // Where every board's diagnostic log goes, this one's and those of later boots.
  void set_log_sink(Log::Sink sink);

  // The operator presses (down) or lets go of a key or button.
  void set_input(Input input, bool down);
  // Lets go of everything the operator holds.
  void release_all();
  // Throws std::runtime_error (one line) when the input would exceed kMaxConsoleInputBytes.
  void send_console(std::string_view bytes);
  // Samples from the page at the current frame rate; ignored unless the mic is "browser".
  void feed_microphone(const std::vector<int16_t>& samples);
  // Keeps a copy of every frame the codec takes from the microphone in `frames` (up to
  // `at_most`) until the next boot; nullptr stops it.
  void keep_microphone(std::vector<StereoFrame>* frames, size_t at_most) {
    microphone_tap_->keep(frames, at_most);
  }
  uint64_t now_ns() const;

  // Runs `ns` of virtual time, or until the board halts.
  void run_for_ns(uint64_t ns) { board_->run_for_ns(ns); }

  std::string take_console();
  std::vector<BrowserSpeaker::Batch> take_audio() { return speaker_.take(); }
  GreyImage picture() { return board_->chip().lcd().render(); }
  // The board's side of the panel's state (the runner adds pace, mode and pause).
  PanelState state();
  double frame_rate();

  // Text read back from the screen with the image's font. Throw std::runtime_error when the
  // image has no usable font table.
  std::string read_text(int x, int y, int count, TextSize size);
  std::vector<ScreenPoint> find_text(const std::string& text, TextSize size);
  // The chip's main state, read from the models without side effects.
  RegisterView registers();
  // The image's font table (throws as read_text does).
  const std::vector<uint8_t>& font();

  // "browser", "file", "tone" or "silence".
  std::string microphone_kind() const;
  const std::string& image_name() const { return image_name_; }
  const std::string& image_built() const { return image_built_; }
  Board& board() { return *board_; }

 private:
  BootImage image_;
  std::string image_name_;
  std::string image_built_;
  std::string mic_;
  BoardOptions options_;
  Log::Sink log_sink_;
  FlashKeeper flash_keeper_;
  BoardFollower board_follower_;
  std::unique_ptr<Board> board_;
  BrowserMicrophone* browser_mic_ = nullptr;  // owned by the codec when the mic is "browser"
  MicrophoneTap* microphone_tap_ = nullptr;   // owned by the codec
  BrowserSpeaker speaker_;
  std::string console_;
  std::array<uint64_t, kInputCount> pressed_at_ns_{};  // when each input last went down
  std::optional<std::vector<uint8_t>> font_;
  double last_frame_rate_ = kDefaultFrameRate;
};

}  // namespace s3cev40
