/*
 * Runs the emulated board on one thread and carries the front panel's commands to it and its
 * output back. submit() queues a command; loop() takes up what was queued, asks whether the board
 * may run, paces it against the wall clock in real-time mode, runs one slice and publishes the
 * console, sound, picture and state through the listener. A debugger holder, when there is one,
 * can forbid a slice, take over the pause or cause a boot. Replacing the board or halting its run
 * makes the pacing anchor and the rate baselines stale, so both are taken anew before they are
 * used again.
 */
#include "front/panel/board_runner.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "front/panel/debug_views.h"
#include "front/panel/logic_analyzer.h"
#include "front/panel/wav_bytes.h"

namespace s3cev40 {

namespace {

// Whether anything but the clock and the rates differs: such a change is sent at once.
bool indicators_differ(const PanelState& a, const PanelState& b) {
  // A field left out of this comparison still reaches the page, but only with the next periodic or
  // forced state message.
  return a.mode != b.mode || a.speed != b.speed || a.paused != b.paused || a.halted != b.halted ||
         a.listening != b.listening || a.halt_message != b.halt_message ||
         a.left_led != b.left_led || a.right_led != b.right_led || a.segs != b.segs ||
         a.frame_rate != b.frame_rate || a.display_on != b.display_on || a.debugger != b.debugger;
}

// Inherits the call operator of each lambda given to it, so that std::visit picks the handler by
// the command's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

BoardRunner::BoardRunner(PanelBoard& board, PanelListener& listener, RunMode mode,
                         RunnerTiming timing, DebuggerView debugger)
    : board_(board),
      listener_(listener),
      mode_(mode),
      timing_(timing),
      debugger_(std::move(debugger)) {
  // The session and its holder can ask for a boot too; sending them through reboot() gives them
  // the same publishing, analyzer and pacing steps as a reset from the page.
  session_.set_reboot([this](const std::string& why) { reboot(why); });
  session_.set_holder_work_hooks([this] { reboot_if_killed(); },     // the next debugger finds it
                                 [this] { publish_state(false); });  // a monitor reset shows
}

BoardRunner::~BoardRunner() { stop(); }

void BoardRunner::start() {
  session_.start([this] { loop(); });
}

void BoardRunner::stop() { session_.stop(); }

// A reset is counted before it is posted, so the count already includes it when the board's thread
// runs it. With three resets queued the count is 3: the first lowers it to 2 and returns, the
// second to 1 and returns, the third to 0 and boots. Commands queued between them still run, and a
// skipped reset gets no reply.
bool BoardRunner::submit(Command command, Reply reply) {
  const bool reset = std::holds_alternative<ResetCommand>(command);
  if (reset) ++resets_waiting_;
  const bool posted =
      session_.post([this, request = Request{std::move(command), std::move(reply)}] {
        // Of several resets waiting, only the last counts: what came before it is undone anyway.
        if (std::holds_alternative<ResetCommand>(request.command) && --resets_waiting_ > 0) return;
        apply(request);
      });
  // A refused post never runs the lambda, so its count is taken back here; otherwise the next
  // reset would take itself for one that has a successor and be skipped.
  if (!posted && reset) --resets_waiting_;
  return posted;
}

void BoardRunner::loop() {
  listener_.on_booted();
  anchor();
  restart_rates();
  publish(true);
  bool stood_still = false;
  for (;;) {
    // Kills and queued commands come before can_run(), since either may change whether the board
    // may run.
    reboot_if_killed();
    session_.run_posted();
    if (session_.stopping()) break;
    // Cleared before can_run() reads the holder's state: a change signalled after that read then
    // keeps its wake, where clearing later could wipe it.
    session_.clear_wake();
    if (!can_run()) {
      // Repeated on each pass while the board stands, at least once per state interval unless a
      // wake comes sooner.
      if (holder()) holder()->standing_still();
      if (held()) paused_ = false;  // the debugger's hold stands in for the page's pause
      stood_still = true;
      publish(false);
      session_.wait_until(WallClock::now() + timing_.state_interval);
      continue;
    }
    // Without a new anchor the time spent standing would count as lag, and the board would rush to
    // make it up.
    if (std::exchange(stood_still, false)) {  // the pace and the rates start from here
      anchor();
      restart_rates();
    }
    // False means that the loop is stopping or that a command run during the wait paused the board
    // or left real-time mode; the top of the loop sorts out which.
    if (mode_ == RunMode::kRealTime && !wait_for_wall_clock()) continue;
    try {
      run_slice(mode_ == RunMode::kRealTime ? timing_.real_time_slice_ns : timing_.fast_slice_ns);
    } catch (const std::exception& e) {  // nothing may end this thread: the board pauses
      paused_ = true;
      listener_.on_notice(std::string("the board paused: ") + e.what());
    }
    // Forced once the slice ended in a halt or a hold, so the last picture and console output go
    // out now rather than at the next picture interval.
    publish(board_.board().halted() || held());
  }
  if (holder()) holder()->run_ended();
  publish(true);
}

bool BoardRunner::can_run() { return !paused_ && !board_.board().halted() && !held(); }

// killed() may stay true over several passes, so kill_taken_ lets one kill cause one boot. It is
// set before the attempt, which means a boot that throws is reported once and not tried again; it
// clears when killed() is false.
void BoardRunner::reboot_if_killed() {
  const bool killed = holder() && holder()->killed();
  if (!killed) kill_taken_ = false;
  if (!killed || std::exchange(kill_taken_, true)) return;
  try {
    reboot("the program was killed");
  } catch (const std::exception& e) {
    listener_.on_notice(std::string("the board was not booted afresh: ") + e.what());
  }
}

void BoardRunner::run_slice(uint64_t ns) { session_.run_for(board_.board(), Duration::ns(ns)); }

void BoardRunner::apply(const Request& request) {
  try {
    execute(request);
  } catch (const std::exception& e) {  // refused: the board stays as it was
    listener_.on_notice(e.what());
  }
  // These commands feed or read the board without changing an indicator, so they leave the state
  // message to its usual interval.
  if (!std::holds_alternative<MicrophoneCommand>(request.command) &&
      !std::holds_alternative<ReadTextCommand>(request.command) &&
      !std::holds_alternative<FindTextCommand>(request.command) &&
      !std::holds_alternative<RegistersCommand>(request.command) && !is_debug_view(request.command))
    publish_state(false);  // a pause, a mode or a reset shows at once
}

void BoardRunner::execute(const Request& request) {
  auto reply = [&](std::string message) {
    if (request.reply) request.reply(std::move(message));
  };
  // There is no catch-all handler: a command type added to the variant does not compile until it
  // is handled here. A handler that throws ends in apply() as a notice, while those that answer a
  // request by id catch their own errors, so that the page can match the error to its question.
  std::visit(
      Overloaded{
          [&](const InputCommand& c) { operate(c.input, c.down); },
          [&](const ConsoleCommand& c) {
            board_.send_console(c.bytes);  // refused beyond its bound: then not recorded
            if (recorder_) recorder_->console(c.bytes, board_.now_ns());
          },
          [&](const SoundCaptureCommand& c) { capture_sound(c.start, request.reply); },
          [&](const RecordScenarioCommand& c) { record_scenario(c.start, request.reply); },
          [&](const SpeedCommand& c) {
            mode_ = c.mode;
            speed_ = c.mode == RunMode::kRealTime ? c.factor : 1;
            // Time since the old anchor ran at the old factor. Ten seconds of board time at factor
            // 2 took five of wall time; read at factor 1 they would put the target five seconds
            // ahead and stall the board.
            anchor();
          },
          [&](const PauseCommand&) { pause(); },
          [&](const ResumeCommand&) { resume(); },
          [&](const ResetCommand&) {
            check_may_boot("Reset");
            try {
              reboot("the front panel reset the board");
            } catch (const std::exception& e) {
              throw std::runtime_error(std::string("the board was not reset: ") + e.what());
            }
            if (recorder_) start_recording();  // a session replays from a boot
          },
          [&](const StepCommand& c) {
            // Refused even while the debugger lets the board run, since a step would also set the
            // page's pause.
            if (holder() && holder()->in_control())
              throw std::runtime_error(
                  "Step: the debugger is in control of the board; step it from GDB");
            step(c.ns);
          },
          [&](const ReadTextCommand& c) {
            try {
              reply(text_message(c.id, board_.read_text(c.x, c.y, c.count, c.size)));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const RegistersCommand& c) { reply(registers_message(c.id, board_.registers())); },
          [&](const CpuViewCommand& c) {
            reply(cpu_message(c.id, cpu_view(board_.board(), c.banked)));
          },
          [&](const MemoryViewCommand& c) {
            try {
              const uint32_t address = resolve_address(board_.board(), c.address);
              reply(memory_message(c.id, memory_view(board_.board(), address, c.length)));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const DisassemblyViewCommand& c) {
            try {
              // Without an address the view is centred on r15, the program counter.
              const uint32_t address = c.address.empty()
                                           ? board_.board().reg(15)
                                           : resolve_address(board_.board(), c.address);
              reply(disassembly_message(
                  c.id, disassembly_view(board_.board(), address, c.before, c.after)));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const WavesViewCommand& c) {
            // Closing frees the analyzer and sends no answer; the next view request makes a new
            // one, which later requests share.
            if (c.close) return analyzer_.reset();
            try {
              if (!analyzer_) analyzer_ = std::make_unique<LogicAnalyzer>(board_.board());
              reply(analyzer_->waves(c.id, c.signals, c.span_ns));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const FindTextCommand& c) {
            try {
              reply(found_message(c.id, board_.find_text(c.text, c.size)));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const LoadImageCommand& c) {
            if (load(c)) reply("booted " + c.name);
          },
          [&](const MicrophoneCommand& c) {
            if (sound_flows()) board_.feed_microphone(c.samples);
          },
      },
      request.command);
}

// With a debugger in control, paused_ stays untouched: the pause becomes a stop request, and the
// hold that follows is what keeps can_run() false. A board already held needs no second request.
void BoardRunner::pause() {
  if (!holder() || !holder()->in_control()) {
    paused_ = true;
    return;
  }
  if (!holder()->held()) holder()->request_stop("paused from the front panel");
}

void BoardRunner::resume() {
  if (held())
    throw std::runtime_error(
        "Run: the debugger holds the board; it runs on when GDB continues it (continue, or "
        "detach)");
  // Returning early keeps a needless resume from moving the anchor and clearing the rates of a
  // running board.
  if (!paused_) return;
  paused_ = false;
  anchor();
  restart_rates();
}

// Both conditions are needed: a debugger that has let the board run can be told of the boot
// through rebooted(), so it does not prevent one.
void BoardRunner::check_may_boot(const std::string& what) {
  if (held() && debugger_connected())
    throw std::runtime_error(what +
                             ": the debugger holds the board, and GDB could not be told of a "
                             "new boot; continue it in GDB first, or use monitor reset there");
}

// The order matters: the old board's output is fetched while that board exists, the analyzer goes
// before the board it records, and booted() comes last because it reads the new board.
void BoardRunner::reboot(const std::string& why) {
  publish(true);  // what the old boot still had to say
  const bool looking = analyzer_ != nullptr;
  analyzer_.reset();  // it records the board that goes
  board_.reboot();
  if (looking) look_again();
  booted(why);
}

// The logic analyzer goes on with the board a boot made, from its start.
void BoardRunner::look_again() {
  // The boot has already happened, so a failure here is only reported. analyzer_ then stays null,
  // and the next waves request tries again.
  try {
    analyzer_ = std::make_unique<LogicAnalyzer>(board_.board());
  } catch (const std::exception& e) {
    listener_.on_notice(std::string("the logic analyzer stopped: ") + e.what());
  }
}

// Rates and anchor are retaken before publishing because they refer to the old board's counters.
// Should the new clock read less than the old anchor, the unsigned difference in
// wait_for_wall_clock() would wrap to a huge lead.
void BoardRunner::booted(const std::string& why) {
  if (holder()) holder()->rebooted(board_.board(), why);
  listener_.on_booted();
  picture_sent_ = false;
  restart_rates();
  anchor();
  publish(true);
}

void BoardRunner::operate(Input input, bool down) {
  // Stamped with board time rather than wall time, so the recording does not depend on how fast
  // the board was paced.
  if (recorder_) recorder_->input(input, down, board_.now_ns());
  board_.set_input(input, down);
}

// Hands each batch to the listener and, during a capture, appends it to sound_. The capture
// carries one rate for all its frames, that of the last non-empty batch.
void BoardRunner::keep_sound() {
  for (BrowserSpeaker::Batch& batch : board_.take_audio()) {
    if (sound_flows() && !batch.frames.empty()) listener_.on_audio(batch.frames, batch.frame_rate);
    if (!sound_ || batch.frames.empty()) continue;
    sound_rate_ = batch.frame_rate;
    // The inner min keeps the unsigned subtraction from wrapping. With room for 100 more frames, a
    // batch of 480 adds its first 100 and the rest is dropped from the capture.
    const size_t room = kMaxCaptureFrames - std::min(kMaxCaptureFrames, sound_->size());
    sound_->insert(
        sound_->end(), batch.frames.begin(),
        batch.frames.begin() + static_cast<ptrdiff_t>(std::min(room, batch.frames.size())));
  }
}

void BoardRunner::capture_sound(bool start, const Reply& reply) {
  if (start) {
    keep_sound();  // what played before belongs to no capture
    // Starting again during a capture discards what it had gathered.
    sound_.emplace();
    sound_rate_ = board_.frame_rate();
    return;
  }
  if (!sound_) return;
  // Fetches what played since the last publish, which would otherwise be missing from the end of
  // the file.
  keep_sound();
  const size_t frames = sound_->size();
  listener_.on_download("sound.wav", "audio/wav", wav_bytes(*sound_, sound_rate_));
  sound_.reset();
  if (reply)
    reply(download_message("sound", {{"sound.wav", "/downloads/sound.wav"}},
                           std::to_string(frames) + " frames at " +
                               std::to_string(static_cast<int>(sound_rate_)) + " Hz"));
}

void BoardRunner::start_recording() {
  recorder_ = std::make_unique<SessionRecorder>(board_.image_name());
  // The board writes into a buffer that the recorder owns, so the recorder must outlive this
  // arrangement.
  board_.keep_microphone(&recorder_->microphone(), SessionRecorder::kMaxMicrophoneFrames);
}

void BoardRunner::record_scenario(bool start, const Reply& reply) {
  if (start) {
    check_may_boot("Record as scenario");
    // The recording starts after the boot, so its first input is timed against a fresh board.
    reboot("the front panel booted the board afresh to record a session");
    start_recording();
    return;
  }
  if (!recorder_) return;
  // Withdraws the buffer before recorder_.reset() below frees it.
  board_.keep_microphone(nullptr, 0);
  std::vector<ScreenLine> screen;
  try {
    screen = texts_on_screen(board_.picture(), board_.font(), 3);
  } catch (const std::exception&) {
    // an image without a usable font: the scenario checks no text
  }
  const std::string microphone = recorder_->microphone().empty() ? "" : "session-microphone.wav";
  std::vector<std::pair<std::string, std::string>> files{
      {"session.yaml", "/downloads/session.yaml"}};
  listener_.on_download("session.yaml", "application/yaml",
                        recorder_->scenario(board_.now_ns(), microphone, screen));
  if (!microphone.empty()) {
    listener_.on_download("session-microphone.wav", "audio/wav",
                          wav_bytes(recorder_->microphone(), board_.frame_rate()));
    files.push_back({"session-microphone.wav", "/downloads/session-microphone.wav"});
  }
  // Read before the recorder goes, for the reply after it.
  const bool complete = recorder_->complete();
  recorder_.reset();
  if (reply)
    reply(download_message("scenario", files,
                           complete ? "" : "the session had more inputs than a scenario keeps"));
}

bool BoardRunner::load(const LoadImageCommand& c) {
  // Stricter than check_may_boot(): an attached debugger prevents the load even while it lets the
  // board run.
  if (debugger_connected())
    throw std::runtime_error(c.name +
                             " was not booted: a debugger is attached, and its symbols "
                             "are those of the running image; detach it first");
  publish(true);
  recorder_.reset();  // a session replays on the image it began with
  const bool looking = analyzer_ != nullptr;
  analyzer_.reset();  // it records the board that goes
  try {
    board_.load(*c.image, c.name, c.built);  // checked before it was queued
  } catch (const ElfError&) {
    if (looking) look_again();
    return false;  // the current image runs on
  }
  if (looking) look_again();
  booted("the front panel booted " + c.name);
  listener_.on_image(c.name, c.built);
  return true;
}

// Leaves the board paused even if it was running or has halted. The time is run in one call
// without pacing, so queued commands wait until it is over.
void BoardRunner::step(uint64_t ns) {
  paused_ = true;
  if (board_.board().halted()) return;
  board_.run_for_ns(ns);
  // What the step did shows at once, and the rates start over from here.
  restart_rates();
  publish(true);
}

// Takes the baselines that publish_state() measures from. The rates read zero until a new window
// has been measured.
void BoardRunner::restart_rates() {
  rate_wall_ = WallClock::now();
  const PanelState now = board_.state();
  rate_seconds_ = now.seconds;
  rate_cpu_cycles_ = now.cpu_cycles;
  rate_cycles_ = board_.board().clock().now();
  rate_frames_recorded_ = now.frames_recorded;
  real_time_factor_ = busy_ = 0;
  listening_ = false;
}

// Pairs a wall time with a board time; wait_for_wall_clock() measures both from this point, so
// they must be taken together.
void BoardRunner::anchor() {
  anchor_wall_ = WallClock::now();
  anchor_ps_ = board_.board().clock().picoseconds();
}

// Waits until wall time catches up with board time. A board 10 ms past the anchor at factor 2 is
// due 5 ms of wall time after it. Returns false when the slice must not run now.
bool BoardRunner::wait_for_wall_clock() {
  const uint64_t ahead_ps = board_.board().clock().picoseconds() - anchor_ps_;
  const auto target =
      anchor_wall_ + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(
                         static_cast<double>(ahead_ps) * 1e-12 / speed_));
  const auto now = WallClock::now();
  if (now - target > std::chrono::duration<double>(kMaxLagSeconds)) {
    anchor();  // far behind: pace from here on rather than rush
    return true;
  }
  while (WallClock::now() < target) {
    if (session_.stopping()) return false;
    // Commands are run during the wait, so a key press need not wait for the next slice.
    if (session_.has_posted()) {
      session_.run_posted();
      publish(false);
      if (!can_run() || mode_ != RunMode::kRealTime) return false;
      continue;
    }
    session_.clear_wake();  // a holder's change: can_run() tells after the wait
    session_.wait_until(target);
  }
  return !session_.stopping();
}

// Console, sound and picture share the picture interval; what is not fetched now waits for a later
// call. The state keeps its own interval and is considered on every call.
void BoardRunner::publish(bool force) {
  const auto now = WallClock::now();
  if (force || now - last_picture_ >= timing_.picture_interval) {
    last_picture_ = now;
    if (std::string console = board_.take_console(); !console.empty())
      listener_.on_console(std::move(console));
    keep_sound();
    publish_picture(force);
  }
  publish_state(force);
}

// An unchanged picture is sent only when forced.
void BoardRunner::publish_picture(bool force) {
  GreyImage picture = board_.picture();
  if (picture_sent_ && !force && picture == last_picture_sent_) return;
  last_picture_sent_ = picture;
  picture_sent_ = true;
  listener_.on_picture(std::move(picture));
}

void BoardRunner::publish_state(bool force) {
  const auto now = WallClock::now();
  const bool due = now - last_state_ >= timing_.state_interval;
  PanelState state = board_.state();
  state.mode = mode_;
  state.speed = speed_;
  state.paused = paused_;
  if (debugger_.state) state.debugger = debugger_.state();
  const bool still = paused_ || state.halted || held();
  // A message goes out when forced, when the interval is over or when an indicator changed. The
  // last case alone leaves last_state_ as it was, so the periodic messages keep their rhythm.
  if (!force && !due && !indicators_differ(state, last_state_sent_)) return;
  // A board that does not run has no pace, from the moment it stops.
  if (still) {
    real_time_factor_ = busy_ = 0;
    listening_ = false;
  }
  if (due || force) {
    const double wall = std::chrono::duration<double>(now - rate_wall_).count();
    // A very short window would give erratic rates. Below the limit the old rates stand and the
    // baselines stay, so the next measurement covers a longer span.
    if (wall > 0.05) {
      const bool ran = !still;
      real_time_factor_ = ran ? (state.seconds - rate_seconds_) / wall : 0;
      const uint64_t cycles = board_.board().clock().now();
      // The comparison rules out a division by zero and an unsigned wrap. With 250 CPU cycles in
      // 1000 clock cycles, busy_ is 0.25.
      busy_ = ran && cycles > rate_cycles_
                  ? std::min(1.0, static_cast<double>(state.cpu_cycles - rate_cpu_cycles_) /
                                      static_cast<double>(cycles - rate_cycles_))
                  : 0;
      listening_ = ran && state.frames_recorded > rate_frames_recorded_;
      rate_wall_ = now;
      rate_seconds_ = state.seconds;
      rate_cpu_cycles_ = state.cpu_cycles;
      rate_cycles_ = cycles;
      rate_frames_recorded_ = state.frames_recorded;
    }
    last_state_ = now;
  }
  state.real_time_factor = real_time_factor_;
  state.busy = busy_;
  state.listening = listening_;
  last_state_sent_ = state;
  listener_.on_state(std::move(state));
}

}  // namespace s3cev40
