#include "front/cli/run_command.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "devices/input_script.h"
#include "front/cli/console_line.h"
#include "front/cli/option_checks.h"
#include "front/cli/press_text.h"
#include "front/cli/run_pace.h"
#include "front/cli/terminal_console.h"
#include "front/cli/usage_error.h"
#include "front/scenario/scenario.h"
#include "front/scenario/scenario_runner.h"
#include "io/duration.h"
#include "io/host_file.h"
#include "io/microphone.h"
#include "io/png.h"
#include "io/speaker.h"
#include "machine/board.h"
#include "machine/runner.h"
#include "sim/duration.h"

namespace s3cev40 {

namespace {

uint64_t max_time_ns(const RunOptions& o) {
  if (o.max_time.empty()) return kNever;
  const auto ns = parse_duration_ns(o.max_time);
  if (!ns || *ns == 0)
    throw UsageError{"--max-time: '" + o.max_time +
                     "' is not a positive duration (for example 500ms, 2s, 1.5s)"};
  return *ns;
}

std::string uart_input(const RunOptions& o) {
  if (o.uart_in.empty()) return {};
  try {
    if (o.uart_in == "-") return read_standard_input(kMaxUartInputBytes, "standard input");
    return read_regular_file(o.uart_in, kMaxUartInputBytes);
  } catch (const HostFileError& e) {
    throw UsageError{std::string("--uart-in: ") + e.what()};
  }
}

std::unique_ptr<AudioSource> microphone(const RunOptions& o) {
  if (o.mic.empty()) return nullptr;
  try {
    return open_microphone(o.mic);
  } catch (const std::exception& e) {  // AudioFileError or a malformed tone
    throw UsageError{std::string("--mic: ") + e.what()};
  }
}

std::unique_ptr<WavSpeaker> speaker(const RunOptions& o) {
  if (o.speaker.empty()) return nullptr;
  try {
    return std::make_unique<WavSpeaker>(o.speaker);
  } catch (const AudioFileError& e) {
    throw UsageError{std::string("--speaker: ") + e.what()};
  }
}

// Completes the speaker's file; false (with the line said) when it could not be written.
bool finish_speaker(WavSpeaker* out, const RunOptions& o) {
  if (!out) return true;
  try {
    out->close();
  } catch (const AudioFileError& e) {
    std::cerr << "s3cev40: --speaker: " << e.what() << "\n";
    return false;
  }
  if (out->rate_changed())
    std::cerr << "s3cev40: --speaker: the frame rate changed during the run; " << o.speaker
              << " holds every frame at " << out->rate() << " Hz\n";
  return true;
}

// The screenshot's place is checked before the run, so a long run is not lost to a typo.
void check_screenshot_path(const RunOptions& o) {
  if (o.screenshot.empty()) return;
  if (const std::string problem = output_problem(o.screenshot); !problem.empty())
    throw UsageError{"--screenshot: " + o.screenshot + ": " + problem};
}

// Saves what the panel shows at the end of the run.
void save_screenshot(Board& board, const RunOptions& o) {
  if (o.screenshot.empty()) return;
  try {
    save_png(board.chip().lcd().render(), o.screenshot);
  } catch (const PngError& e) {
    throw UsageError{std::string("--screenshot: ") + e.what()};
  }
}

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal) { stop_signal = signal; }

// While it lives, SIGINT and SIGTERM (and SIGHUP, for a run on a live console, whose terminal
// may close) end the run between two slices instead of the process, so that the outputs are
// completed as at the time limit.
class StopSignals {
 public:
  explicit StopSignals(bool hangup = false) : hangup_(hangup) {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    if (hangup_) sigaction(SIGHUP, &action, &old_hup_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    if (hangup_) sigaction(SIGHUP, &old_hup_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int received() const { return stop_signal; }

 private:
  bool hangup_;
  struct sigaction old_int_ {
  }, old_term_{}, old_hup_{};
};

const char* signal_name(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Writes --flash-writes; false (with the error shown) when it cannot be written.
bool keep_flash(Board& board, const RunOptions& o) {
  try {
    save_flash_writes(board, o.flash);
    return true;
  } catch (const UsageError& e) {
    std::cerr << "s3cev40: " << e.what() << "\n";
    return false;
  }
}

// How a run ended.
struct RunEnd {
  RunResult result;
  bool killed = false;         // by the debugger
  bool escaped = false;        // the live console's escape was typed
  bool terminal_gone = false;  // the live console's terminal closed
};

std::string status_line(const RunEnd& end, const Board& board, int signal) {
  char when[48];
  std::snprintf(when, sizeof when, " at %.6f s", board.seconds());
  if (end.killed) return std::string("killed by the debugger") + when;
  if (signal) return std::string("stopped by ") + signal_name(signal) + when;
  if (end.escaped) return std::string("stopped from the console (") + kEscapeHelp + ")" + when;
  if (end.terminal_gone) return std::string("stopped: the terminal closed") + when;
  if (end.result.reason == StopReason::kHalted) return end.result.message + when;
  return std::string("time limit reached") + when;
}

// The exit status of a run that was stopped, 0 when it ended by itself: a signal's is 128 plus
// its number, the console's escape ends it as Ctrl-C (SIGINT) would, a closed terminal as its
// hang-up (SIGHUP) would.
int stopped_status(const RunEnd& end, int signal) {
  if (signal) return 128 + signal;
  if (end.escaped) return 128 + SIGINT;
  if (end.terminal_gone) return 128 + SIGHUP;
  return 0;
}

// The pace of the run: --speed, or by default real time with a live console and as fast as
// possible otherwise.
std::optional<RunPace> run_pace(const RunOptions& o, bool live) {
  if (o.speed.empty()) return live ? std::optional<RunPace>(RunPace(1)) : std::nullopt;
  try {
    const std::optional<double> speed = parse_speed(o.speed);
    return speed ? std::optional<RunPace>(RunPace(*speed)) : std::nullopt;
  } catch (const std::invalid_argument& e) {
    throw UsageError{std::string("--speed: ") + e.what()};
  }
}

// The operator's scripted input, every text checked before anything runs.
struct InputAction {
  enum Kind { kPress, kHold, kRelease } kind;
  ScriptedInput input;
};

std::vector<InputAction> input_actions(const RunOptions& o) {
  std::vector<InputAction> out;
  const struct {
    const std::vector<std::string>& texts;
    const char* option;
    InputAction::Kind kind;
    ScriptedInput (*parse)(std::string_view);
  } lists[] = {{o.presses, "--press", InputAction::kPress, parse_press},
               {o.holds, "--hold", InputAction::kHold, parse_moment},
               {o.releases, "--release", InputAction::kRelease, parse_moment}};
  for (const auto& list : lists) {
    for (const std::string& text : list.texts) {
      try {
        out.push_back({list.kind, list.parse(text)});
      } catch (const PressTextError& e) {
        throw UsageError{std::string(list.option) + ": " + e.what()};
      }
    }
  }
  return out;
}

void script_input(Board& board, const std::vector<InputAction>& actions, bool bounce) {
  board.keypad().set_bounce(bounce);
  board.push_buttons().set_bounce(bounce);
  InputScript& script = board.input();
  for (const InputAction& a : actions) {
    const ScriptedInput& in = a.input;
    if (a.kind == InputAction::kPress)
      script.press(in.input, in.at_ns, *in.hold_ns);
    else if (a.kind == InputAction::kHold)
      script.hold(in.input, in.at_ns);
    else
      script.release(in.input, in.at_ns);
  }
}

// The scenario file, read and checked against the image before anything runs.
std::optional<Scenario> scenario_of(const RunOptions& o, const ElfImage& image) {
  if (o.scenario.empty()) return std::nullopt;
  try {
    Scenario scenario = load_scenario(o.scenario);
    check_against_image(scenario, image);
    check_outputs(scenario);
    return scenario;
  } catch (const ScenarioError& e) {
    throw UsageError{std::string("--scenario: ") + e.what()};
  }
}

// Waits until the wall clock has caught up with the board's pace; a signal ends the wait.
void keep_pace(Board& board, RunPace& pace) {
  const auto due = pace.due(board.clock().picoseconds());
  for (auto now = RunPace::WallClock::now(); now < due && !stop_signal;
       now = RunPace::WallClock::now())
    ::poll(nullptr, 0,
           static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
}

// Runs the scenario's steps: 0 when every step passed, 1 at the first failure.
int run_scenario(Board& board, const Scenario& scenario, AudioSink* speaker, uint64_t limit_ns,
                 std::optional<RunPace>& pace, std::ostream& report) {
  const StopSignals signals;
  ScenarioRunner runner(
      board, {.report = &report,
              .time_limit_ps = Duration::ns(limit_ns).in_ps(),
              .speaker = speaker,
              .stop_signal = &stop_signal,
              .after_slice = pace ? [&] { keep_pace(board, *pace); } : std::function<void()>()});
  const ScenarioResult result = runner.run(scenario);
  const std::string problem = runner.finish();
  report << summary(scenario, result, board.seconds()) << "\n";
  if (!problem.empty()) report << "s3cev40: " << problem << "\n";
  if (signals.received()) return 128 + signals.received();
  return result.passed && problem.empty() ? 0 : 1;
}

}  // namespace

void add_run_command(CLI::App& app, RunOptions& o) {
  CLI::App* run = app.add_subcommand("run", "Boot a firmware image and run it");
  run->add_option("IMAGE", o.image, "ARM ELF image to boot through the monitor (or --flash)")
      ->type_name("FILE")
      ->check(non_empty());
  add_flash_options(run, o.flash);
  add_state_options(run, o.state);
  run->add_option(
         "--max-time", o.max_time,
         "Stop when the virtual time reaches DURATION (500ms, 2s, 1.5s); default: no limit")
      ->type_name("DURATION")
      ->check(non_empty());
  run->add_option("--uart-in", o.uart_in,
                  "Bytes for UART0 to receive, from FILE or - (standard input, read to its end)")
      ->type_name("FILE|-")
      ->check(non_empty());
  run->add_option("--cpu", o.cpu,
                  "The CPU engine: dynarmic (the default) or unicorn (the reference)")
      ->type_name("ENGINE")
      ->check(non_empty())
      ->check(cpu_engine_check());
  run->add_flag("--no-idle-skip", o.no_idle_skip,
                "Execute idle polling loops instead of jumping to the next event");
  run->add_flag("--strict-bus", o.strict_bus,
                "An access to an empty external bank is a data abort (default: stores are lost, "
                "loads read 0xff per byte)");
  run->add_option("--mic", o.mic,
                  "What the microphone hears: FILE (a sound file), tone:HZ or silence (default)")
      ->type_name("FILE|tone:HZ|silence")
      ->check(non_empty());
  run->add_option("--speaker", o.speaker,
                  "Write what the codec plays to FILE, a 16-bit stereo WAV at the frame rate")
      ->type_name("FILE")
      ->check(non_empty());
  run->add_option("--screenshot", o.screenshot,
                  "Save what the LCD shows when the run ends to FILE, an 8-bit grey PNG")
      ->type_name("FILE")
      ->check(non_empty());
  run->add_option("--press", o.presses,
                  "Press KEY at TIME for DURATION (default 200ms): KEY@TIME[:DURATION], KEY one "
                  "of 0..9, a..f (keypad), left, right (push buttons); repeatable")
      ->type_name("KEY@TIME[:DURATION]")
      ->allow_extra_args(false);  // one KEY@TIME per occurrence
  run->add_option("--hold", o.holds, "Press KEY at TIME and keep it held: KEY@TIME; repeatable")
      ->type_name("KEY@TIME")
      ->allow_extra_args(false);  // one KEY@TIME per occurrence
  run->add_option("--release", o.releases, "Release KEY at TIME: KEY@TIME; repeatable")
      ->type_name("KEY@TIME")
      ->allow_extra_args(false);  // one KEY@TIME per occurrence
  run->add_flag("--no-bounce", o.no_bounce,
                "Keys and buttons switch cleanly, without contact bounce");
  run->add_option("--scenario", o.scenario,
                  "Run the steps of the YAML scenario FILE, then stop; exit status 1 at the first "
                  "step that fails")
      ->type_name("FILE")
      ->check(non_empty());
  run->add_option("--speed", o.speed,
                  "The pace: X virtual seconds per wall second, 0.25 to 10, or max (as fast as "
                  "possible); default: 1 (real time) with a live console, max otherwise")
      ->type_name("X|max")
      ->check(non_empty());
  add_debugger_options(*run, o.gdb);
  add_reverse_option(*run, o.gdb);
  add_inspect_options(*run, o.inspect);
  add_profile_options(*run, o.inspect);
  run->footer(std::string("When standard input is a terminal (and there is no --uart-in or "
                          "--scenario), it is UART0's live console: raw mode, each key sent as "
                          "it is typed, the board at real time; ") +
              kEscapeHelp + " ends the run as Ctrl-C does (Ctrl-C itself goes to the board).");
}

namespace {

// Keys typed on the live console that UART0 has not yet received, at most: beyond this they
// wait in the terminal.
constexpr size_t kMaxTypedAhead = 4096;

// What drives a run besides its options: the pace it keeps and the live console's keys.
struct RunDrive {
  std::optional<RunPace>& pace;
  TerminalConsole* console = nullptr;
  std::string typed;  // keys read while a debugger held the board, sent when it runs on

  bool console_ended() const { return console && (console->escaped() || console->gone()); }
  // Takes the keys typed, waiting for them at most `wait`.
  void take_keys(Board& board, std::chrono::nanoseconds wait) {
    const size_t waiting = board.console_typed_ahead() + typed.size();
    typed += console->keys(wait, waiting < kMaxTypedAhead ? kMaxTypedAhead - waiting : 0);
    board.type_console(std::exchange(typed, {}));
  }
  // Between two slices: waits for the pace, handing the keys typed meanwhile to UART0.
  void between_slices(Board& board, const StopSignals& signals) {
    const auto due =
        pace ? pace->due(board.clock().picoseconds()) : RunPace::WallClock::time_point{};
    for (;;) {
      const auto left = due - RunPace::WallClock::now();
      if (console) take_keys(board, std::max(left, RunPace::WallClock::duration::zero()));
      if (left <= left.zero() || signals.received() || console_ended()) return;
      if (!console)
        ::poll(nullptr, 0,
               static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
  }
};

// The run, through the board's run loop: with a debugger, it holds the board between slices;
// a run that it only continues goes through the very same slices as one without it.
RunEnd run_slices(Board& board, uint64_t limit_ps, const StopSignals& signals, Debugger* debugger,
                  RunDrive& drive, const std::vector<SavePoint>& saves) {
  const auto ended = [&] { return signals.received() != 0 || drive.console_ended(); };
  Runner runner(board, debugger ? &debugger->target() : nullptr,
                {.after_slice =
                     [&] {
                       std::fflush(stdout);
                       drive.between_slices(board, signals);
                     },
                 .stop = ended,
                 .give_up =
                     [&] {
                       // While the debugger holds the board, keys are kept for later and the
                       // escape still works.
                       if (drive.console)
                         drive.typed +=
                             drive.console->keys({}, kMaxTypedAhead - drive.typed.size());
                       return ended();
                     }});
  if (debugger) runner.set_history(&debugger->history());
  const auto reached = [&](uint64_t ps) {
    return board.clock().picoseconds() >= ps && !board.halted() && !ended() &&
           !runner.ended_by_holder();
  };
  for (const SavePoint& point : saves) {
    if (point.ps > limit_ps) break;
    runner.run_until_ps(point.ps);
    if (!reached(point.ps)) break;
    save_board_state(board, point);
    // Saving drops the CPU's translations, which the history's replays would not.
    if (debugger) debugger->history().changed();
  }
  RunEnd end{runner.run_until_ps(limit_ps), false, drive.console && drive.console->escaped(),
             drive.console && drive.console->gone()};
  if (runner.ended_by_holder()) {
    end.killed = debugger->target().killed();
    return end;
  }
  if (!signals.received()) runner.end();
  return end;
}

// A run that writes sound with nothing to end it but the user: say how.
void say_how_to_stop(const RunOptions& o, std::ostream& report) {
  if (o.speaker.empty() || !o.max_time.empty()) return;
  report << "s3cev40: --speaker: " << o.speaker
         << " grows for as long as the run goes, which has no --max-time: Ctrl-C (or SIGTERM) "
            "ends it and completes the file\n";
}

}  // namespace

int run_command(const RunOptions& o) {
  const uint64_t limit_ns = max_time_ns(o);
  run_pace(o, false);  // a bad --speed is refused before anything runs
  const std::vector<InputAction> actions = input_actions(o);
  const BootImage image = boot_image(o.image, o.flash);
  const std::optional<Scenario> scenario = scenario_of(o, image.elf);
  if (scenario && o.gdb.port >= 0)
    throw UsageError{"--gdb: a scenario runs by itself; run it without the debugger"};
  const std::vector<SavePoint> saves = save_points(o.state);
  if (scenario && (!saves.empty() || !o.state.load.empty()))
    throw UsageError{std::string(saves.empty() ? "--load-state" : "--save-state") +
                     ": a scenario's place is not saved yet; run it without --scenario"};
  const std::string input = uart_input(o);
  check_screenshot_path(o);
  check_inspect_options(o.inspect);
  std::unique_ptr<AudioSource> mic = microphone(o);
  const std::unique_ptr<WavSpeaker> out = speaker(o);  // outlives the board
  Board board(BoardOptions{
      .idle_skip = !o.no_idle_skip, .cpu = cpu_engine_kind(o.cpu), .strict_bus = o.strict_bus});
  board.set_host_stop(&stop_signal);
  if (mic) board.codec().set_microphone(std::move(mic));
  board.codec().set_speaker(out.get());
  boot_board(board, image);
  script_input(board, actions, !o.no_bounce);
  ConsoleLine line;
  std::ostream& report = line.report();
  board.set_console_sink([&line](uint8_t byte) { line.put(byte); });
  board.log().set_sink([&report](const std::string& text) { report << "board: " << text << "\n"; });
  if (!input.empty()) board.type_console(input);
  load_board_state(board, o.state);
  Inspection inspection(o.inspect);
  inspection.start(board);
  if (scenario) {
    std::optional<RunPace> pace = run_pace(o, false);
    int status = run_scenario(board, *scenario, out.get(), limit_ns, pace, report);
    if (!inspection.finish(report) && status == 0) status = 1;
    if (!finish_speaker(out.get(), o) && status == 0) status = 1;
    save_screenshot(board, o);
    if (!keep_flash(board, o)) status = 2;
    return status;
  }
  const uint64_t limit_ps = Duration::ns(limit_ns).in_ps();
  // Piped input, a file for UART0 or a background job keep the console one way.
  std::unique_ptr<TerminalConsole> console =
      o.uart_in.empty() ? TerminalConsole::open(STDIN_FILENO) : nullptr;
  if (console)
    report << "s3cev40: the terminal is UART0's console; " << kEscapeHelp << " ends the run\n";
  const std::unique_ptr<Debugger> debugger = Debugger::open(board, o.gdb);
  if (debugger) {
    debugger->start();
    announce_debugger(o.gdb, debugger->port(), image.path());
  }
  std::optional<RunPace> pace = run_pace(o, console != nullptr);
  if (!console) say_how_to_stop(o, report);
  const StopSignals signals(console != nullptr);
  RunDrive drive{pace, console.get(), {}};
  RunEnd end = run_slices(board, limit_ps, signals, debugger.get(), drive, saves);
  console.reset();  // the terminal as it was before the status line
  const int signal = signals.received();
  report << status_line(end, board, signal) << "\n";
  const bool inspected = inspection.finish(report);
  const bool spoke = finish_speaker(out.get(), o);
  save_screenshot(board, o);
  const bool kept = keep_flash(board, o);
  if (const int status = stopped_status(end, signal)) return status;
  return spoke && kept && inspected ? 0 : 2;
}

}  // namespace s3cev40
