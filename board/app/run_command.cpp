/*
 * Carries out the `run` command: it turns the parsed options into a configured board, runs it, and
 * writes the outputs once the run is over. run_command drives it all; the helpers before it each
 * check or open what one option names and throw UsageError, which it prints as one line and turns
 * into exit status 2. A run then takes one of two paths: a scenario, driven by ScenarioRunner, or
 * a loop of short time slices that a debugger may steer. Both watch `stop_signal`, which the
 * signal handler sets, so an interrupted run still goes on to complete its outputs.
 */
#include "app/run_command.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "app/option_checks.h"
#include "core/duration.h"
#include "devices/input_script.h"
#include "io/duration.h"
#include "io/host_file.h"
#include "io/microphone.h"
#include "io/png.h"
#include "io/speaker.h"
#include "machine/board.h"
#include "scenario/scenario.h"
#include "scenario/scenario_runner.h"

namespace s3cev40 {

namespace {

// A bad argument or input file: the message is the whole line shown to the user.
struct UsageError {
  std::string message;
};

// The limit in nanoseconds; kNever stands for no limit. Zero is refused like malformed text, while
// 1.5s gives 1,500,000,000.
uint64_t max_time_ns(const RunOptions& o) {
  if (o.max_time.empty()) return kNever;
  const auto ns = parse_duration_ns(o.max_time);
  if (!ns || *ns == 0)
    throw UsageError{"--max-time: '" + o.max_time +
                     "' is not a positive duration (for example 500ms, 2s, 1.5s)"};
  return *ns;
}

// Reads the whole input before the board is built, up to kMaxUartInputBytes. An empty file has the
// same effect as no option, since run_command pushes only a non-empty string.
std::string uart_input(const RunOptions& o) {
  if (o.uart_in.empty()) return {};
  try {
    if (o.uart_in == "-") return read_standard_input(kMaxUartInputBytes, "standard input");
    return read_regular_file(o.uart_in, kMaxUartInputBytes);
  } catch (const HostFileError& e) {
    throw UsageError{std::string("--uart-in: ") + e.what()};
  }
}

// Null means that the option was not given, and run_command then leaves the codec's microphone as
// it is.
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
  // No speaker counts as success, so a run without the option keeps its exit status.
  if (!out) return true;
  try {
    // Closing explicitly lets a failed write reach the user and the exit status. The failure comes
    // back as false, not as an exception, so the caller still goes on to the screenshot and the
    // flash.
    out->close();
  } catch (const AudioFileError& e) {
    std::cerr << "s3cev40: --speaker: " << e.what() << "\n";
    return false;
  }
  // Only a warning: the file is complete, so the result stays true.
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

// The last signal received, 0 for none. It is a global because a handler gets no context of its
// own, and of a type that a handler may write. The scenario runner gets its address.
volatile std::sig_atomic_t stop_signal = 0;

// Only stores the number: printing or closing files is not allowed in a signal handler. A second
// signal replaces the first.
extern "C" void note_stop_signal(int signal) { stop_signal = signal; }

// While it lives, SIGINT and SIGTERM end the run between two slices instead of the process,
// so that the outputs are completed as at the time limit.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in; clearing it afterwards could lose a signal that had just
    // arrived.
    stop_signal = 0;
    // Zeroed, so SA_RESTART is not set: a blocking system call may return early with EINTR when a
    // signal comes.
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  // Puts back the earlier handlers but leaves `stop_signal` set. In a run without a scenario the
  // object lives until the outputs are written, so a second Ctrl-C does not cut them short.
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  // A copy would restore the old handlers a second time, perhaps while the first object still
  // counts on its own.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int received() const { return stop_signal; }

 private:
  struct sigaction old_int_ {
  }, old_term_{};
};

// Writes --flash-writes; false (with the error shown) when it cannot be written.
bool keep_flash(Board& board, const RunOptions& o) {
  try {
    save_flash_writes(board, o.flash);
    return true;
  } catch (const HostFileError& e) {
    std::cerr << "s3cev40: --flash-writes: " << e.what() << "\n";
    return false;
  }
}

// Says why the run ended, the strongest cause first: the debugger's kill, then a signal, then a
// halt with its own message. What remains reads as the time limit, for example "time limit reached
// at 1.500000 s".
std::string status_line(const RunResult& r, const Board& board, int signal, bool killed) {
  char when[48];
  std::snprintf(when, sizeof when, " at %.6f s", board.seconds());
  if (killed) return std::string("killed by the debugger") + when;
  if (signal) return std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + when;
  if (r.reason == StopReason::kHalted) return r.message + when;
  return std::string("time limit reached") + when;
}

// The operator's scripted input, every text checked before anything runs.
struct InputAction {
  enum Kind { kPress, kHold, kRelease } kind;
  ScriptedInput input;
};

// The result is grouped by option, not sorted by time: all presses, then holds, then releases.
// Each action carries its own moment for the input script.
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
      } catch (const InputScriptError& e) {
        // The parser does not know which option its text came from, so the name is added here.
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
    // Only a press reads `hold_ns`, so parse_press must have filled it in, also when the text
    // gives no duration.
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
    // Needs the loaded image, which is why run_command calls this after boot_image.
    check_against_image(scenario, image);
    return scenario;
  } catch (const ScenarioError& e) {
    throw UsageError{std::string("--scenario: ") + e.what()};
  }
}

// Runs the scenario's steps: 0 when every step passed, 1 at the first failure.
int run_scenario(Board& board, const Scenario& scenario, AudioSink* speaker, uint64_t limit_ns) {
  // Made before the runner, so that the flag the runner watches starts at 0.
  const StopSignals signals;
  ScenarioRunner runner(board, {.report = &std::cerr,
                                .time_limit_ps = Duration::ns(limit_ns).in_ps(),
                                .speaker = speaker,
                                .stop_signal = &stop_signal});
  const ScenarioResult result = runner.run(scenario);
  // Called after a failed run too. A problem it reports makes the status 1 even if every step
  // passed.
  const std::string problem = runner.finish();
  // Pushes out the console's buffered bytes first, so that on a terminal the summary follows them.
  std::fflush(stdout);
  std::cerr << summary(scenario, result, board.seconds()) << "\n";
  if (!problem.empty()) std::cerr << "s3cev40: " << problem << "\n";
  // The shell's convention for a signal: SIGINT (2) gives 130, SIGTERM (15) gives 143. It outranks
  // the scenario's own result.
  if (signals.received()) return 128 + signals.received();
  return result.passed && problem.empty() ? 0 : 1;
}

}  // namespace

// The options are bound to the fields of `o` and filled in when the command line is parsed, so `o`
// must still exist then.
void add_run_command(CLI::App& app, RunOptions& o) {
  CLI::App* run = app.add_subcommand("run", "Boot a firmware image and run it");
  // Not marked as required, because --flash can take its place.
  run->add_option("IMAGE", o.image, "ARM ELF image to boot through the monitor (or --flash)")
      ->type_name("FILE")
      ->check(non_empty());
  add_flash_options(run, o.flash);
  run->add_option(
         "--max-time", o.max_time,
         "Stop when the virtual time reaches DURATION (500ms, 2s, 1.5s); default: no limit")
      ->type_name("DURATION")
      ->check(non_empty());
  run->add_option("--uart-in", o.uart_in,
                  "Bytes for UART0 to receive, from FILE or - (standard input, read to its end)")
      ->type_name("FILE|-")
      ->check(non_empty());
  // The name must be checked here: cpu_engine_kind takes anything but "unicorn" for Dynarmic.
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
  add_debugger_options(*run, o.gdb);
}

namespace {

// The run's loop: slices of virtual time, so the console reaches the terminal as the run goes
// and a signal ends the run within one slice. With a debugger, it holds the board between
// slices; a run that it only continues goes through the very same slices as one without it.
struct RunEnd {
  // What the last slice or step returned; still value-initialised if the debugger ended the run
  // before either.
  RunResult result;
  bool killed = false;
};

// Each pass asks the debugger, if there is one, what to do, does one slice or step, and then
// decides whether the run is over. `limit_ps` is an absolute virtual time.
RunEnd run_slices(Board& board, uint64_t limit_ps, const StopSignals& signals, Debugger* debugger) {
  constexpr Duration kSlice = Duration::ms(20);
  using Work = gdb::BoardTarget::Work;
  // Lets next_work see a signal, so that a board held by the debugger can still be stopped.
  const auto give_up = [&] { return signals.received() != 0; };
  RunResult r{};
  for (;;) {
    const Work work = debugger ? debugger->target().next_work(give_up) : Work::kRun;
    if (work == Work::kEnd) return {r, debugger->target().killed()};
    // The slice is cut at the limit: with --max-time 50ms the targets are 20, 40 and 50 ms. A step
    // has no such target, so the limit is tested again below.
    r = work == Work::kStep
            ? board.step()
            : board.run_until_ps(std::min(ps_after(board.clock().picoseconds(), kSlice), limit_ps));
    // Without this, output to a pipe or file would wait for the C library's buffer to fill.
    std::fflush(stdout);
    if (debugger) {
      debugger->target().work_done(r, work);
      // A held board skips the tests for the end, so a halt does not close the session; next_work
      // decides what follows.
      if (debugger->target().held()) continue;
    }
    // A debugger's breakpoint or watchpoint ends no run, even when the debugger let the board
    // go on (or left) before this thread looked.
    const bool debugger_stop =
        r.reason == StopReason::kBreakpoint || r.reason == StopReason::kWatchpoint;
    // Every full slice stops with kTimeLimit, so that reason alone does not end the run: the clock
    // has to have reached `limit_ps`. Any other reason that is not a debugger's stop ends it at
    // once.
    if ((r.reason != StopReason::kTimeLimit && !debugger_stop) ||
        board.clock().picoseconds() >= limit_ps || signals.received())
      break;
  }
  if (debugger && !signals.received()) debugger->target().run_ended();
  return {r, false};
}

}  // namespace

// Returns 0 for a completed run, 1 for a failed scenario, 2 for a bad argument or an output that
// could not be written, and 128 plus the number after a signal.
int run_command(const RunOptions& o) {
  try {
    const uint64_t limit_ns = max_time_ns(o);
    const std::vector<InputAction> actions = input_actions(o);
    const BootImage image = boot_image(o.image, o.flash);
    const std::optional<Scenario> scenario = scenario_of(o, image.elf);
    if (scenario && o.gdb.port >= 0)
      throw UsageError{"--gdb: a scenario runs by itself; run it without the debugger"};
    // Read after the image and the scenario are checked, so a mistake there is reported without
    // waiting for standard input to end.
    const std::string input = uart_input(o);
    check_screenshot_path(o);
    std::unique_ptr<AudioSource> mic = microphone(o);
    const std::unique_ptr<WavSpeaker> out = speaker(o);  // outlives the board
    Board board(BoardOptions{
        .idle_skip = !o.no_idle_skip, .cpu = cpu_engine_kind(o.cpu), .strict_bus = o.strict_bus});
    if (mic) board.codec().set_microphone(std::move(mic));
    // The codec gets a bare pointer. `out` is declared before `board` and so destroyed after it,
    // which keeps the pointer valid.
    board.codec().set_speaker(out.get());
    boot_board(board, image);
    script_input(board, actions, !o.no_bounce);
    // Only the guest's bytes go to stdout; the board's log and this command's messages go to
    // stderr, so the console can be piped by itself.
    board.set_console_sink([](uint8_t byte) { std::fputc(byte, stdout); });
    board.log().set_sink([](const std::string& line) { std::cerr << "board: " << line << "\n"; });
    if (!input.empty()) board.chip().uart0().push_rx(input);
    if (scenario) {
      int status = run_scenario(board, *scenario, out.get(), limit_ns);
      // Only a 0 becomes 1 here: a failed step or a signal keeps its own status.
      if (!finish_speaker(out.get(), o) && status == 0) status = 1;
      save_screenshot(board, o);
      if (!keep_flash(board, o)) status = 2;
      return status;
    }
    const uint64_t limit_ps = Duration::ns(limit_ns).in_ps();
    const std::unique_ptr<Debugger> debugger = Debugger::open(board, o.gdb, o.image);
    // Made after the debugger is opened: until this point Ctrl-C ends the process in the usual
    // way.
    const StopSignals signals;
    const RunEnd end = run_slices(board, limit_ps, signals, debugger.get());
    // Read once, so the status line and the exit status agree even if another signal comes while
    // the outputs are written.
    const int signal = signals.received();
    std::cerr << status_line(end.result, board, signal, end.killed) << "\n";
    const bool spoke = finish_speaker(out.get(), o);
    save_screenshot(board, o);
    const bool kept = keep_flash(board, o);
    if (signal) return 128 + signal;
    // Why the guest stopped does not matter here: a halt gives 0 just as the time limit does.
    return spoke && kept ? 0 : 2;
  } catch (const UsageError& e) {
    std::cerr << "s3cev40: " << e.message << "\n";
  } catch (const DebuggerError& e) {
    std::cerr << "s3cev40: " << e.what() << "\n";
  } catch (const ElfError& e) {
    std::cerr << "s3cev40: " << e.what() << "\n";
  }
  // Reached only from the handlers above, since each path through the try block returns.
  return 2;
}

}  // namespace s3cev40
