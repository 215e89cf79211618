/*
 * Reads a scenario, a YAML list of steps, into typed Step values and refuses mistakes before
 * anything runs. Parser finds a step's name in builders() and calls the method listed there, which
 * checks the value with the shared value helpers and returns a StepAction. Problems surface as a
 * ScenarioError that starts with the scenario's name and, for a step, its line. load_scenario()
 * reads a file and hands its text to parse_scenario(). check_outputs() and check_against_image()
 * then take the finished Scenario and test it against the host's file system and against the
 * program's symbols and memory.
 */
#include "front/scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>

#include "sim/memory_map.h"
#include "sim/wave_trace.h"
#include "io/duration.h"
#include "io/host_file.h"
#include "io/microphone.h"
#include "io/png.h"
#include "soc/lcd_controller.h"

namespace s3cev40 {

namespace {

// Takes an optional sign, then decimal digits or 0x and hexadecimal ones: "-0x10" gives -16, and
// "012" is decimal 12. A lone sign or a bare "0x" gives nullopt.
std::optional<int64_t> parse_integer(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (digits.starts_with('-') || digits.starts_with('+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // from_chars stops at the first character that is no digit, so the end must be compared too;
  // otherwise "12ms" would pass as 12. Overflow shows up in `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The limit is 2^33, which also makes the casts and the negation below free of overflow.
  // Narrower limits are up to integer().
  if (magnitude > (uint64_t{1} << 32) * 2) return std::nullopt;  // far beyond any use here
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// Turns one YAML step after another into Steps, refusing anything it does not understand.
class Parser {
 public:
  Parser(std::string name, std::filesystem::path dir)
      : name_(std::move(name)), dir_(std::move(dir)) {}

  Scenario parse(const std::string& text);

 private:
  using Build = StepAction (Parser::*)(const YAML::Node& value, const YAML::Node& step);

  // The node's line; a node made for a missing value has none, and takes the step's.
  int line_of(const YAML::Node& node) const {
    // yaml-cpp counts lines from 0 and gives -1 where a node has no place in the text, hence the +
    // 1 and the fallback.
    const int line = node.Mark().line;
    return line >= 0 ? line + 1 : step_line_;
  }
  [[noreturn]] void fail(const YAML::Node& node, const std::string& problem) const {
    fail_at(line_of(node), problem);
  }
  [[noreturn]] void fail_at(int line, const std::string& problem) const {
    // The message has the form "demo.yaml:7: problem", with lines counted from 1.
    throw ScenarioError(name_ + ":" + std::to_string(line) + ": " + problem);
  }

  Step step(const YAML::Node& node, int number);

  // --- Values.
  std::string scalar(const YAML::Node& node, const std::string& what) const;
  uint64_t duration(const YAML::Node& node, const std::string& what) const;
  int64_t integer(const YAML::Node& node, const std::string& what, int64_t min, int64_t max) const;
  Input keypad_input(const YAML::Node& node) const;
  bool on_off(const YAML::Node& node, const std::string& what) const;
  TextSize text_size(const YAML::Node& node) const;
  std::filesystem::path path(const YAML::Node& node, const std::string& what) const;
  // A file the step writes.
  std::filesystem::path output(const YAML::Node& node, const std::string& what) const;
  // Refuses keys of `map` not in `allowed`; `map` must be a mapping.
  void only(const YAML::Node& map, const std::string& what,
            std::initializer_list<const char*> allowed) const;
  const YAML::Node require(const YAML::Node& map, const char* field, const std::string& what) const;
  MemoryPlace place(const YAML::Node& map, const std::string& what) const;
  Operand operand(const YAML::Node& node, const std::string& what) const;
  StereoFrame frame(const YAML::Node& node) const;

  // --- Steps: `value` is the step key's value, `step` the whole step mapping.
  StepAction key(KeyAction action, const YAML::Node& value, const YAML::Node& step);
  StepAction press(const YAML::Node& v, const YAML::Node& s) {
    return key(KeyAction::kPress, v, s);
  }
  StepAction hold(const YAML::Node& v, const YAML::Node& s) { return key(KeyAction::kHold, v, s); }
  StepAction release(const YAML::Node& v, const YAML::Node& s) {
    return key(KeyAction::kRelease, v, s);
  }
  StepAction button(const YAML::Node& value, const YAML::Node& step);
  StepAction wait(const YAML::Node& value, const YAML::Node& step);
  StepAction text(TextCheck check, const YAML::Node& value, const std::string& what);
  StepAction wait_text(const YAML::Node& v, const YAML::Node&) {
    return text(TextCheck::kWait, v, "wait-text");
  }
  StepAction expect_text(const YAML::Node& v, const YAML::Node&) {
    return text(TextCheck::kExpect, v, "expect-text");
  }
  StepAction expect_no_text(const YAML::Node& v, const YAML::Node&) {
    return text(TextCheck::kAbsent, v, "expect-no-text");
  }
  StepAction uart(bool wait, const YAML::Node& value, const std::string& what);
  StepAction wait_uart(const YAML::Node& v, const YAML::Node&) {
    return uart(true, v, "wait-uart");
  }
  StepAction expect_uart(const YAML::Node& v, const YAML::Node&) {
    return uart(false, v, "expect-uart");
  }
  StepAction write_uart(const YAML::Node& value, const YAML::Node& step);
  StepAction expect_segs(const YAML::Node& value, const YAML::Node& step);
  StepAction expect_led(const YAML::Node& value, const YAML::Node& step);
  StepAction mic(const YAML::Node& value, const YAML::Node& step);
  StepAction speaker(const YAML::Node& value, const YAML::Node& step);
  StepAction vcd(const YAML::Node& value, const YAML::Node& step);
  StepAction screenshot(const YAML::Node& value, const YAML::Node& step);
  StepAction expect_screenshot(const YAML::Node& value, const YAML::Node& step);
  StepAction expect_halted(const YAML::Node& value, const YAML::Node& step);
  StepAction expect_memory(const YAML::Node& value, const YAML::Node& step);
  StepAction expect_speaker(const YAML::Node& value, const YAML::Node& step);

  static const std::map<std::string, Build>& builders();

  std::string name_;
  // Relative file names in steps are resolved against this directory by path().
  std::filesystem::path dir_;
  int step_line_ = 1;  // line of the step being read
};

const std::map<std::string, Parser::Build>& Parser::builders() {
  // Built once, on first use. A step name missing from this table is refused as unknown, so a new
  // kind of step needs an entry here as well as its method.
  static const std::map<std::string, Build> table = {
      {"press", &Parser::press},
      {"hold", &Parser::hold},
      {"release", &Parser::release},
      {"button", &Parser::button},
      {"wait", &Parser::wait},
      {"wait-text", &Parser::wait_text},
      {"expect-text", &Parser::expect_text},
      {"expect-no-text", &Parser::expect_no_text},
      {"wait-uart", &Parser::wait_uart},
      {"expect-uart", &Parser::expect_uart},
      {"write-uart", &Parser::write_uart},
      {"expect-segs", &Parser::expect_segs},
      {"expect-led", &Parser::expect_led},
      {"mic", &Parser::mic},
      {"speaker", &Parser::speaker},
      {"vcd", &Parser::vcd},
      {"screenshot", &Parser::screenshot},
      {"expect-screenshot", &Parser::expect_screenshot},
      {"expect-halted", &Parser::expect_halted},
      {"expect-memory", &Parser::expect_memory},
      {"expect-speaker", &Parser::expect_speaker},
  };
  return table;
}

Scenario Parser::parse(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    fail_at(std::max(e.mark.line, 0) + 1, "not valid YAML: " + e.msg);
  }
  Scenario scenario{name_, {}};
  // Empty text, or text of comments alone, is a valid scenario without steps.
  if (!root || root.IsNull()) return scenario;
  if (!root.IsSequence()) fail(root, "a scenario is a list of steps (each line starting with -)");
  int number = 0;
  for (const YAML::Node& node : root) scenario.steps.push_back(step(node, ++number));
  return scenario;
}

Step Parser::step(const YAML::Node& node, int number) {
  // Set before anything else, because line_of() falls back on it for nodes that have no line of
  // their own.
  step_line_ = line_of(node);
  // A step name alone is that step without a value ("- expect-halted").
  if (node.IsScalar() && builders().contains(node.Scalar()))
    return Step{number, line_of(node), node.Scalar(),
                (this->*builders().at(node.Scalar()))(YAML::Node(), node)};
  if (!node.IsMap() || node.size() == 0)
    fail(node, "step " + std::to_string(number) + " is not a step such as 'press: 1'");
  std::string kind;
  YAML::Node value;
  // Looks for the one key that names the step. Given {press: 1, for: 2s}, `kind` becomes "press"
  // and `value` the node 1, while "for" is left for key() to read from the whole step.
  for (const auto& entry : node) {
    const std::string name = entry.first.Scalar();
    if (name == "for") continue;  // a modifier of press, checked there
    if (!builders().contains(name)) fail(entry.first, "unknown step '" + name + "'");
    if (!kind.empty())
      fail(entry.first, "one step per list item: '" + kind + "' and '" + name + "' together");
    kind = name;
    value = entry.second;
  }
  if (kind.empty()) fail(node, "'for' without a press step");
  // Without this check a 'for' beside another step, as in {wait: 1s, for: 2s}, would be ignored in
  // silence.
  if (node["for"] && kind != "press") fail(node["for"], "'for' belongs to press, not " + kind);
  return Step{number, line_of(node), kind, (this->*builders().at(kind))(value, node)};
}

// ---------------------------------------------------------------- values

std::string Parser::scalar(const YAML::Node& node, const std::string& what) const {
  // A key with nothing after it ("- press:") has a null value, which is not a scalar, and is
  // refused here. A quoted empty string does pass, so callers that need content test for it
  // themselves.
  if (!node || !node.IsScalar()) fail(node, what + " needs a single value");
  return node.Scalar();
}

uint64_t Parser::duration(const YAML::Node& node, const std::string& what) const {
  const std::string text = scalar(node, what);
  const auto ns = parse_duration_ns(text);
  if (!ns) fail(node, what + ": '" + text + "' is not a duration (150ms, 2s, 1.5s, 2min)");
  return *ns;
}

// Both bounds are included. Form is checked before range, so "abc" and "70000" get different
// messages. Callers choose bounds that fit the type they cast the result to.
int64_t Parser::integer(const YAML::Node& node, const std::string& what, int64_t min,
                        int64_t max) const {
  const std::string text = scalar(node, what);
  const auto value = parse_integer(text);
  if (!value) fail(node, what + ": '" + text + "' is not a whole number (12, -3, 0x75)");
  if (*value < min || *value > max)
    fail(node, what + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                   std::to_string(max) + ")");
  return *value;
}

Input Parser::keypad_input(const YAML::Node& node) const {
  const std::string text = scalar(node, "a key");
  if (text.size() == 1) {
    // Either case is accepted: "B" becomes 'b' and then key 11. The size test above refuses "10",
    // so the keys above 9 can be given by letter only.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (c >= '0' && c <= '9') return keypad_key(c - '0');
    if (c >= 'a' && c <= 'f') return keypad_key(c - 'a' + 10);
  }
  fail(node, "'" + text + "' is not a key (0 to 9, a to f)");
}

// Compares the text exactly: "true", "yes" or "On" is refused, though YAML readers may take them
// as booleans.
bool Parser::on_off(const YAML::Node& node, const std::string& what) const {
  const std::string text = scalar(node, what);
  if (text == "on") return true;
  if (text == "off") return false;
  fail(node, what + ": '" + text + "' is neither on nor off");
}

TextSize Parser::text_size(const YAML::Node& node) const {
  const std::string text = scalar(node, "size");
  // The text is compared, not its number, so "0x2" is refused.
  if (text == "1") return TextSize::kNormal;
  if (text == "2") return TextSize::kDouble;
  fail(node, "size: '" + text + "' is neither 1 (normal) nor 2 (double)");
}

std::filesystem::path Parser::path(const YAML::Node& node, const std::string& what) const {
  const std::string text = scalar(node, what);
  if (text.empty()) fail(node, what + " needs a file name");
  // An absolute name replaces dir_, a relative one is appended to it: "../ref.png" in "runs/a"
  // becomes "runs/ref.png". The normalising works on the text alone and does not look at the disk.
  return (dir_ / text).lexically_normal();
}

void Parser::only(const YAML::Node& map, const std::string& what,
                  std::initializer_list<const char*> allowed) const {
  // The list is made first because both messages below show it.
  std::string list;
  for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
  if (!map.IsMap()) fail(map, what + " needs a mapping of its fields (" + list + ")");
  // Callers run this before they read fields, so a misspelt one such as "timout" is reported
  // instead of leaving a default in force unnoticed.
  for (const auto& entry : map) {
    const std::string name = entry.first.Scalar();
    bool known = false;
    for (const char* a : allowed) known = known || name == a;
    if (!known) fail(entry.first, what + ": unknown field '" + name + "' (fields: " + list + ")");
  }
}

const YAML::Node Parser::require(const YAML::Node& map, const char* field,
                                 const std::string& what) const {
  const YAML::Node node = map[field];
  // Reported at the mapping, since a missing field has no line. A field that is present with a
  // null value passes here and is left to the helper that reads it.
  if (!node) fail(map, what + " needs '" + field + "'");
  return node;
}

MemoryPlace Parser::place(const YAML::Node& map, const std::string& what) const {
  MemoryPlace p;
  const YAML::Node symbol = map["symbol"], address = map["address"];
  // One of the two must be given, and `symbol` left empty marks a place given by address; the
  // checks against the image rely on that.
  if (symbol && address) fail(map, what + ": either symbol or address, not both");
  if (symbol)
    p.symbol = scalar(symbol, what + " symbol");
  else if (address)
    p.address = static_cast<uint32_t>(integer(address, what + " address", 0, 0xffffffffLL));
  else
    fail(map, what + " needs 'symbol' or 'address'");
  if (map["offset"])
    p.offset = static_cast<uint32_t>(integer(map["offset"], what + " offset", 0, 0xffffffffLL));
  // Added in 64 bits, as a 32-bit sum would wrap: 0xfffffff0 + 0x20 is 0x100000010 and is refused.
  // A symbol's address is known only with the image, so that case waits for check_against_image().
  if (!symbol && uint64_t{p.address} + p.offset > 0xffffffffULL)
    fail(map, what + ": address + offset passes the end of the address space");
  return p;
}

// A plain number becomes a literal, and a mapping becomes a value to be read from memory. Whether
// `literal` is set is how later code tells the two apart.
Operand Parser::operand(const YAML::Node& node, const std::string& what) const {
  Operand o;
  if (node.IsScalar()) {
    o.literal = integer(node, what, -0xffffffffLL, 0xffffffffLL);
    return o;
  }
  only(node, what, {"symbol", "address", "offset", "size", "plus"});
  o.place = place(node, what);
  if (node["size"]) o.size = static_cast<unsigned>(integer(node["size"], what + " size", 1, 4));
  // The range 1 to 4 lets 3 through, so it is refused separately.
  if (o.size == 3) fail(node["size"], what + " size: 3 is not 1, 2 or 4");
  if (node["plus"]) o.plus = integer(node["plus"], what + " plus", -0xffffffffLL, 0xffffffffLL);
  return o;
}

StereoFrame Parser::frame(const YAML::Node& node) const {
  auto sample = [&](const YAML::Node& n) {
    return static_cast<int16_t>(integer(n, "mic frame", -32768, 32767));
  };
  // One number serves both channels: 100 gives {100, 100}, while [100, -100] sets left and right
  // apart.
  if (node.IsScalar()) {
    const int16_t v = sample(node);
    return {v, v};
  }
  if (!node.IsSequence() || node.size() != 2)
    fail(node, "mic frame: a sample for both channels, or [left, right]");
  return {sample(node[0]), sample(node[1])};
}

// ---------------------------------------------------------------- steps

StepAction Parser::key(KeyAction action, const YAML::Node& value, const YAML::Node& step) {
  InputStep s{action, keypad_input(value)};
  // No check of the action is needed: step() has already refused 'for' beside anything but press.
  if (const YAML::Node f = step["for"]) s.for_ns = duration(f, "for");
  return s;
}

// Takes a mapping such as {press: left, for: 1s}, with the action as the field and the side as its
// value. SessionRecorder writes its button steps in this form, with hold and release.
StepAction Parser::button(const YAML::Node& value, const YAML::Node&) {
  only(value, "button", {"press", "hold", "release", "for"});
  InputStep s{};
  int actions = 0;
  for (auto [name, action] :
       {std::pair{"press", KeyAction::kPress}, std::pair{"hold", KeyAction::kHold},
        std::pair{"release", KeyAction::kRelease}}) {
    const YAML::Node which = value[name];
    if (!which) continue;
    ++actions;
    s.action = action;
    const std::string side = scalar(which, std::string("button ") + name);
    if (side == "left")
      s.input = Input::kLeftButton;
    else if (side == "right")
      s.input = Input::kRightButton;
    else
      fail(which, "button: '" + side + "' is neither left nor right");
  }
  // The loop above tries all three names and counts those present, so both {for: 1s} with 0 and
  // {press: left, hold: right} with 2 are refused here.
  if (actions != 1) fail(value, "button needs one of press, hold or release");
  // This 'for' stands inside the button's own mapping, where the check in step() does not see it,
  // so the rule that it belongs to press is applied again.
  if (const YAML::Node f = value["for"]) {
    if (s.action != KeyAction::kPress) fail(f, "button: 'for' belongs to press");
    s.for_ns = duration(f, "for");
  }
  return s;
}

StepAction Parser::wait(const YAML::Node& value, const YAML::Node&) {
  return WaitStep{duration(value, "wait")};
}

// Shared by the three text steps, which differ in `check`. A plain value is the text alone and
// leaves position, size and timeout at their defaults; a mapping can set them.
StepAction Parser::text(TextCheck check, const YAML::Node& value, const std::string& what) {
  TextStep s;
  s.check = check;
  if (value.IsScalar()) {
    s.text = value.Scalar();
  } else {
    // Only the waiting form has a timeout; on the other two the field is refused as unknown.
    if (check == TextCheck::kWait)
      only(value, what, {"text", "x", "y", "size", "timeout"});
    else
      only(value, what, {"text", "x", "y", "size"});
    s.text = scalar(require(value, "text", what), what + " text");
    const YAML::Node x = value["x"], y = value["y"];
    // The ! turns each node into a bool, so this is true when just one of the two is given.
    if (!x != !y) fail(value, what + ": give both x and y, or neither");
    if (x) {
      // The last column and row are kPanelWidth - 1 and kPanelHeight - 1, so the point lies on the
      // panel.
      s.at = ScreenPoint{static_cast<int>(integer(x, "x", 0, kPanelWidth - 1)),
                         static_cast<int>(integer(y, "y", 0, kPanelHeight - 1))};
    }
    if (value["size"]) s.size = text_size(value["size"]);
    if (value["timeout"]) s.timeout_ns = duration(value["timeout"], "timeout");
  }
  // Covers both forms, the plain value and the mapping.
  if (s.text.empty()) fail(value, what + " needs a text that is not empty");
  return s;
}

// Shared by wait-uart and expect-uart, with `wait` telling them apart. As with the text steps, a
// timeout is accepted only when waiting, so the timeout line below has no effect for expect-uart.
StepAction Parser::uart(bool wait, const YAML::Node& value, const std::string& what) {
  UartStep s{wait, {}};
  if (value.IsScalar()) {
    s.text = value.Scalar();
  } else {
    if (wait)
      only(value, what, {"text", "timeout"});
    else
      only(value, what, {"text"});
    s.text = scalar(require(value, "text", what), what + " text");
    if (value["timeout"]) s.timeout_ns = duration(value["timeout"], "timeout");
  }
  if (s.text.empty()) fail(value, what + " needs a text that is not empty");
  return s;
}

// SessionRecorder writes console lines as steps of this kind.
StepAction Parser::write_uart(const YAML::Node& value, const YAML::Node&) {
  return WriteUartStep{scalar(value, "write-uart")};
}

StepAction Parser::expect_segs(const YAML::Node& value, const YAML::Node&) {
  // The range is that of one byte, so the cast loses nothing: 0x75 is stored as 117.
  return SegsStep{static_cast<uint8_t>(integer(value, "expect-segs", 0, 0xff))};
}

StepAction Parser::expect_led(const YAML::Node& value, const YAML::Node&) {
  only(value, "expect-led", {"left", "right"});
  LedStep s;
  // A side that is not named stays unset, which differs from "off".
  if (value["left"]) s.left = on_off(value["left"], "left");
  if (value["right"]) s.right = on_off(value["right"], "right");
  if (!s.left && !s.right) fail(value, "expect-led needs left or right");
  return s;
}

// Has two forms: {frames: [...]} lists the samples in the scenario itself, and a plain value names
// a source. A MicStep from the first has a pattern, one from the second a source.
StepAction Parser::mic(const YAML::Node& value, const YAML::Node&) {
  if (value.IsMap()) {
    only(value, "mic", {"frames"});
    const YAML::Node frames = require(value, "frames", "mic");
    if (!frames.IsSequence() || frames.size() == 0)
      fail(frames, "mic frames: a list of frames, each a sample or [left, right]");
    MicStep s;
    for (const YAML::Node& f : frames) s.pattern.push_back(frame(f));
    return s;
  }
  const std::string text = scalar(value, "mic");
  std::string source = text;
  // "silence" and texts starting with "tone:" go on unchanged. Anything else is a file name and is
  // resolved like the other paths of the scenario.
  if (text != "silence" && !text.starts_with("tone:")) source = path(value, "mic").string();
  try {
    // The opened source is dropped at once; the step keeps only its name. A failure is thus
    // reported at the step's line before the run begins.
    open_microphone(source);  // refuses a missing or unreadable file, or a bad tone, now
  } catch (const std::exception& e) {
    fail(value, std::string("mic: ") + e.what());
  }
  return MicStep{source, {}};
}

std::filesystem::path Parser::output(const YAML::Node& node, const std::string& what) const {
  const std::filesystem::path file = path(node, what);
  // A file that is already there must be one that may be replaced; a missing directory is
  // created when the step runs. Whether the place takes a new file is tried by check_outputs,
  // which creates a file there: reading a scenario writes nothing.
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is examined. The error code overload reports a failed lookup through the returned type
  // instead of throwing.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found)
    if (const std::string problem = output_kind_problem(file.string()); !problem.empty())
      fail(node, what + ": " + file.string() + ": " + problem);
  return file;
}

StepAction Parser::speaker(const YAML::Node& value, const YAML::Node&) {
  if (value.IsScalar()) {
    // "start" without a file leaves the path empty, and check_outputs() passes over such a step.
    if (value.Scalar() == "start") return SpeakerStep{true, {}};
    if (value.Scalar() == "stop") return SpeakerStep{false, {}};
    fail(value, "speaker: '" + value.Scalar() + "' is not start, stop or {start: FILE}");
  }
  // Tested here as well as in only(), so that a list or an empty value gets a message naming all
  // the forms the step accepts.
  if (!value.IsMap()) fail(value, "speaker needs start, stop or {start: FILE}");
  only(value, "speaker", {"start"});
  return SpeakerStep{true, output(require(value, "start", "speaker"), "speaker start")};
}

StepAction Parser::vcd(const YAML::Node& value, const YAML::Node&) {
  if (value.IsScalar()) {
    if (value.Scalar() == "stop") return VcdStep{false, {}, {}};
    fail(value, "vcd: '" + value.Scalar() + "' is not stop or {start: FILE, signals: [...]}");
  }
  if (!value.IsMap()) fail(value, "vcd needs stop or {start: FILE, signals: [...]}");
  only(value, "vcd", {"start", "signals"});
  VcdStep step{true, output(require(value, "start", "vcd"), "vcd start"), {}};
  // The signals are optional; without them the list stays empty.
  if (const YAML::Node signals = value["signals"]) {
    if (!signals.IsSequence()) fail(signals, "vcd signals: a list of signal or group names");
    for (const YAML::Node& name : signals) step.signals.push_back(scalar(name, "vcd signals"));
    try {
      // Called for its exception only: a list it refuses is reported at the line of the list while
      // the scenario is being read.
      wave::select_signals(step.signals);
    } catch (const std::invalid_argument& e) {
      fail(signals, std::string("vcd signals: ") + e.what());
    }
  }
  return step;
}

StepAction Parser::screenshot(const YAML::Node& value, const YAML::Node&) {
  return ScreenshotStep{output(value, "screenshot")};
}

StepAction Parser::expect_screenshot(const YAML::Node& value, const YAML::Node&) {
  ScreenCheckStep s{path(value, "expect-screenshot"), {}};
  try {
    // The reference picture is loaded while parsing and kept in the step, so a missing or broken
    // file is found before the run.
    s.reference = load_png(s.file.string(), kPanelWidth, kPanelHeight);
  } catch (const PngError& e) {
    fail(value, std::string("expect-screenshot: ") + e.what());
  }
  // A reference of any other size is refused, with both sizes in the message.
  if (s.reference.width != kPanelWidth || s.reference.height != kPanelHeight)
    fail(value, "expect-screenshot: " + s.file.string() + " is " +
                    std::to_string(s.reference.width) + " x " + std::to_string(s.reference.height) +
                    ", the screen " + std::to_string(kPanelWidth) + " x " +
                    std::to_string(kPanelHeight));
  return s;
}

// Accepts a function name, a mapping or nothing at all. With nothing, as in a bare "-
// expect-halted", `function` stays empty and check_against_image() looks up no name.
StepAction Parser::expect_halted(const YAML::Node& value, const YAML::Node&) {
  HaltStep s;
  if (value.IsScalar()) {
    s.function = value.Scalar();
  } else if (value.IsMap()) {
    only(value, "expect-halted", {"in", "timeout"});
    if (value["in"]) s.function = scalar(value["in"], "in");
    if (value["timeout"]) s.timeout_ns = duration(value["timeout"], "timeout");
  } else if (!value.IsNull()) {
    fail(value, "expect-halted needs {in: FUNCTION} or nothing");
  }
  return s;
}

StepAction Parser::expect_memory(const YAML::Node& value, const YAML::Node&) {
  const std::string what = "expect-memory";
  only(value, what, {"symbol", "address", "offset", "size", "from", "to", "value"});
  MemoryStep s;
  s.place = place(value, what);
  if (value["size"]) s.size = static_cast<unsigned>(integer(value["size"], "size", 1, 4));
  if (s.size == 3) fail(value["size"], "size: 3 is not 1, 2 or 4");
  if (value["from"]) s.from = operand(value["from"], "from");
  if (value["to"]) s.to = operand(value["to"], "to");
  // A range needs both ends. With neither, the step concerns the single element at `place`.
  if (s.from.has_value() != s.to.has_value()) fail(value, what + ": give both from and to");
  s.value = operand(require(value, "value", what), "value");
  if (s.value.literal) {
    // Signed and unsigned readings are both allowed. For 1 byte, bits is 8 and the limits are -128
    // to 255, so -129 and 256 are refused; for 2 bytes they are -32768 to 65535. A value read from
    // memory is not known yet and is not tested.
    const int64_t bits = 8 * s.size, v = *s.value.literal;
    if (v < -(int64_t{1} << (bits - 1)) || v >= (int64_t{1} << bits))
      fail(value["value"], "value: " + std::to_string(v) + " does not fit in " +
                               std::to_string(s.size) + " byte(s)");
  }
  return s;
}

StepAction Parser::expect_speaker(const YAML::Node& value, const YAML::Node&) {
  const std::string what = "expect-speaker";
  SoundStep s;
  if (value.IsScalar()) {
    if (value.Scalar() != "silence")
      fail(value, what + ": '" + value.Scalar() + "' is not silence or a mapping");
    // Silence needs no place in memory, so the step is complete here and readings_of() gives
    // nothing for it.
    s.silence = true;
    return s;
  }
  only(value, what, {"symbol", "address", "offset", "from", "to", "repeat", "order"});
  s.place = place(value, what);
  if (value["from"]) s.from = operand(value["from"], "from");
  s.to = operand(require(value, "to", what), "to");
  if (value["repeat"]) s.repeat = static_cast<int>(integer(value["repeat"], "repeat", 1, 64));
  if (const YAML::Node order = value["order"]) {
    const std::string o = scalar(order, "order");
    if (o != "up" && o != "down") fail(order, "order: '" + o + "' is neither up nor down");
    // 1 stands for up and -1 for down; 0 means that no order was given, which the check below
    // relies on.
    s.order = o == "up" ? 1 : -1;
  }
  // With 'to' alone there is only one end and no direction to be seen, so the order must be
  // written out.
  if (!s.from && s.order == 0) fail(value, what + " without 'from' needs 'order: up|down'");
  return s;
}

// ---------------------------------------------------------------- checks against the image

// A range of memory a step reads: `count` elements of `size` bytes from `place`, the first
// at element `first`.
struct Reading {
  // Points into the action it was made from, so a Reading must not outlive that step.
  const MemoryPlace* place;
  uint64_t size;
  int64_t first = 0, count = 1;
};

// The element range of from..to when both are written in the file, else just the first.
void array_range(Reading& r, const std::optional<Operand>& from, const std::optional<Operand>& to) {
  // An end that is itself read from memory is unknown before the run, so r keeps its defaults: one
  // element, at index 0.
  if (!from || !to || !from->literal || !to->literal) return;
  // The ends may come in either order and both count: from 9 to 2 gives first 2 and count 8.
  r.first = std::min(*from->literal, *to->literal);
  r.count = std::max(*from->literal, *to->literal) - r.first + 1;
}

// Lists the memory that an expect-memory or expect-speaker step will read: the checked range
// itself, then each operand that is not a literal. Other kinds of step give an empty list.
std::vector<Reading> readings_of(const StepAction& action) {
  std::vector<Reading> out;
  auto add = [&](const Operand* o) {
    if (o && !o->literal) out.push_back({&o->place, o->size});
  };
  // Gives a pointer to the operand inside the step, not to a copy, or null when there is none;
  // add() skips null.
  auto optional = [](const std::optional<Operand>& o) { return o ? &*o : nullptr; };
  if (const auto* m = std::get_if<MemoryStep>(&action)) {
    Reading r{&m->place, m->size};
    array_range(r, m->from, m->to);
    out.push_back(r);
    add(optional(m->from));
    add(optional(m->to));
    add(&m->value);
  } else if (const auto* s = std::get_if<SoundStep>(&action); s && !s->silence) {
    // Sound is read as elements of 2 bytes; the step has no size field.
    Reading r{&s->place, 2};
    array_range(r, s->from, std::optional<Operand>(s->to));
    out.push_back(r);
    add(optional(s->from));
    add(&s->to);
  }
  return out;
}

}  // namespace

Scenario parse_scenario(const std::string& text, const std::string& name,
                        const std::filesystem::path& dir) {
  return Parser(name, dir).parse(text);
}

Scenario load_scenario(const std::string& path) {
  std::string text;
  try {
    // The size limit and the demand for a regular file apply before any YAML is read. A refusal is
    // rethrown as a ScenarioError, so callers meet one type for unreadable files and for bad
    // steps.
    text = read_regular_file(path, kMaxScenarioBytes);
  } catch (const HostFileError& e) {
    throw ScenarioError(e.what());
  }
  // File names in the steps count from the scenario's own directory: "shot.png" in "runs/a.yaml"
  // means "runs/shot.png", wherever the program was started.
  return parse_scenario(text, path, std::filesystem::path(path).parent_path());
}

// True when the whole range lies inside RAM or inside ROM; one that starts in one and ends
// elsewhere is refused, and so is an empty one.
bool readable_memory(uint64_t address, uint64_t size) {
  auto within = [&](uint64_t base, uint64_t length) {
    // Written with subtractions because address + size could wrap. The order matters: the first
    // two tests keep both differences from going below zero. With a length of 0x1000 and a size of
    // 4, the last offset accepted is 0xffc.
    return address >= base && size <= length && address - base <= length - size;
  };
  return size > 0 && (within(kRamBase, kRamSize) || within(kRomBase, kRomSize));
}

void check_outputs(const Scenario& scenario) {
  for (const Step& step : scenario.steps) {
    std::filesystem::path file;
    // An action holds one kind of step, so at most one of these two lines sets `file`.
    if (const auto* shot = std::get_if<ScreenshotStep>(&step.action)) file = shot->file;
    if (const auto* speaker = std::get_if<SpeakerStep>(&step.action)) file = speaker->file;
    if (file.empty()) continue;
    if (const std::string problem = output_problem(file.string(), MissingDirectory::kCreated);
        !problem.empty())
      throw ScenarioError(scenario.name + ":" + std::to_string(step.line) + ": " + step.kind +
                          ": " + file.string() + ": " + problem);
  }
}

// Needs the program's symbols, so it is separate from parsing. It stops at the first problem,
// taking the steps in order.
void check_against_image(const Scenario& scenario, const ElfImage& image) {
  auto fail = [&](const Step& step, const std::string& problem) {
    throw ScenarioError(scenario.name + ":" + std::to_string(step.line) + ": " + problem);
  };
  for (const Step& step : scenario.steps) {
    // Missing symbols are looked for first, over all the readings of the step, so that the address
    // checks further down deal with known names.
    for (const Reading& r : readings_of(step.action))
      if (!r.place->symbol.empty() && !image.find(r.place->symbol))
        fail(step, step.kind + ": " + image.path() + " has no symbol " + r.place->symbol);
    // Text on the screen is recognised by the program's own glyphs, so a text step needs the
    // symbol `font` with exactly the expected size.
    if (std::holds_alternative<TextStep>(step.action)) {
      const auto font = image.find("font");
      if (!font || font->size != kFontSize)
        fail(step, step.kind + ": " + image.path() +
                       " has no font table (symbol font) to read the screen with");
    }
    for (const Reading& r : readings_of(step.action)) {
      const MemoryPlace& p = *r.place;
      if (!p.symbol.empty() && !image.find(p.symbol)) continue;  // refused above
      // Kept in 64 bits: a symbol's address plus its offset may pass 32 bits and must then fail
      // the test instead of wrapping round to a low address.
      const uint64_t base =
          uint64_t{p.symbol.empty() ? p.address : image.find(p.symbol)->address} + p.offset;
      // Signed, as indexes may be negative: base 0x1000 with first -2 and size 4 starts at 0xff8.
      // Literals stay within 32 bits of magnitude and sizes within 4, so the product cannot
      // overflow.
      const int64_t start = static_cast<int64_t>(base) + r.first * static_cast<int64_t>(r.size);
      const uint64_t bytes = static_cast<uint64_t>(r.count) * r.size;
      // A negative start must be caught before the cast, which would turn it into a huge address.
      if (start < 0 || !readable_memory(static_cast<uint64_t>(start), bytes)) {
        char where[64];
        std::snprintf(where, sizeof where, "0x%08llx", static_cast<unsigned long long>(base));
        // The message gives the base address and adds the distance to the first element only when
        // that is not 0, so the reader can find both the symbol and the index at fault.
        fail(step, step.kind + ": " + std::to_string(bytes) + " bytes at " +
                       (p.symbol.empty() ? std::string(where) : p.symbol + " (" + where + ")") +
                       (r.first ? " + " + std::to_string(r.first * static_cast<int64_t>(r.size))
                                : std::string()) +
                       " are not all RAM or all ROM; a check reads memory only, never a device "
                       "register or an unmapped address");
      }
    }
    // Names that begin with "monitor" are accepted without a lookup in the image; other names must
    // be symbols there, and an empty name asks for no particular function.
    if (const auto* h = std::get_if<HaltStep>(&step.action))
      if (!h->function.empty() && !h->function.starts_with("monitor") && !image.find(h->function))
        fail(step, "expect-halted: " + image.path() + " has no function " + h->function);
  }
}

}  // namespace s3cev40
