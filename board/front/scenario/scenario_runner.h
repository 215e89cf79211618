#pragma once
// Runs a scenario's steps on a booted board, in virtual time, stopping at the first step that
// fails.
//
// Time passes only in the steps that say so: press (for its duration), wait, and the waits
// for text, console output and a halt, which poll every few milliseconds of virtual time and
// end as soon as what they wait for is there. Checks look at the board as it is.
//
// A halt of the board is a failure unless an expect-halted step checks it: once the board
// has halted, time no longer passes, waits for text or console output fail at once, and a
// halt that no expect-halted step has checked fails the scenario after its last step.
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "front/scenario/scenario.h"
#include "front/scenario/sound_capture.h"
#include "machine/board.h"
#include "machine/runner.h"
#include "machine/wave_dump.h"
#include "sim/duration.h"

namespace s3cev40 {

struct ScenarioOptions {
  std::ostream* report = nullptr;   // where the runner names the files it writes; none: quiet
  uint64_t time_limit_ps = kNever;  // virtual time no step may run past
  AudioSink* speaker = nullptr;     // the run's own speaker, which keeps hearing every frame
  // Time stops passing once this turns non-zero (a signal's number): the step running fails
  // as at the time limit, and the run ends.
  const volatile std::sig_atomic_t* stop_signal = nullptr;
  // Called after each slice of virtual time the steps run (a run's pace waits there).
  std::function<void()> after_slice = nullptr;
};

struct ScenarioResult {
  bool passed = true;
  int step = 0;  // the failing step; 0 when the failure came after the last step
  int line = 0;
  std::string kind;
  std::string message;  // what the step saw
};

class ScenarioRunner {
 public:
  // How often a wait looks for what it waits for: every `every_ns` at first, every
  // `later_every_ns` once it has waited `slow_after_ns`.
  struct Poll {
    uint64_t every_ns, later_every_ns, slow_after_ns;
  };

  // Takes over the board's speaker output (passing it on to options.speaker).
  ScenarioRunner(Board& board, ScenarioOptions options = {});
  // Gives the speaker back; a capture still running is completed.
  ~ScenarioRunner();
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  // Runs the steps in order; the runner's state (console position, sound capture) carries
  // over from one call to the next.
  ScenarioResult run(const Scenario& scenario);
  // Completes a sound capture still running; returns the first file of the run that could
  // not be written (a full disk), one line, empty when there is none. Such a file does not
  // stop the steps: its capture stops and the run goes on.
  std::string finish();

  const SoundCapture& sound() const { return capture_; }

 private:
  enum class Outcome { kMet, kTimeout, kHalted, kTimeLimit };

  std::string execute(const Step& step);
  std::string run_step(const InputStep& s);
  std::string run_step(const WaitStep& s);
  std::string run_step(const TextStep& s);
  std::string run_step(const UartStep& s);
  std::string run_step(const WriteUartStep& s);
  std::string run_step(const SegsStep& s);
  std::string run_step(const LedStep& s);
  std::string run_step(const MicStep& s);
  std::string run_step(const SpeakerStep& s);
  std::string run_step(const ScreenshotStep& s);
  std::string run_step(const ScreenCheckStep& s);
  std::string run_step(const HaltStep& s);
  std::string run_step(const MemoryStep& s);
  std::string run_step(const SoundStep& s);
  std::string run_step(const VcdStep& s);
  void stop_vcd();

  // --- Time.
  uint64_t now_ps() const { return board_.clock().picoseconds(); }
  bool stopped() const;
  // Runs until the virtual time reaches `ps` or the board halts; false when the time limit
  // or a stop signal stopped it first.
  bool run_to(uint64_t ps);
  bool run_for(uint64_t ns) { return run_to(ps_after(now_ps(), Duration::ns(ns))); }
  template <class Met>
  Outcome wait_until(uint64_t timeout_ns, Poll poll, Met met);
  uint64_t next_poll_ps(uint64_t start, Poll poll) const;
  std::string time_limit_message() const;
  void complete_capture();
  std::string halted_message() const;
  std::string press(Input which, uint64_t for_ns, KeyAction action);

  // --- What the steps look at.
  ScreenText screen();
  uint64_t address_of(const MemoryPlace& place);
  std::string name_of(const MemoryPlace& place) const;
  // Throws a failure of the step when the bytes are not all RAM or all ROM.
  uint32_t read(uint64_t address, unsigned size);
  int64_t value_of(const Operand& operand);
  void wrote(const std::filesystem::path& file);

  Board& board_;
  ScenarioOptions options_;
  Runner runner_;
  SoundCapture capture_;
  std::filesystem::path capture_file_;
  std::vector<uint8_t> font_;
  size_t console_seen_ = 0;  // console bytes before this were matched by a uart step
  bool halt_checked_ = false;
  std::string write_problem_;
  std::unique_ptr<WaveDump> vcd_;
};

// One line for the user: "demo.yaml:12: step 5 (wait-text) failed: ..." or
// "demo.yaml: all 23 steps passed at 41.250000 s".
std::string summary(const Scenario& scenario, const ScenarioResult& result, double seconds);

}  // namespace s3cev40
