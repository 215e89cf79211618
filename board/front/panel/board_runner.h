#pragma once
// Runs the panel's board in a thread of its own, in slices of virtual time: paced to the wall
// clock (real time) or as fast as it goes, paused and resumed, reset to a fresh boot. Commands
// from the network are queued and applied between slices, so only this thread touches the
// board. What the page shows goes to a PanelListener, called from this thread.
//
// Real time: a slice starts only when the wall clock has caught up with the virtual time, so
// the board leads the wall clock by at most one slice. A board slower than real time runs
// flat out, and when it has fallen more than kMaxLagSeconds behind the wall clock the pacing
// starts afresh from the current moment instead of rushing to catch up.
// A paced run may go at another speed than real time (0.25 virtual seconds per wall second,
// 10, ...); sound goes to the page and comes from it only at real time itself.
// As fast as possible: slices follow each other without waiting; no sound is sent, since
// nothing could play it at that pace, and the browser microphone is silent.
// One step: while paused, a given span of virtual time is run at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/grey_image.h"
#include "front/panel/board_holder.h"
#include "front/panel/panel_board.h"
#include "front/panel/panel_protocol.h"
#include "front/panel/session_recorder.h"

namespace s3cev40 {

class PanelListener {
 public:
  virtual ~PanelListener() = default;
  virtual void on_booted() = 0;  // a fresh boot: the console starts over
  virtual void on_console(std::string bytes) = 0;
  virtual void on_picture(GreyImage picture) = 0;  // only when it changed
  virtual void on_audio(std::vector<StereoFrame> frames, double frame_rate) = 0;
  virtual void on_state(PanelState state) = 0;
  // Another image was booted (after on_booted).
  virtual void on_image(std::string /*name*/, std::string /*built*/) {}
  // A file for the page to save (a captured sound, a recorded scenario), in place of the last
  // one of that name.
  virtual void on_download(std::string /*name*/, std::string /*content_type*/,
                           std::string /*bytes*/) {}
  // A command the board refused, one line for the pages.
  virtual void on_notice(std::string message) { (void)message; }
};

struct RunnerTiming {
  uint64_t real_time_slice_ns = 10'000'000;
  uint64_t fast_slice_ns = 50'000'000;
  std::chrono::milliseconds picture_interval{33};  // also the console's and the sound's
  std::chrono::milliseconds state_interval{200};
};

inline constexpr double kMaxLagSeconds = 0.25;
// The longest sound capture: ten minutes at the recorder's frame rate.
inline constexpr size_t kMaxCaptureFrames = 15625 * 600;
// Commands waiting for the board's thread; more are refused (README, "Limits").
inline constexpr size_t kMaxQueuedCommands = 1024;

class BoardRunner : private BoardAccess {
 public:
  using Reply = std::function<void(std::string message)>;

  // With a `holder` (a debugger), the board runs only when the holder lets it.
  BoardRunner(PanelBoard& board, PanelListener& listener, RunMode mode = RunMode::kRealTime,
              RunnerTiming timing = {}, BoardHolder* holder = nullptr);
  ~BoardRunner();
  BoardRunner(const BoardRunner&) = delete;
  BoardRunner& operator=(const BoardRunner&) = delete;

  void start();
  // Ends the thread; the board stays as it is.
  void stop();
  // Queues a command; `reply` gets the answer to a text read-back, or "booted NAME" once an
  // image is booted (from the board's thread).
  // False, and the command dropped, when kMaxQueuedCommands already wait.
  bool submit(Command command, Reply reply = {});

 private:
  using WallClock = std::chrono::steady_clock;
  struct Request {
    Command command;
    Reply reply;
    const std::function<void()>* work = nullptr;  // on_board's, in place of the command
    bool* done = nullptr;
  };

  // --- BoardAccess, for the holder.
  void on_board(const std::function<void()>& work) override;
  void reboot() override { reboot("the board was reset"); }

  void loop();
  bool can_run();
  void apply_pending();
  void apply(Request& request);
  void execute(Request& request);
  // A fresh boot, `why` told to a debugger that had let the board run; refused (throws) while
  // an attached debugger holds the board, which could not be told.
  void reboot(const std::string& why);
  void check_may_boot(const std::string& what);
  // What follows every boot: the page hears of it and sees the new board at once.
  void booted(const std::string& why);
  void pause();
  void resume();
  // The debugger killed the program: a fresh boot, as at the start.
  void reboot_if_killed();
  // A slice of `ns`, under the holder's eye when there is one.
  void run_slice(uint64_t ns);
  bool held() { return holder_ && holder_->holding(); }
  bool on_board_thread() const { return std::this_thread::get_id() == runner_id_; }
  void step(uint64_t ns);
  // Boots the image; false when it could not be booted (the current one runs on).
  bool load(const LoadImageCommand& command);
  void capture_sound(bool start, const Reply& reply);
  void record_scenario(bool start, const Reply& reply);
  void start_recording();
  void operate(Input input, bool down);
  void keep_sound();
  // Waits until the wall clock reaches the virtual time, applying commands meanwhile; false
  // when the thread is to stop or the board may no longer run.
  bool wait_for_wall_clock();
  void wait_for_commands(std::chrono::milliseconds at_most);
  void anchor();
  void publish(bool force);
  void publish_picture(bool force);
  void publish_state(bool force);
  void restart_rates();
  // Sound goes both ways only at real time itself.
  bool sound_flows() const { return mode_ == RunMode::kRealTime && speed_ == 1; }

  PanelBoard& board_;
  PanelListener& listener_;
  RunMode mode_;
  double speed_ = 1;
  RunnerTiming timing_;
  BoardHolder* holder_;
  bool paused_ = false;

  std::mutex mutex_;
  std::condition_variable wake_, worked_;
  std::deque<Request> queue_;
  std::atomic<bool> stopping_ = false;
  bool ended_ = false;           // the thread has ended: on_board works on its caller's thread
  bool holder_changed_ = false;  // the holder woke the runner
  std::thread thread_;
  std::atomic<std::thread::id> runner_id_{};

  // Pacing: the wall-clock moment the virtual time anchor_ps_ corresponds to.
  WallClock::time_point anchor_wall_;
  uint64_t anchor_ps_ = 0;

  // Publishing.
  WallClock::time_point last_picture_{}, last_state_{};
  GreyImage last_picture_sent_;
  bool picture_sent_ = false;
  PanelState last_state_sent_;
  // Rates: measured between state messages.
  WallClock::time_point rate_wall_{};
  double rate_seconds_ = 0;
  uint64_t rate_cpu_cycles_ = 0, rate_cycles_ = 0, rate_adc_frames_ = 0;
  double real_time_factor_ = 0, busy_ = 0;
  bool listening_ = false;

  // "Download sound" and "Record as scenario".
  std::optional<std::vector<StereoFrame>> sound_;
  double sound_rate_ = 0;
  std::unique_ptr<SessionRecorder> recorder_;
};

}  // namespace s3cev40
