#pragma once
// Runs the panel's board on its session's thread, in slices of virtual time: paced to the wall
// clock (real time) or as fast as it goes, paused and resumed, reset to a fresh boot. Commands
// from the network are posted to the session and applied between slices, so only that thread
// touches the board. What the page shows goes to a PanelListener, called from that thread.
// A debugger beside the page holds the board through the session (serve --gdb).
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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/panel/logic_analyzer.h"
#include "front/panel/panel_board.h"
#include "front/panel/panel_protocol.h"
#include "front/panel/session_recorder.h"
#include "machine/session.h"
#include "sim/grey_image.h"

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

// What the page shows of a debugger beside it (serve --gdb), which holds the board as the
// session's holder: whether one is attached now (any thread), and its state (the board's
// thread). Empty without a debugger.
struct DebuggerView {
  std::function<bool()> connected;
  std::function<DebuggerState()> state;
};

class BoardRunner {
 public:
  using Reply = std::function<void(std::string message)>;

  BoardRunner(PanelBoard& board, PanelListener& listener, RunMode mode = RunMode::kRealTime,
              RunnerTiming timing = {}, DebuggerView debugger = {});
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
  // The board's thread: a debugger registers with it as the holder, before start().
  Session& session() { return session_; }

 private:
  using WallClock = std::chrono::steady_clock;
  struct Request {
    Command command;
    Reply reply;
  };

  Holder* holder() const { return session_.holder(); }
  bool debugger_connected() const { return debugger_.connected && debugger_.connected(); }
  void loop();
  bool can_run();
  void apply(const Request& request);
  void execute(const Request& request);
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
  bool held() { return holder() && holder()->held(); }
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
  DebuggerView debugger_;
  bool paused_ = false;
  bool kill_taken_ = false;  // the holder's kill has been answered with a fresh boot

  Session session_;
  // Resets posted and not yet applied: of several, only the last counts, what came before it
  // being undone anyway.
  std::atomic<unsigned> resets_waiting_ = 0;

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
  uint64_t rate_cpu_cycles_ = 0, rate_cycles_ = 0, rate_frames_recorded_ = 0;
  double real_time_factor_ = 0, busy_ = 0;
  bool listening_ = false;

  // "Download sound" and "Record as scenario".
  std::optional<std::vector<StereoFrame>> sound_;
  double sound_rate_ = 0;
  std::unique_ptr<SessionRecorder> recorder_;
  std::unique_ptr<LogicAnalyzer> analyzer_;  // while a page's logic analyzer is open
  void look_again();
};

}  // namespace s3cev40
