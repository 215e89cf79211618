/*
 * Runs a board on a thread of its own and reports to a listener what it shows, plays and prints.
 * Other threads hand in commands through submit, which only queues them; the board's thread
 * applies them between slices of board time, so a command never meets a board in mid-slice. Each
 * round of the loop applies what is queued, waits for the wall clock in real-time mode, runs one
 * slice and publishes what is due. The mutex guards the queue and the stop flag, and is not held
 * while commands execute or the board runs.
 */
#include "web/board_runner.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "web/wav_bytes.h"

namespace s3cev40 {

namespace {

// Whether anything but the clock and the rates differs: such a change is sent at once.
bool indicators_differ(const PanelState& a, const PanelState& b) {
  return a.mode != b.mode || a.speed != b.speed || a.paused != b.paused || a.halted != b.halted ||
         a.listening != b.listening || a.halt_message != b.halt_message ||
         a.left_led != b.left_led || a.right_led != b.right_led || a.segs != b.segs ||
         a.frame_rate != b.frame_rate || a.display_on != b.display_on;
}

// Joins one lambda per command type into a single visitor. std::visit needs a match for every
// alternative, so a new command type without a lambda here does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

BoardRunner::BoardRunner(PanelBoard& board, PanelListener& listener, RunMode mode,
                         RunnerTiming timing)
    : board_(board), listener_(listener), mode_(mode), timing_(timing) {}

// The thread uses this object, so it has to be joined before the members go.
BoardRunner::~BoardRunner() { stop(); }

void BoardRunner::start() {
  if (thread_.joinable()) return;
  // Cleared before the thread exists; otherwise a start after a stop would leave the loop in its
  // first round.
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void BoardRunner::stop() {
  {
    // Set under the mutex so that a waiter between its check and its sleep cannot miss the
    // wake-up. The join comes after the lock is released, because the loop needs the mutex to see
    // the flag. Not to be called from the board's own thread, which cannot join itself.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BoardRunner::submit(Command command, Reply reply) {
  {
    std::lock_guard lock(mutex_);
    // A full queue refuses the command, and its reply is then never called.
    if (queue_.size() >= kMaxQueuedCommands) return false;
    queue_.push_back(Request{std::move(command), std::move(reply)});
  }
  wake_.notify_all();
  return true;
}

void BoardRunner::loop() {
  listener_.on_booted();
  anchor();
  restart_rates();
  publish(true);
  for (;;) {
    apply_pending();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    // A paused or halted board still publishes and takes commands, waking at least once per state
    // interval.
    if (!can_run()) {
      publish(false);
      wait_for_commands(timing_.state_interval);
      continue;
    }
    // False means that a stop, a pause, a halt or a change of mode came during the wait, so the
    // round starts again and checks them all.
    if (mode_ == RunMode::kRealTime && !wait_for_wall_clock()) continue;
    try {
      board_.run_for_ns(mode_ == RunMode::kRealTime ? timing_.real_time_slice_ns
                                                    : timing_.fast_slice_ns);
    } catch (const std::exception& e) {  // nothing may end this thread: the board pauses
      paused_ = true;
      listener_.on_notice(std::string("the board paused: ") + e.what());
    }
    // Forced when the slice ended in a halt: the last output goes out without waiting for its
    // interval.
    publish(board_.board().halted());
  }
  publish(true);
}

bool BoardRunner::can_run() { return !paused_ && !board_.board().halted(); }

void BoardRunner::apply_pending() {
  std::deque<Request> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue at once keeps the lock short. Commands submitted while these execute
    // wait for the next batch.
    batch.swap(queue_);
  }
  // Of several resets in a batch only the last counts: what came before it is undone anyway.
  size_t last_reset = batch.size();
  for (size_t i = 0; i < batch.size(); ++i)
    if (std::holds_alternative<ResetCommand>(batch[i].command)) last_reset = i;
  for (size_t i = 0; i < batch.size() && !stopping_; ++i) {
    // With reset, input, reset queued, the first reset is skipped, the input is applied and the
    // second reset runs. last_reset equal to the batch size means there is none.
    if (i < last_reset && last_reset < batch.size() &&
        std::holds_alternative<ResetCommand>(batch[i].command))
      continue;
    apply(batch[i]);
  }
}

void BoardRunner::apply(Request& request) {
  try {
    execute(request);
  } catch (const std::exception& e) {  // refused: the board stays as it was
    listener_.on_notice(e.what());
  }
  if (!std::holds_alternative<MicrophoneCommand>(request.command) &&
      !std::holds_alternative<ReadTextCommand>(request.command) &&
      !std::holds_alternative<FindTextCommand>(request.command) &&
      !std::holds_alternative<RegistersCommand>(request.command))
    publish_state(false);  // a pause, a mode or a reset shows at once
}

void BoardRunner::execute(Request& request) {
  auto reply = [&](std::string message) {
    if (request.reply) request.reply(std::move(message));
  };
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
            // Re-anchored because the pace divides all board time since the anchor by the speed:
            // 10 s run at 1x and then switched to 2x would count as due after 5 s, leaving the
            // board 5 s late.
            speed_ = c.mode == RunMode::kRealTime ? c.factor : 1;
            anchor();
          },
          [&](const PauseCommand&) { paused_ = true; },
          [&](const ResumeCommand&) {
            // A resume while running must not disturb the pace or the rates. After a real pause
            // the wall clock has moved on without the board, so both start afresh.
            if (!paused_) return;
            paused_ = false;
            anchor();
            restart_rates();
          },
          [&](const ResetCommand&) {
            try {
              reboot();
            } catch (const std::exception& e) {
              throw std::runtime_error(std::string("the board was not reset: ") + e.what());
            }
            if (recorder_) start_recording();  // a session replays from a boot
          },
          [&](const StepCommand& c) { step(c.ns); },
          [&](const ReadTextCommand& c) {
            // Failures are answered under the request's own id, so the caller waiting for it gets
            // an answer instead of a general notice.
            try {
              reply(text_message(c.id, board_.read_text(c.x, c.y, c.count, c.size)));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const RegistersCommand& c) { reply(registers_message(c.id, board_.registers())); },
          [&](const FindTextCommand& c) {
            try {
              reply(found_message(c.id, board_.find_text(c.text, c.size)));
            } catch (const std::exception& e) {
              reply(error_message(c.id, e.what()));
            }
          },
          [&](const LoadImageCommand& c) { load(c); },
          [&](const MicrophoneCommand& c) {
            if (sound_flows()) board_.feed_microphone(c.samples);
          },
      },
      request.command);
}

void BoardRunner::reboot() {
  publish(true);  // what the old boot still had to say
  // If this throws, booted is skipped and the listener hears of no new boot.
  board_.reboot();
  booted();
}

void BoardRunner::booted() {
  listener_.on_booted();
  // The new boot's first picture goes out even if it equals the last one sent.
  picture_sent_ = false;
  restart_rates();
  anchor();
  publish(true);
}

void BoardRunner::operate(Input input, bool down) {
  if (recorder_) recorder_->input(input, down, board_.now_ns());
  board_.set_input(input, down);
}

// Drains the board's audio, passing it to the listener while sound flows and adding it to a
// running capture either way. A capture stops growing at its limit: with room for 100 frames, a
// batch of 256 adds its first 100.
void BoardRunner::keep_sound() {
  for (BrowserSpeaker::Batch& batch : board_.take_audio()) {
    if (sound_flows() && !batch.frames.empty()) listener_.on_audio(batch.frames, batch.frame_rate);
    if (!sound_ || batch.frames.empty()) continue;
    sound_rate_ = batch.frame_rate;
    const size_t room = kMaxCaptureFrames - std::min(kMaxCaptureFrames, sound_->size());
    sound_->insert(
        sound_->end(), batch.frames.begin(),
        batch.frames.begin() + static_cast<ptrdiff_t>(std::min(room, batch.frames.size())));
  }
}

void BoardRunner::capture_sound(bool start, const Reply& reply) {
  if (start) {
    keep_sound();  // what played before belongs to no capture
    sound_.emplace();
    sound_rate_ = board_.frame_rate();
    return;
  }
  if (!sound_) return;
  // Fetches what played since the last publish, which would otherwise be missing from the end of
  // the capture.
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
  // The board writes into a buffer owned by the recorder, so this pointer is good only as long as
  // that recorder lives.
  board_.keep_microphone(&recorder_->microphone(), SessionRecorder::kMaxMicrophoneFrames);
}

void BoardRunner::record_scenario(bool start, const Reply& reply) {
  if (start) {
    // Rebooting comes first, so that the recording starts at a fresh boot; if the reboot fails, no
    // new recording begins.
    reboot();
    start_recording();
    return;
  }
  if (!recorder_) return;
  // Taken back before the recorder, which owns the buffer, is destroyed below.
  board_.keep_microphone(nullptr, 0);
  std::vector<ScreenLine> screen;
  try {
    screen = texts_on_screen(board_.picture(), board_.font(), 3);
  } catch (const std::exception&) {
    // an image without a usable font: the scenario checks no text
  }
  // An empty name means that no microphone file is sent or listed.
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
  const bool complete = recorder_->complete();
  recorder_.reset();
  if (reply)
    reply(download_message("scenario", files,
                           complete ? "" : "the session had more inputs than a scenario keeps"));
}

void BoardRunner::load(const LoadImageCommand& c) {
  publish(true);
  recorder_.reset();  // a session replays on the image it began with
  try {
    board_.load(*c.image, c.name, c.built);  // checked before it was queued
  } catch (const ElfError&) {
    return;  // the current image runs on
  }
  booted();
  listener_.on_image(c.name, c.built);
}

void BoardRunner::step(uint64_t ns) {
  // A step leaves the board paused, even one that was running or has halted.
  paused_ = true;
  if (board_.board().halted()) return;
  board_.run_for_ns(ns);
  // What the step did shows at once, and the rates start over from here.
  restart_rates();
  publish(true);
}

// Takes the starting values from which publish_state measures its differences, and shows zero
// rates until enough time has passed.
void BoardRunner::restart_rates() {
  rate_wall_ = WallClock::now();
  const PanelState now = board_.state();
  rate_seconds_ = now.seconds;
  rate_instructions_ = now.instructions;
  rate_cycles_ = board_.board().clock().now();
  rate_adc_frames_ = now.adc_frames;
  real_time_factor_ = busy_ = 0;
  listening_ = false;
}

void BoardRunner::anchor() {
  // Pairs a wall time with a board time; the pace is measured from this pair.
  anchor_wall_ = WallClock::now();
  anchor_ps_ = board_.board().clock().picoseconds();
}

// Waits until the wall clock reaches the board's time. A board 20 ms past the anchor at speed 2 is
// due 10 ms after the anchor's wall time. Commands are applied during the wait, but the target
// stays as computed, so a new speed counts from the next slice.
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
  std::unique_lock lock(mutex_);
  while (WallClock::now() < target) {
    if (stopping_) return false;
    if (!queue_.empty()) {
      // apply_pending locks the same mutex, which is not recursive.
      lock.unlock();
      apply_pending();
      publish(false);
      if (!can_run() || mode_ != RunMode::kRealTime) return false;
      lock.lock();
      continue;
    }
    wake_.wait_until(lock, target);
  }
  return !stopping_;
}

void BoardRunner::wait_for_commands(std::chrono::milliseconds at_most) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, at_most, [this] { return stopping_ || !queue_.empty(); });
}

// Console text, sound and picture share the picture interval; the state keeps its own.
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

void BoardRunner::publish_picture(bool force) {
  GreyImage picture = board_.picture();
  if (picture_sent_ && !force && picture == last_picture_sent_) return;
  // Copied before the move below empties the picture.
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
  // Sent when forced, when the interval has passed or when an indicator has changed.
  if (!force && !due && !indicators_differ(state, last_state_sent_)) return;
  // A board that does not run has no pace, from the moment it stops.
  if (paused_ || state.halted) {
    real_time_factor_ = busy_ = 0;
    listening_ = false;
  }
  if (due || force) {
    const double wall = std::chrono::duration<double>(now - rate_wall_).count();
    // Over a shorter span the ratios would be erratic, so the old rates stay and the span keeps
    // growing. Board time of 0.5 s in 0.25 s of wall time gives a factor of 2.
    if (wall > 0.05) {
      const bool ran = !paused_ && !state.halted;
      real_time_factor_ = ran ? (state.seconds - rate_seconds_) / wall : 0;
      const uint64_t cycles = board_.board().clock().now();
      // The cycle check also keeps the divisor above zero.
      busy_ = ran && cycles > rate_cycles_
                  ? std::min(1.0, static_cast<double>(state.instructions - rate_instructions_) *
                                      kCyclesPerInstruction /
                                      static_cast<double>(cycles - rate_cycles_))
                  : 0;
      listening_ = ran && state.adc_frames > rate_adc_frames_;
      rate_wall_ = now;
      rate_seconds_ = state.seconds;
      rate_instructions_ = state.instructions;
      rate_cycles_ = cycles;
      rate_adc_frames_ = state.adc_frames;
    }
    // Left alone when only an indicator caused the sending, so that the regular update is not put
    // off.
    last_state_ = now;
  }
  state.real_time_factor = real_time_factor_;
  state.busy = busy_;
  state.listening = listening_;
  last_state_sent_ = state;
  listener_.on_state(std::move(state));
}

}  // namespace s3cev40
