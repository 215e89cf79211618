#pragma once
// A scenario: a YAML list of steps that drive the board (keys, buttons, microphone, serial
// input) and check what it shows (screen text, pictures, console, SEGS, LEDs, memory, sound),
// run in virtual time by ScenarioRunner.
//
// Reading a file checks everything that can be checked before the run: the syntax of every
// step and value, the input files (microphone sounds, reference pictures) and, with
// check_against_image, the symbols the steps name. Any problem is a ScenarioError whose
// message is one line naming the file and the step's line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "sim/audio.h"
#include "sim/grey_image.h"
#include "devices/input.h"
#include "io/elf.h"
#include "io/screen_text.h"

namespace s3cev40 {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint64_t kStepPressNs = 150'000'000;
inline constexpr uint64_t kStepTimeoutNs = 5'000'000'000;
inline constexpr uint64_t kStepHaltTimeoutNs = 2'000'000'000;

// A place in memory: a symbol of the image or an absolute address, plus an offset in bytes.
struct MemoryPlace {
  std::string symbol;  // empty: `address` is absolute
  uint32_t address = 0;
  uint32_t offset = 0;
};

// A number a step uses: written in the file, or read from memory when the step runs
// (`size` bytes, unsigned, at `place`, plus `plus`).
struct Operand {
  std::optional<int64_t> literal;
  MemoryPlace place;
  unsigned size = 4;
  int64_t plus = 0;
};

enum class KeyAction { kPress, kHold, kRelease };

// press, hold and release of a keypad key, and button: {press|hold|release: left|right}.
struct InputStep {
  KeyAction action;
  Input input;
  uint64_t for_ns = kStepPressNs;
};

struct WaitStep {
  uint64_t ns;
};

enum class TextCheck { kWait, kExpect, kAbsent };

struct TextStep {
  TextCheck check;
  std::string text;
  std::optional<ScreenPoint> at;  // none: anywhere on the screen
  TextSize size = TextSize::kNormal;
  uint64_t timeout_ns = kStepTimeoutNs;  // kWait only
};

struct UartStep {
  bool wait;  // wait-uart; otherwise expect-uart
  std::string text;
  uint64_t timeout_ns = kStepTimeoutNs;
};

struct WriteUartStep {
  std::string text;
};

struct SegsStep {
  uint8_t value;
};

struct LedStep {
  std::optional<bool> left, right;  // lit
};

struct MicStep {
  std::string source;                // "silence", "tone:HZ" or a resolved file path
  std::vector<StereoFrame> pattern;  // used instead when not empty: frames played in a loop
};

struct SpeakerStep {
  bool start;
  std::filesystem::path file;  // empty: the sound is only kept for expect-speaker
};

// Starts a waveform dump of `signals` (all when empty) into `file`, or stops the one running.
struct VcdStep {
  bool start;
  std::filesystem::path file;
  std::vector<std::string> signals;
};

struct ScreenshotStep {
  std::filesystem::path file;
};

struct ScreenCheckStep {
  std::filesystem::path file;
  GreyImage reference;
};

struct HaltStep {
  std::string function;  // empty: any place
  uint64_t timeout_ns = kStepHaltTimeoutNs;
};

// One value at `place`, or the elements from..to (inclusive, either order) of an array of
// `size`-byte elements that starts there.
struct MemoryStep {
  MemoryPlace place;
  unsigned size = 4;
  std::optional<Operand> from, to;
  Operand value;
};

// The sound the speaker played since `speaker: start`, silence before and after left out:
// nothing at all, or the 16-bit samples from..to (inclusive) of the array at `place`, each
// sent `repeat` times as a frame with the sample in both channels. Without `from`, the run
// ends at `to` and is as long as the sound, going in `order` (+1 up, -1 down). (See
// compare_sound in sound_capture.h.)
struct SoundStep {
  bool silence = false;
  MemoryPlace place;
  std::optional<Operand> from;
  Operand to;
  int repeat = 1;
  int order = 0;  // 0: from `from` towards `to`
};

using StepAction = std::variant<InputStep, WaitStep, TextStep, UartStep, WriteUartStep, SegsStep,
                                LedStep, MicStep, SpeakerStep, ScreenshotStep, ScreenCheckStep,
                                HaltStep, MemoryStep, SoundStep, VcdStep>;

struct Step {
  int number;        // 1-based position in the file
  int line;          // 1-based line of the step in the file
  std::string kind;  // the step's name as written: "press", "wait-text", ...
  StepAction action;
};

struct Scenario {
  std::string name;  // the file as given, for messages
  std::vector<Step> steps;
};

// Reads and checks a scenario file; paths in it are relative to its directory.
Scenario load_scenario(const std::string& path);
// Parses scenario text; `name` names it in messages and `dir` resolves its paths.
Scenario parse_scenario(const std::string& text, const std::string& name,
                        const std::filesystem::path& dir);
// Checks what needs the image the scenario will run: the symbols its steps name, the font
// table the text steps read with, and that every place a step reads lies in RAM or ROM (a
// check never reads a device register, whose reading may change it).
void check_against_image(const Scenario& scenario, const ElfImage& image);

// Tries every place a step writes (a screenshot, a speaker's file) as the write will, with a
// temporary created and removed beside it, so that one that cannot be written is refused
// before the run rather than when its step comes; throws ScenarioError naming the step.
void check_outputs(const Scenario& scenario);

// Whether the `size` bytes from `address` lie within RAM or within ROM.
bool readable_memory(uint64_t address, uint64_t size);

}  // namespace s3cev40
