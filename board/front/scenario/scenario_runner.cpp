/*
 * Runs the steps of a parsed scenario against the board in virtual time, in order, and stops at
 * the first that fails. The type of a step's action selects a run_step overload, which returns an
 * empty string for success or the text of the problem; a StepFailure thrown deeper down is turned
 * into such text by execute(). Steps that wait share wait_until, which alternates a look at the
 * board with a short run. State carried between steps includes the console position, whether a
 * halt was asked for, the sound capture, the waveform dump and the first write problem. finish()
 * closes the capture and the dump.
 */
#include "front/scenario/scenario_runner.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "io/microphone.h"
#include "io/png.h"
#include "sim/duration.h"

namespace s3cev40 {

namespace {

// A step that cannot go on (a read outside memory); what() is what it saw.
struct StepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How often a wait looks: text every 10 ms, and every 50 ms once the wait has lasted 200 ms
// (rendering the screen is the dearest part of a long wait); the console and a halt every
// 1 ms.
constexpr ScenarioRunner::Poll kScreenPoll{10'000'000, 50'000'000, 200'000'000};
// With slow_after_ns at 0 the later interval applies from the start of the wait, so both intervals
// are the same 1 ms.
constexpr ScenarioRunner::Poll kFastPoll{1'000'000, 1'000'000, 0};

// A microphone that plays a list of frames over and over.
class PatternSource : public AudioSource {
 public:
  // `frames` must not be empty, since next() indexes it and takes a remainder by its size; the mic
  // step builds this source only for a pattern that has frames.
  explicit PatternSource(std::vector<StereoFrame> frames) : frames_(std::move(frames)) {}
  StereoFrame next(double) override {
    const StereoFrame f = frames_[next_];
    next_ = (next_ + 1) % frames_.size();
    return f;
  }

 private:
  std::vector<StereoFrame> frames_;
  size_t next_ = 0;
};

// `digits` is a minimum width, padded with zeros: hex(5, 2) gives "0x05", while a longer value is
// printed whole.
std::string hex(uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// A value of `size` bytes read as a signed number.
int64_t as_signed(uint32_t value, unsigned size) {
  // The narrowing cast drops the upper bits and takes the sign from the top bit that is left: 0xff
  // with size 1 becomes -1, with size 2 it stays 255.
  if (size == 1) return static_cast<int8_t>(value);
  if (size == 2) return static_cast<int16_t>(value);
  return static_cast<int32_t>(value);
}

// %g drops trailing zeros, so the default timeout of 5'000'000'000 ns reads "5 s" and a press of
// 150'000'000 ns "0.15 s".
std::string seconds_text(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ns) * 1e-9);
  return buf;
}

// (Built by appending: GCC 12 warns falsely about "literal" + std::string here.)
std::string quoted(const std::string& text) {
  std::string out(1, '"');
  out += printable(text);
  out += '"';
  return out;
}

std::string pair_text(int64_t a, int64_t b) {
  std::string out(1, '(');
  out += std::to_string(a);
  out += ", ";
  out += std::to_string(b);
  out += ')';
  return out;
}

std::string point_text(ScreenPoint p) { return pair_text(p.x, p.y); }

}  // namespace

// The stop callback captures `this`, and runner_ takes its after_slice from options_, so options_
// has to be declared before runner_ in the class: members are initialised in declaration order.
ScenarioRunner::ScenarioRunner(Board& board, ScenarioOptions options)
    : board_(board),
      options_(options),
      runner_(board, nullptr,
              {.after_slice = options_.after_slice, .stop = [this] { return stopped(); }}),
      capture_(options.speaker) {
  // From here on the codec refers to a member of this object, which is why the destructor has to
  // put the caller's speaker back.
  board_.codec().set_speaker(&capture_);
}

ScenarioRunner::~ScenarioRunner() {
  // The text finish() returns is dropped here; a caller that wants to report a failed write calls
  // finish() itself before destruction.
  finish();
  board_.codec().set_speaker(options_.speaker);
}

// Ends whatever is still being recorded and returns the first problem met in writing a file, or an
// empty string. The problem is kept, so a later call returns it again.
std::string ScenarioRunner::finish() {
  complete_capture();
  stop_vcd();
  return write_problem_;
}

// Keeps a write error in write_problem_ instead of returning it, because the destructor also comes
// through here. An earlier problem is not overwritten.
void ScenarioRunner::complete_capture() {
  if (!capture_.capturing()) return;
  try {
    capture_.stop();
  } catch (const AudioFileError& e) {
    if (write_problem_.empty()) write_problem_ = e.what();
    return;
  }
  // With no file the sound is held for expect-speaker alone, and there is nothing to announce.
  if (!capture_file_.empty()) wrote(capture_file_);
}

ScenarioResult ScenarioRunner::run(const Scenario& scenario) {
  for (const Step& step : scenario.steps) {
    std::string problem = execute(step);
    if (problem.empty()) continue;
    // A step that fails on a halted board often fails because of the halt, so the message says so.
    // A halt step already words this itself.
    if (board_.halted() && !std::holds_alternative<HaltStep>(step.action))
      problem += " (" + halted_message() + ")";
    return {false, step.number, step.line, step.kind, problem};
  }
  // Step number 0 marks a failure that belongs to no step, and summary() words it differently. The
  // line is that of the last step, or 1 for a scenario without steps.
  if (board_.halted() && !halt_checked_) {
    const int line = scenario.steps.empty() ? 1 : scenario.steps.back().line;
    return {false,
            0,
            line,
            {},
            "the board " + halted_message() + ", and no expect-halted step said it would"};
  }
  return {};
}

// Only StepFailure becomes a step's message here; any other exception that a run_step lets out
// goes on to the caller of run().
std::string ScenarioRunner::execute(const Step& step) {
  try {
    return std::visit([this](const auto& s) { return run_step(s); }, step.action);
  } catch (const StepFailure& e) {
    return e.what();
  }
}

// ---------------------------------------------------------------- time

bool ScenarioRunner::stopped() const { return options_.stop_signal && *options_.stop_signal; }

// False means that the run must end: a stop signal came, or `ps` lies past the time limit. With a
// limit of 10 s and a target of 12 s the board runs to 10 s and the result is false. A halt short
// of the target counts as true, so that wait_until sees the halt and reports it as such.
bool ScenarioRunner::run_to(uint64_t ps) {
  runner_.run_until_ps(std::min(ps, options_.time_limit_ps));
  if (stopped()) return false;
  return board_.halted() || ps <= options_.time_limit_ps;
}

// The condition is tested before the halt and the timeout, so a zero timeout still gets one look,
// and something that came true just as the board halted or the time ran out counts as met.
template <class Met>
ScenarioRunner::Outcome ScenarioRunner::wait_until(uint64_t timeout_ns, Poll poll, Met met) {
  const uint64_t start = now_ps(), end = ps_after(start, Duration::ns(timeout_ns));
  for (;;) {
    if (met()) return Outcome::kMet;
    if (board_.halted()) return Outcome::kHalted;
    if (now_ps() >= end) return Outcome::kTimeout;
    // The run may have made the condition true right at the time limit, hence one more look before
    // giving up; if it holds, the next pass of the loop returns kMet.
    if (!run_to(std::min(end, next_poll_ps(start, poll))) && !met()) return Outcome::kTimeLimit;
  }
}

// On a fixed grid from the wait's start (every every_ns, every later_every_ns from
// slow_after_ns on), so that the moments a wait looks do not depend on how far past its last
// target the board stopped (a whole block further without idle skipping).
uint64_t ScenarioRunner::next_poll_ps(uint64_t start, Poll poll) const {
  // With kScreenPoll and a wait begun at 0, now = 37 ms gives 37 / 10 + 1 = 4 steps, so 40 ms; now
  // = 263 ms is past 200 ms and gives 200 + (63 / 50 + 1) * 50 = 300 ms. The + 1 puts the result
  // after `now` even when `now` is on the grid, without which a wait would stand still.
  const uint64_t now = now_ps();
  const uint64_t slow_from = ps_after(start, Duration::ns(poll.slow_after_ns));
  const bool slow = now >= slow_from;
  const uint64_t anchor = slow ? slow_from : start;
  const Duration every = Duration::ns(slow ? poll.later_every_ns : poll.every_ns);
  const uint64_t next = ps_after(anchor, every * ((now - anchor) / every.in_ps() + 1));
  // A fast step must not jump over the start of the slow grid: with steps of 30 ms and a change at
  // 200 ms, the look after 180 ms comes at 200 ms, not 210 ms.
  return slow ? next : std::min(next, slow_from);
}

// run_to returns false both for a signal and for the time limit, so the signal is tested first to
// tell them apart.
std::string ScenarioRunner::time_limit_message() const {
  if (stopped())
    return std::string("the run was stopped by ") +
           (*options_.stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
  return "the run reached its time limit of " +
         seconds_text(Duration::ps(options_.time_limit_ps).in_ns());
}

std::string ScenarioRunner::halted_message() const {
  char when[32];
  std::snprintf(when, sizeof when, " at %.6f s", board_.seconds());
  return board_.halt_message() + when;
}

// ---------------------------------------------------------------- input

std::string ScenarioRunner::press(Input which, uint64_t for_ns, KeyAction action) {
  // A hold leaves the input set until a later release step, and neither of the two lets virtual
  // time pass. A press runs the board for `for_ns` between setting and clearing; if time runs out
  // meanwhile, the step fails with the input still set.
  InputScript& operator_hand = board_.input();
  if (action == KeyAction::kRelease) {
    operator_hand.set(which, false);
    return {};
  }
  operator_hand.set(which, true);
  if (action == KeyAction::kHold) return {};
  if (!run_for(for_ns)) return time_limit_message();
  operator_hand.set(which, false);
  return {};
}

std::string ScenarioRunner::run_step(const InputStep& s) {
  return press(s.input, s.for_ns, s.action);
}

std::string ScenarioRunner::run_step(const WaitStep& s) {
  return run_for(s.ns) ? std::string() : time_limit_message();
}

std::string ScenarioRunner::run_step(const WriteUartStep& s) {
  board_.type_console(s.text);
  return {};
}

std::string ScenarioRunner::run_step(const MicStep& s) {
  // A pattern takes precedence over `source`. The source gets its own copy of the frames, so it
  // does not depend on the scenario staying alive.
  if (!s.pattern.empty()) {
    board_.codec().set_microphone(std::make_unique<PatternSource>(s.pattern));
    return {};
  }
  try {
    board_.codec().set_microphone(open_microphone(s.source));
  } catch (const std::exception& e) {  // the file changed since the scenario was read
    return std::string("mic: ") + e.what();
  }
  return {};
}

// ---------------------------------------------------------------- screen

ScreenText ScenarioRunner::screen() {
  // The font is looked up at the first text step and kept for later ones, so scenarios without
  // such steps never need it.
  if (font_.empty()) font_ = firmware_font(board_.image());
  return ScreenText(board_.chip().lcd().render(), font_);
}

// An absent or expect check looks once, at the current moment; a wait check looks repeatedly until
// its timeout. Here an empty string from ScreenText::check means that the text is there, so the
// absent check reads it the other way round.
std::string ScenarioRunner::run_step(const TextStep& s) {
  const std::string text = quoted(s.text);
  if (s.check == TextCheck::kAbsent) {
    const ScreenText shown = screen();
    if (s.at)
      return shown.check(s.at->x, s.at->y, s.text, s.size).empty()
                 ? text + " is on the screen at " + point_text(*s.at)
                 : std::string();
    const std::vector<ScreenPoint> found = shown.find(s.text, s.size);
    return found.empty() ? std::string() : text + " is on the screen at " + point_text(found[0]);
  }
  // What is wrong with the screen: empty when the text is where the step wants it.
  auto missing = [&](const ScreenText& shown) -> std::string {
    if (s.at) return shown.check(s.at->x, s.at->y, s.text, s.size);
    return shown.find(s.text, s.size).empty() ? text + " is nowhere on the screen" : std::string();
  };
  if (s.check == TextCheck::kExpect) return missing(screen());
  // Holds what the latest look found wrong, so that a timeout or halt message can say what was on
  // the screen instead.
  std::string seen;
  const Outcome outcome = wait_until(s.timeout_ns, kScreenPoll, [&] {
    seen = missing(screen());
    return seen.empty();
  });
  switch (outcome) {
    case Outcome::kMet:
      return {};
    case Outcome::kTimeLimit:
      return time_limit_message() + " waiting for " + text;
    case Outcome::kHalted:
      return text + " did not appear before the board halted; " + seen;
    case Outcome::kTimeout:
      break;
  }
  return text + " did not appear within " + seconds_text(s.timeout_ns) + "; " + seen;
}

void ScenarioRunner::wrote(const std::filesystem::path& file) {
  if (options_.report) *options_.report << "scenario: wrote " << file.string() << "\n";
}

std::string ScenarioRunner::run_step(const ScreenshotStep& s) {
  std::error_code ec;
  // A bare file name has no directory to create.
  if (s.file.has_parent_path()) std::filesystem::create_directories(s.file.parent_path(), ec);
  if (ec) return s.file.string() + ": cannot create its directory: " + ec.message();
  try {
    save_png(board_.chip().lcd().render(), s.file.string());
  } catch (const PngError& e) {
    return e.what();
  }
  wrote(s.file);
  return {};
}

// Compares every pixel of the rendered picture. The reference is indexed with the picture's
// coordinates, so it must be at least as large.
std::string ScenarioRunner::run_step(const ScreenCheckStep& s) {
  const GreyImage picture = board_.chip().lcd().render();
  size_t differ = 0;
  std::string first;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t got = picture.at(x, y), want = s.reference.at(x, y);
      if (got == want) continue;
      // The count is tested before it is raised, so the text describes the first differing pixel,
      // going row by row from the top, while the count covers them all.
      if (differ++ == 0)
        first = "pixel " + point_text({x, y}) + " is grey level " + std::to_string(got) +
                ", expected " + std::to_string(want);
    }
  }
  if (differ == 0) return {};
  return "the screen differs from " + s.file.string() + ": " + first + " (" +
         std::to_string(differ) + " pixels differ)";
}

// ---------------------------------------------------------------- console, SEGS, LEDs

std::string ScenarioRunner::run_step(const UartStep& s) {
  // The search starts after the last text matched, so console steps match in order and do not
  // match the same output twice. On "ok\nok\n" a first step for "ok" matches at 0 and moves
  // console_seen_ to 2; a second matches at 3 and moves it to 5.
  const std::string& console = board_.console();
  size_t at = std::string::npos;
  auto found = [&] {
    at = console.find(s.text, console_seen_);
    return at != std::string::npos;
  };
  const std::string text = quoted(s.text);
  if (!s.wait) {
    if (!found()) {
      // Only the last 80 bytes of the unmatched output are quoted, to keep the message short.
      const std::string rest = console.substr(console_seen_);
      return text + " is not on the console" +
             (console_seen_ ? " after the last text matched" : std::string()) + "; it holds " +
             quoted(rest.size() > 80 ? "..." + rest.substr(rest.size() - 80) : rest);
    }
  } else {
    switch (wait_until(s.timeout_ns, kFastPoll, found)) {
      case Outcome::kMet:
        break;
      case Outcome::kTimeLimit:
        return time_limit_message() + " waiting for " + text;
      case Outcome::kHalted:
        return text + " did not appear on the console before the board halted";
      case Outcome::kTimeout:
        return text + " did not appear on the console within " + seconds_text(s.timeout_ns);
    }
  }
  // Reached only after a match, which has set `at`; a failed step leaves the position alone.
  console_seen_ = at + s.text.size();
  return {};
}

std::string ScenarioRunner::run_step(const SegsStep& s) {
  const uint8_t shown = board_.segs().value();
  if (shown == s.value) return {};
  return "SEGS shows " + hex(shown, 2) + ", expected " + hex(s.value, 2);
}

std::string ScenarioRunner::run_step(const LedStep& s) {
  auto check = [&](const std::optional<bool>& want, Led led, const char* name) {
    // An LED the step does not mention has no wanted state and passes.
    if (!want || board_.leds().lit(led) == *want) return std::string();
    return std::string("the ") + name + " LED is " + (*want ? "off" : "on") + ", expected " +
           (*want ? "on" : "off");
  };
  const std::string left = check(s.left, Led::kLeft, "left");
  return left.empty() ? check(s.right, Led::kRight, "right") : left;
}

// ---------------------------------------------------------------- halt

std::string ScenarioRunner::run_step(const HaltStep& s) {
  // Tells run() that a halt at the end of the scenario was foreseen.
  halt_checked_ = true;
  switch (wait_until(s.timeout_ns, kFastPoll, [&] { return board_.halted(); })) {
    // The condition here is the halt itself and wait_until tests it first, so a halt arrives as
    // kMet.
    case Outcome::kMet:
    case Outcome::kHalted:
      break;
    case Outcome::kTimeLimit:
      return time_limit_message() + " waiting for the board to halt";
    case Outcome::kTimeout:
      return "the board did not halt within " + seconds_text(s.timeout_ns) + "; it runs in " +
             board_.describe(runner_.last().pc);
  }
  const std::string where = board_.describe(runner_.last().pc);
  if (s.function.empty() || where == s.function) return {};
  return "the board " + halted_message() + ", expected a halt in " + s.function;
}

// ---------------------------------------------------------------- memory

uint64_t ScenarioRunner::address_of(const MemoryPlace& place) {
  // The sum is made in 64 bits so that it cannot wrap: 0xfffffffc plus 8 gives 0x100000004, which
  // the range check in read() sees as it is, instead of address 4.
  const uint32_t base = place.symbol.empty() ? place.address : board_.symbol(place.symbol);
  return uint64_t{base} + place.offset;
}

std::string ScenarioRunner::name_of(const MemoryPlace& place) const {
  if (place.symbol.empty()) return hex(place.address + place.offset, 8);
  std::string name = place.symbol;
  if (place.offset) name += '+' + std::to_string(place.offset);
  return name;
}

uint32_t ScenarioRunner::read(uint64_t address, unsigned size) {
  // RAM and ROM read directly; a device register is never read, since reading may change it.
  if (!readable_memory(address, size))
    throw StepFailure(std::to_string(size) + " bytes at " + hex(address, 8) +
                      " are not RAM or ROM; a check reads memory only");
  const auto at = static_cast<uint32_t>(address);
  if (size == 1) return board_.read8(at);
  if (size == 2) return board_.read16(at);
  return board_.read32(at);
}

// `plus` applies to a value read from memory, not to a literal. The read value is unsigned and
// widened first, so a byte 0xff with plus 1 gives 256.
int64_t ScenarioRunner::value_of(const Operand& operand) {
  if (operand.literal) return *operand.literal;
  return static_cast<int64_t>(read(address_of(operand.place), operand.size)) + operand.plus;
}

std::string ScenarioRunner::run_step(const MemoryStep& s) {
  // Comparing under the mask lets a step give a value as signed or unsigned: for one byte the mask
  // is 0xff, and both -1 and 255 match a stored 0xff.
  const uint64_t mask = s.size == 4 ? 0xffffffffULL : (uint64_t{1} << (8 * s.size)) - 1;
  const int64_t want = value_of(s.value);
  const uint64_t base = address_of(s.place);
  int64_t first = 0, last = 0;
  // A step with `from` must have `to` as well, since it is read without a test.
  if (s.from) {
    first = value_of(*s.from);
    last = value_of(*s.to);
    if (first > last) std::swap(first, last);
    // Limits the range before the loop starts: 0 to 9 of 4-byte elements is 40 bytes. Where the
    // elements lie is left to read(), which checks each address.
    if (first < 0 || (last - first + 1) * s.size > kRamSize)
      return "elements " + std::to_string(first) + " to " + std::to_string(last) + " of " +
             name_of(s.place) + " are not an array in memory";
  }
  // Without a range both ends are 0, so the loop reads just the value at `place`.
  for (int64_t i = first; i <= last; ++i) {
    const uint64_t address = base + static_cast<uint64_t>(i * s.size);
    const uint32_t got = read(address, s.size);
    if ((got & mask) == (static_cast<uint64_t>(want) & mask)) continue;
    const int digits = 2 * static_cast<int>(s.size);
    std::string what =
        name_of(s.place) + " (" + std::to_string(s.size) + " bytes at " + hex(address, 8) + ")";
    if (s.from) what = "element " + std::to_string(i) + " of " + what;
    // A stored byte 0xfe is shown as -2 when -1 was expected, but as 254 when 255 was.
    const int64_t shown = want < 0 ? as_signed(got, s.size) : int64_t{got};  // as `want` is
    return what + " holds " + std::to_string(shown) + " (" + hex(got, digits) + "), expected " +
           std::to_string(want) + " (" + hex(static_cast<uint64_t>(want) & mask, digits) + ")";
  }
  return {};
}

// ---------------------------------------------------------------- sound

std::string ScenarioRunner::run_step(const SpeakerStep& s) {
  // A capture still running is closed first, for a start as well as a stop, so a second start
  // finishes the first file and announces it.
  complete_capture();
  if (!s.start) return {};
  try {
    capture_.start(s.file);
  } catch (const AudioFileError& e) {
    return e.what();
  }
  // Set only once the capture has started, for complete_capture to announce when it ends.
  capture_file_ = s.file;
  return {};
}

// ---------------------------------------------------------------- waveforms

std::string ScenarioRunner::run_step(const VcdStep& s) {
  // At most one dump runs at a time; starting another ends the one before.
  stop_vcd();
  if (!s.start) return {};
  std::error_code ec;
  if (s.file.has_parent_path()) std::filesystem::create_directories(s.file.parent_path(), ec);
  if (ec) return s.file.string() + ": cannot create its directory: " + ec.message();
  try {
    vcd_ = std::make_unique<WaveDump>(board_, s.file.string(), wave::select_signals(s.signals),
                                      kDefaultVcdLimit);
  } catch (const HostFileError& e) {
    return e.what();
  }
  return {};
}

void ScenarioRunner::stop_vcd() {
  if (!vcd_) return;
  // Taking the dump out of vcd_ first leaves the member empty even if stop() throws, so a later
  // call does not stop the same dump again.
  const std::unique_ptr<WaveDump> dump = std::move(vcd_);
  try {
    const std::string note = dump->stop();
    if (!note.empty() && options_.report) *options_.report << "s3cev40: vcd: " << note << "\n";
  } catch (const HostFileError& e) {
    if (write_problem_.empty()) write_problem_ = e.what();
    return;
  }
  wrote(dump->path());
}

// Without `from`, expected.from stays unset and compare_sound works back from `to` in the given
// order. The callback fetches one array element at a time, and a StepFailure it throws passes
// through to execute().
std::string ScenarioRunner::run_step(const SoundStep& s) {
  if (s.silence) return check_silence(capture_.frames());
  ExpectedSound expected{{}, value_of(s.to), s.repeat, s.order};
  if (s.from) expected.from = value_of(*s.from);
  const uint64_t base = address_of(s.place);
  return compare_sound(
      capture_.frames(), expected,
      [&](int64_t index) {
        // The index is checked before it is scaled, so a negative or huge one is reported by
        // number rather than as a strange address. Index 3 reads the two bytes at base + 6.
        if (index < 0 || static_cast<uint64_t>(index) > kRamSize)
          throw StepFailure("sample " + std::to_string(index) + " of " + name_of(s.place) +
                            " is outside memory");
        return static_cast<int16_t>(read(base + 2 * static_cast<uint64_t>(index), 2));
      },
      name_of(s.place));
}

// ---------------------------------------------------------------- summary

std::string summary(const Scenario& scenario, const ScenarioResult& result, double seconds) {
  // A failure reads like "name:12: step 4 (wait-text) failed at 1.250000 s: ...", beginning with
  // the file and line in the form compilers use.
  char when[32];
  std::snprintf(when, sizeof when, "%.6f s", seconds);
  if (result.passed)
    return scenario.name + ": all " + std::to_string(scenario.steps.size()) + " steps passed at " +
           when;
  const std::string where = scenario.name + ":" + std::to_string(result.line) + ": ";
  if (result.step == 0) return where + "after the last step: " + result.message;
  return where + "step " + std::to_string(result.step) + " (" + result.kind + ") failed at " +
         when + ": " + result.message;
}

}  // namespace s3cev40
