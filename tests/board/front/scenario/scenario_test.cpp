// The scenario runner on its own: reading and refusing files, and running steps on a tiny
// program that shows 0x42 on SEGS half a second after boot and then halts.
#include "front/scenario/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "io/png.h"
#include "machine/board.h"
#include "front/scenario/scenario_runner.h"
#include "front/scenario/sound_capture.h"

namespace s3cev40 {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The messages the tests expect open with t.yaml; `dir` is the directory that relative paths in
// the steps start from.
Scenario parse(const std::string& text, const fs::path& dir = "scen") {
  return parse_scenario(text, "t.yaml", dir);
}

// Turns a refusal into a string that a table of cases can compare. Text that parses gives
// "accepted", so a case that goes through by mistake shows up as a mismatch.
std::string refusal(const std::string& text, const fs::path& dir = "scen") {
  try {
    parse(text, dir);
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "accepted";
}

// A directory of its own for files the tests write.
class TempDir {
 public:
  // The process id keeps test processes running at the same time apart. Within one process the
  // path is the same each time, so two live objects would share one directory.
  TempDir()
      : path_(fs::path(::testing::TempDir()) / ("scenario_test_" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------- reading files

TEST(ScenarioFile, RefusesWhatItCannotRunNamingTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"press: 1", "t.yaml:1: a scenario is a list of steps (each line starting with -)"},
      {"- press: [1", "t.yaml:1: not valid YAML"},
      {"- wait: 1s\n- pres: 1", "t.yaml:2: unknown step 'pres'"},
      {"- {press: 1, wait: 1s}", "t.yaml:1: one step per list item: 'press' and 'wait' together"},
      {"- press: 10", "t.yaml:1: '10' is not a key (0 to 9, a to f)"},
      {"- press: 1\n  for: 2s\n- wait: 1s\n  for: 1s",
       "t.yaml:4: 'for' belongs to press, not wait"},
      {"- press: 1\n  for: soon", "t.yaml:2: for: 'soon' is not a duration"},
      {"- button: {press: middle}", "t.yaml:1: button: 'middle' is neither left nor right"},
      {"- button: {hold: left, for: 1s}", "t.yaml:1: button: 'for' belongs to press"},
      {"- wait-text: {text: Grabar, x: 60}", "t.yaml:1: wait-text: give both x and y, or neither"},
      {"- expect-text: {text: Grabar, x: 60, y: 40, size: 3}", "t.yaml:1: size: '3' is neither"},
      {"- expect-text: {text: Grabar, timeout: 1s}",
       "t.yaml:1: expect-text: unknown field 'timeout' (fields: text, x, y, size)"},
      {"- expect-text: {x: 1, y: 2}", "t.yaml:1: expect-text needs 'text'"},
      {"- expect-segs: 0x100", "t.yaml:1: expect-segs: 0x100 is out of range (0 to 255)"},
      {"- expect-led: {left: dim}", "t.yaml:1: left: 'dim' is neither on nor off"},
      {"- expect-led: {}", "t.yaml:1: expect-led needs left or right"},
      {"- speaker: loud", "t.yaml:1: speaker: 'loud' is not start, stop or {start: FILE}"},
      {"- mic: tone:loud", "t.yaml:1: mic: 'tone:loud': tone needs a positive frequency"},
      {"- mic: {frames: [[1, 2, 3]]}", "t.yaml:1: mic frame: a sample for both channels"},
      {"- mic: {frames: [40000]}", "t.yaml:1: mic frame: 40000 is out of range"},
      {"- expect-memory: {symbol: audioBlock, size: 1, value: 256}",
       "t.yaml:1: value: 256 does not fit in 1 byte(s)"},
      {"- expect-memory: {symbol: a, address: 4, value: 1}",
       "t.yaml:1: expect-memory: either symbol or address, not both"},
      {"- expect-memory: {symbol: a, from: 1, value: 1}",
       "t.yaml:1: expect-memory: give both from and to"},
      {"- expect-speaker: {address: 0x0c200000, to: 5}",
       "t.yaml:1: expect-speaker without 'from' needs 'order: up|down'"},
      {"- expect-halted: [main]", "t.yaml:1: expect-halted needs {in: FUNCTION} or nothing"},
  };
  for (const auto& c : cases) EXPECT_THAT(refusal(c.text), StartsWith(c.message)) << c.text;
}

// Input files are looked for while parsing, so a missing one is refused even though the wait
// before it would have run first. The message carries the path as joined to the scenario's
// directory.
TEST(ScenarioFile, RefusesMissingInputFilesBeforeTheRun) {
  TempDir dir;
  EXPECT_THAT(refusal("- wait: 1s\n- mic: nothing.wav", dir.path()),
              StartsWith("t.yaml:2: mic: " + (dir.path() / "nothing.wav").string()));
  EXPECT_THAT(refusal("- expect-screenshot: nothing.png", dir.path()),
              StartsWith("t.yaml:1: expect-screenshot: " + (dir.path() / "nothing.png").string()));
  save_png(GreyImage(10, 10), (dir.path() / "small.png").string());
  EXPECT_THAT(refusal("- expect-screenshot: small.png", dir.path()),
              HasSubstr("small.png is 10 x 10, the screen 320 x 240"));
}

// Paths are joined to /work/scen and normalised, which turns ../out/menu.png into
// /work/out/menu.png. Neither menu.png nor normal.wav has to exist, as the steps write them.
TEST(ScenarioFile, ReadsStepsWithTheirDefaultsAndPathsBesideTheFile) {
  const Scenario s = parse(
      "- press: 1\n"
      "- press: b\n"
      "  for: 2s\n"
      "- button: {hold: right}\n"
      "- wait-text: {text: \"    ADIOS !!\", x: 30, y: 70, size: 2}\n"
      "- expect-no-text: Grabar\n"
      "- mic: {frames: [7, [1, -2]]}\n"
      "- screenshot: ../out/menu.png\n"
      "- speaker: {start: normal.wav}\n"
      "- expect-halted:\n",
      "/work/scen");
  // ASSERT, because the lines below index into the list and would read past its end if steps were
  // missing.
  ASSERT_EQ(s.steps.size(), 9u);
  EXPECT_EQ(s.steps[1].line, 2);
  EXPECT_EQ(s.steps[2].number, 3);
  const auto& press = std::get<InputStep>(s.steps[0].action);
  EXPECT_EQ(press.input, keypad_key(1));
  EXPECT_EQ(press.for_ns, 150'000'000u);
  const auto& longer = std::get<InputStep>(s.steps[1].action);
  EXPECT_EQ(longer.input, keypad_key(11));
  EXPECT_EQ(longer.for_ns, 2'000'000'000u);
  const auto& button = std::get<InputStep>(s.steps[2].action);
  EXPECT_EQ(button.action, KeyAction::kHold);
  EXPECT_EQ(button.input, Input::kRightButton);
  const auto& text = std::get<TextStep>(s.steps[3].action);
  EXPECT_EQ(text.text, "    ADIOS !!");
  EXPECT_EQ(text.at, (ScreenPoint{30, 70}));
  EXPECT_EQ(text.size, TextSize::kDouble);
  EXPECT_EQ(text.timeout_ns, 5'000'000'000u);
  EXPECT_EQ(std::get<TextStep>(s.steps[4].action).check, TextCheck::kAbsent);
  // A single number in the pattern goes to both channels, so 7 becomes {7, 7}.
  EXPECT_EQ(std::get<MicStep>(s.steps[5].action).pattern,
            (std::vector<StereoFrame>{{7, 7}, {1, -2}}));
  EXPECT_EQ(std::get<ScreenshotStep>(s.steps[6].action).file, "/work/out/menu.png");
  EXPECT_EQ(std::get<SpeakerStep>(s.steps[7].action).file, "/work/scen/normal.wav");
  EXPECT_EQ(std::get<HaltStep>(s.steps[8].action).function, "");
}

// ---------------------------------------------------------------- running steps

constexpr uint32_t kCode = 0x0c100000, kData = kCode + 0x40;
constexpr uint32_t kWtcon = 0x01d30000;

// Counts down 0x40000 rounds of subs (1S) and bne (2S+1N), each S and N a word fetched
// from 16-bit SDRAM in 4 cycles (0.524 s at 8 MHz), writes 0x42 to SEGS and spins with
// interrupts off; `data` holds words for the memory checks.
ElfImage tiny_program() {
  // The seven words of `main`, 28 bytes. The last, at kCode + 24, is the endless loop, hence the
  // halts at pc 0x0c100018.
  std::vector<uint32_t> code = {0xe3a01701, 0xe2511001, 0x1afffffd, 0xe3a00785,
                                0xe3a02042, 0xe5c02000, 0xeafffffe};
  // Pads from 7 words to 16, so that the next word lands at kData. The symbol `other` names the
  // first padding word, which the program never reaches.
  code.resize((kData - kCode) / 4, 0);
  // Stored little-endian: the byte at 0x0c100041 is 0x33, and the half-words at offsets 4 and 6
  // are 0x0001 and 0xfffe.
  code.insert(code.end(), {0x11223344, 0xfffe0001, 5, 5, 5});
  return ElfImage::from_code(
      kCode, code,
      {{"main", kCode, 28, true}, {"other", kCode + 28, 4, true}, {"data", kData, 20, false}});
}

// Each test gets a new fixture with a freshly booted board. Within a test, further calls of run()
// go on with the same board: time, held keys and a halt carry over, so their order matters.
class ScenarioRun : public ::testing::Test {
 protected:
  ScenarioRun() {
    board_.boot(tiny_program());
    board_.write32(kWtcon, 0);  // the watchdog would reset the board in long runs
  }

  // parse() judges the text alone, check_against_image() the symbols and memory ranges too. Both
  // refuse by throwing, so a refusal here ends the test instead of giving a failed result.
  ScenarioResult run(const std::string& text, const fs::path& dir = "scen") {
    const Scenario s = parse(text, dir);
    check_against_image(s, board_.image());
    return runner_->run(s);
  }
  // The failure message of a scenario that must fail.
  std::string failure(const std::string& text, const fs::path& dir = "scen") {
    const ScenarioResult r = run(text, dir);
    return r.passed ? "passed" : r.message;
  }

  Board board_;
  // Works on board_ and is declared after it, so that it is destroyed first.
  std::unique_ptr<ScenarioRunner> runner_ = std::make_unique<ScenarioRunner>(board_);
};

// The checks fall at 0, 400 and 600 ms, on either side of the write to SEGS at about 0.524 s. The
// second wait passes although the board halts during it.
TEST_F(ScenarioRun, StepsRunInVirtualTimeAndPass) {
  const ScenarioResult r =
      run("- expect-segs: 0xff\n"
          "- wait: 400ms\n"
          "- expect-segs: 0xff\n"
          "- wait: 200ms\n"
          "- expect-segs: 0x42\n"
          "- expect-halted: {in: main}\n");
  EXPECT_TRUE(r.passed) << r.message;
  EXPECT_NEAR(board_.seconds(), 0.524, 0.001);  // halted: time stopped there
}

TEST_F(ScenarioRun, AFailingStepReportsItsNumberLineAndWhatItSaw) {
  const Scenario s = parse("- wait: 100ms\n\n- expect-segs: 0x42\n- wait: 1s\n");
  const ScenarioResult r = runner_->run(s);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.step, 2);
  EXPECT_EQ(r.line, 3);
  EXPECT_EQ(r.kind, "expect-segs");
  EXPECT_EQ(r.message, "SEGS shows 0xff, expected 0x42");
  EXPECT_EQ(summary(s, r, board_.seconds()),
            "t.yaml:3: step 2 (expect-segs) failed at 0.100000 s: SEGS shows 0xff, expected 0x42");
  EXPECT_LT(board_.seconds(), 0.2);  // the step after it never ran
}

// The segment check passes, yet the run fails, since a halt must be expected by a step. No single
// step is at fault, so the step number is 0, and the summary names the line of the last one.
TEST_F(ScenarioRun, AHaltNoStepExpectedFailsAfterTheLastStep) {
  const Scenario s = parse("- wait: 1s\n- expect-segs: 0x42\n");
  const ScenarioResult r = runner_->run(s);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.step, 0);
  EXPECT_THAT(
      summary(s, r, board_.seconds()),
      StartsWith("t.yaml:2: after the last step: the board halted in main (pc 0x0c100018)"));
}

// The scenarios share one board. The first gives up at 0.1 s with the program still counting, the
// second runs on to the halt, and the last two find the board already halted and judge only where.
TEST_F(ScenarioRun, WaitsForAHaltWhereTheStepSays) {
  EXPECT_EQ(failure("- expect-halted: {in: main, timeout: 100ms}"),
            "the board did not halt within 0.1 s; it runs in main");
  EXPECT_THAT(failure("- expect-halted: {in: other}"),
              HasSubstr("halted in main (pc 0x0c100018) at 0.524"));
  EXPECT_THAT(failure("- expect-halted: {in: other}"), HasSubstr("expected a halt in other"));
  EXPECT_EQ(failure("- expect-halted"), "passed");
}

// Offsets are in bytes; `from` and `to` count elements, of 4 bytes unless `size` says otherwise.
// From 3 to 1 runs downward: elements 3 and 2 hold 5, and element 1 is the first to differ. A
// bound can itself be read from memory: the byte at offset 4 is 1, plus 2 gives 3, and element 3
// of data+8 is the word after the fives.
TEST_F(ScenarioRun, ChecksMemoryBySymbolAddressAndArray) {
  const struct {
    const char* step;
    const char* failure;
  } cases[] = {
      {"{symbol: data, value: 0x11223344}", "passed"},
      {"{address: 0x0c100041, size: 1, value: 0x33}", "passed"},
      {"{symbol: data, offset: 6, size: 2, value: -2}", "passed"},
      {"{symbol: data, offset: 6, size: 2, value: -3}",
       "data+6 (2 bytes at 0x0c100046) holds -2 (0xfffe), expected -3 (0xfffd)"},
      {"{symbol: data, offset: 4, size: 2, value: 2}",
       "data+4 (2 bytes at 0x0c100044) holds 1 (0x0001), expected 2 (0x0002)"},
      {"{symbol: data, offset: 8, from: 0, to: 2, value: 5}", "passed"},
      {"{symbol: data, from: 3, to: 1, value: 5}",
       "element 1 of data (4 bytes at 0x0c100044) holds 4294836225 (0xfffe0001), expected 5 "
       "(0x00000005)"},
      {"{symbol: data, offset: 8, value: {symbol: data, offset: 16}}", "passed"},
      {"{symbol: data, offset: 4, size: 2, value: {symbol: data, offset: 8, size: 1, plus: -4}}",
       "passed"},
      {"{symbol: data, offset: 8, from: 0, to: {symbol: data, offset: 4, size: 1, plus: 2}, "
       "value: 5}",
       "element 3 of data+8 (4 bytes at 0x0c100054) holds 0 (0x00000000), expected 5 "
       "(0x00000005)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(std::string("- expect-memory: ") + c.step), c.failure) << c.step;
}

// Symbols are looked up inside bounds such as `to` as well. Text checks depend on the image too,
// because the screen is read by means of the program's own font table.
TEST_F(ScenarioRun, RefusesSymbolsTheImageLacksBeforeTheRun) {
  const auto refused = [&](const std::string& text) {
    try {
      check_against_image(parse(text), board_.image());
    } catch (const ScenarioError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refused("- wait: 1s\n- expect-memory: {symbol: numSong, size: 1, value: 5}"),
            "t.yaml:2: expect-memory: (code) has no symbol numSong");
  EXPECT_EQ(refused("- expect-speaker: {symbol: data, from: 0, to: {symbol: gone}}"),
            "t.yaml:1: expect-speaker: (code) has no symbol gone");
  EXPECT_EQ(refused("- expect-halted: {in: gone}"),
            "t.yaml:1: expect-halted: (code) has no function gone");
  EXPECT_EQ(
      refused("- expect-text: Grabar"),
      "t.yaml:1: expect-text: (code) has no font table (symbol font) to read the screen with");
}

// A hold outlasts its scenario: key and button stay down until the second run releases them. A
// press takes its time and lets go before the step ends.
TEST_F(ScenarioRun, KeysAndButtonsAreHeldForTheirTime) {
  EXPECT_EQ(failure("- hold: a\n- button: {hold: right}"), "passed");
  EXPECT_TRUE(board_.keypad().pressed(10));
  EXPECT_TRUE(board_.push_buttons().pressed(PushButton::kRight));
  EXPECT_EQ(failure("- release: a\n- button: {release: right}"), "passed");
  EXPECT_FALSE(board_.keypad().pressed(10));
  EXPECT_FALSE(board_.push_buttons().pressed(PushButton::kRight));

  const double before = board_.seconds();
  EXPECT_EQ(failure("- press: 3\n  for: 300ms"), "passed");
  EXPECT_NEAR(board_.seconds() - before, 0.3, 0.001);
  EXPECT_FALSE(board_.keypad().pressed(3));
}

// The program uses neither the LEDs nor the UART. expect-uart judges the console at once and
// quotes what it holds, while wait-uart lets time pass up to its timeout.
TEST_F(ScenarioRun, DevicesReadBackAsTheyAre) {
  EXPECT_EQ(failure("- expect-led: {left: off, right: off}"), "passed");
  EXPECT_EQ(failure("- expect-led: {right: on}"), "the right LED is off, expected on");
  EXPECT_EQ(failure("- expect-uart: hola"), "\"hola\" is not on the console; it holds \"\"");
  EXPECT_EQ(failure("- wait-uart: {text: hola, timeout: 50ms}"),
            "\"hola\" did not appear on the console within 0.05 s");
}

TEST_F(ScenarioRun, NoStepRunsPastTheTimeLimit) {
  // Destroys the old runner first. Assignment alone would build the new one while the old still
  // exists, with both on the same board.
  runner_.reset();
  runner_ =
      std::make_unique<ScenarioRunner>(board_, ScenarioOptions{.time_limit_ps = 50'000'000'000});
  EXPECT_EQ(failure("- wait: 1s"), "the run reached its time limit of 0.05 s");
  EXPECT_NEAR(board_.seconds(), 0.05, 0.001);
}

// Durations are given in nanoseconds and the limit in picoseconds, a factor of 1000. Here the
// product is 18'446'744'073'709'552'000, which is 384 above 2^64. Reaching the limit of 0.05 s
// shows that the wait was held at a large value.
TEST_F(ScenarioRun, ALongDurationSaturatesInsteadOfWrapping) {
  runner_.reset();
  runner_ =
      std::make_unique<ScenarioRunner>(board_, ScenarioOptions{.time_limit_ps = 50'000'000'000});
  // 18446744073709552 ns is 2^64 ps and a little more: wrapped, it would be over in 1 us.
  EXPECT_EQ(failure("- wait: 18446744073709552ns"), "the run reached its time limit of 0.05 s");
  EXPECT_NEAR(board_.seconds(), 0.05, 0.001);
}

TEST_F(ScenarioRun, ChecksReadOnlyMemoryAndAreRefusedElsewhereBeforeTheRun) {
  const auto refused = [&](const std::string& step) {
    try {
      check_against_image(parse("- wait: 1ms\n- " + step), board_.image());
    } catch (const ScenarioError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  const std::string only_memory =
      " are not all RAM or all ROM; a check reads memory only, never a device register or an "
      "unmapped address";
  // The whole range counts: elements 0 to 8 of 4 bytes make 36 bytes, sound samples 0 to 3 of 2
  // bytes make 8. Sums are not cut to 32 bits, so `data` plus 0xfffffff0 shows as 0x10c100030. RAM
  // ends at 0x0c800000, so a word at 0x0c7ffffc just fits and one at 0x0c7ffffe does not. Negative
  // indices are allowed.
  const struct {
    const char* step;
    std::string refusal;
  } cases[] = {
      {"expect-memory: {address: 0x01d00020, size: 1, value: 0}",  // URXH0: reading takes a byte
       "t.yaml:2: expect-memory: 1 bytes at 0x01d00020" + only_memory},
      {"expect-memory: {address: 0x20000000, value: 0}",
       "t.yaml:2: expect-memory: 4 bytes at 0x20000000" + only_memory},
      {"expect-memory: {address: 0x0c7ffffe, value: 0}",
       "t.yaml:2: expect-memory: 4 bytes at 0x0c7ffffe" + only_memory},
      {"expect-memory: {address: 0xfffffff0, offset: 0x20, value: 0}",
       "t.yaml:2: expect-memory: address + offset passes the end of the address space"},
      {"expect-memory: {symbol: data, offset: 0xfffffff0, value: 0}",
       "t.yaml:2: expect-memory: 4 bytes at data (0x10c100030)" + only_memory},
      {"expect-memory: {address: 0x0c7ffff0, from: 0, to: 8, value: 0}",
       "t.yaml:2: expect-memory: 36 bytes at 0x0c7ffff0" + only_memory},
      {"expect-memory: {symbol: data, value: {address: 0x01d00020, size: 1}}",
       "t.yaml:2: expect-memory: 1 bytes at 0x01d00020" + only_memory},
      {"expect-speaker: {address: 0x01d00000, from: 0, to: 3}",
       "t.yaml:2: expect-speaker: 8 bytes at 0x01d00000" + only_memory},
      {"expect-memory: {address: 0x0c7ffffc, value: 0}", "accepted"},
      {"expect-memory: {address: 0x001ffffc, from: -1, to: 0, value: 0}", "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.step), c.refusal) << c.step;
  // A range read from memory is checked when the step runs: it fails where it leaves RAM.
  EXPECT_EQ(failure("- expect-memory: {address: 0x0c7ffff0, from: 0, to: {symbol: data, offset: "
                    "8, size: 1}, value: 0}"),
            "4 bytes at 0x0c800000 are not RAM or ROM; a check reads memory only");
}

TEST_F(ScenarioRun, ScreenshotsAreWrittenAndComparedPixelByPixel) {
  TempDir dir;
  // The panel is off: the screen is white.
  EXPECT_EQ(failure("- screenshot: shots/blank.png", dir.path()), "passed");
  // Has to be a scenario of its own: blank.png must exist when this text is parsed, so the step
  // that writes it has to have run already.
  EXPECT_EQ(failure("- expect-screenshot: shots/blank.png", dir.path()), "passed");
  // A new image is grey level 0 throughout, like the white screen, so only the two pixels set here
  // differ. The message names the upper one and counts both.
  GreyImage reference(kPanelWidth, kPanelHeight);
  reference.at(5, 7) = 15;
  reference.at(300, 200) = 3;
  save_png(reference, (dir.path() / "ref.png").string());
  EXPECT_EQ(failure("- expect-screenshot: ref.png", dir.path()),
            "the screen differs from " + (dir.path() / "ref.png").string() +
                ": pixel (5, 7) is grey level 0, expected 15 (2 pixels differ)");
}

// ---------------------------------------------------------------- sound

TEST(SoundCapture, PassesEveryFrameOnAndKeepsThoseOfTheCapture) {
  struct Tape : AudioSink {
    void put(const StereoFrame& f, double) override { frames.push_back(f); }
    std::vector<StereoFrame> frames;
  } tape;
  SoundCapture capture(&tape);
  // Frames outside start() and stop() still reach the tape; they are just not kept.
  capture.put({1, 1}, 15625);
  capture.start();
  capture.put({2, 2}, 15625);
  capture.stop();
  capture.put({3, 3}, 15625);
  EXPECT_EQ(tape.frames, (std::vector<StereoFrame>{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(capture.frames(), (std::vector<StereoFrame>{{2, 2}}));
}

TEST(SoundCompare, MatchesTheSamplesRepeatedInTheirOrder) {
  const std::vector<int16_t> store = {10, 20, 30, 40, 50, 60};
  const auto sample = [&](int64_t i) { return store.at(static_cast<size_t>(i)); };
  // Silence, samples 2..4 sent twice each, silence.
  const std::vector<StereoFrame> sound = {{0, 0},   {0, 0},   {0, 0},   {30, 30}, {30, 30},
                                          {40, 40}, {40, 40}, {50, 50}, {50, 50}, {0, 0}};
  // ExpectedSound gives the first sample, the last, how often each is sent, and the direction;
  // with direction 0 the bounds decide, so 4 to 2 goes down. Without a first sample it follows
  // from the length: six frames of sound, each sample sent twice, are three samples, so a run
  // going up to 4 starts at 2.
  const struct {
    ExpectedSound expected;
    const char* result;
  } cases[] = {
      {{2, 4, 2, 0}, ""},
      {{{}, 4, 2, 1}, ""},  // the run ends at 4 and goes up
      {{2, 5, 2, 0},
       "the sound is 6 frames long, expected 8 (4 samples of buf from 2 sent 2 times)"},
      {{2, 4, 1, 0},
       "frame 1 of the sound (4 since the speaker started) is (30, 30), expected (40, 40): sample "
       "3 "
       "of buf sent 1 times"},
      {{4, 2, 2, 0},
       "frame 0 of the sound (3 since the speaker started) is (30, 30), expected (50, 50): sample "
       "4 "
       "of buf sent 2 times"},
      {{{}, 2, 2, -1},
       "frame 0 of the sound (3 since the speaker started) is (30, 30), expected (50, 50): sample "
       "4 "
       "of buf sent 2 times"},
      {{{}, 4, 3, 1},  // six frames: samples 3 and 4 sent three times
       "frame 0 of the sound (3 since the speaker started) is (30, 30), expected (40, 40): sample "
       "3 "
       "of buf sent 3 times"},
      {{5, 4, 2, 1},
       "the sound is 6 frames long, expected 0 (0 samples of buf from 5 sent 2 times)"},
  };
  // Frames are compared before lengths: with samples 2 to 4 sent once, the difference at frame 1
  // is reported although the length is wrong too. With 2 to 5 sent twice the six frames agree, so
  // the length is reported. Going up from 5 to 4 is an empty run and expects 0 frames.
  for (const auto& c : cases) EXPECT_EQ(compare_sound(sound, c.expected, sample, "buf"), c.result);

  // Samples of 0 at the ends of the run are silence like the speaker's.
  const std::vector<int16_t> quiet_ends = {0, 0, 30, 40, 50, 0};
  const auto quiet_sample = [&](int64_t i) { return quiet_ends.at(static_cast<size_t>(i)); };
  // Samples 0 to 5 sent twice would be 12 frames, and the capture has 10. They agree because how
  // many zeros surround samples 2 to 4 makes no difference.
  EXPECT_EQ(compare_sound(sound, {0, 5, 2, 0}, quiet_sample, "buf"), "");
  EXPECT_EQ(compare_sound(sound, {{}, 5, 2, 1}, quiet_sample, "buf"), "");

  // A capture that began during sample 2's second frame.
  const std::vector<StereoFrame> late(sound.begin() + 4, sound.end());
  // Five frames of sound are left, with sample 2 sent once. Without a given first sample, the run
  // is matched to its end and its first sample may be cut short.
  EXPECT_EQ(compare_sound(late, {{}, 4, 2, 1}, sample, "buf"), "");

  // Frame 6 of the capture is frame 3 of the sound, after three silent ones. Both channels must
  // carry the sample, so one of them off by 1 is enough to fail.
  std::vector<StereoFrame> one_channel_off = sound;
  one_channel_off[6].right = 41;
  EXPECT_THAT(compare_sound(one_channel_off, {2, 4, 2, 0}, sample, "buf"),
              StartsWith("frame 3 of the sound (6 since the speaker started) is (40, 41)"));
}

TEST(SoundCompare, SilenceIsNoSound) {
  const std::vector<StereoFrame> quiet = {{0, 0}, {0, 0}};
  EXPECT_EQ(check_silence(quiet), "");
  // A frame is sound as soon as one channel is not 0.
  EXPECT_EQ(check_silence({{0, 0}, {0, 5}, {0, 0}}),
            "the speaker played 1 frames of sound, the first (0, 5) at frame 1");
  // Silence fails where samples are due but passes below for an empty run, up from 4 to 3. The
  // sample function returns 1, so the expected samples cannot pass for silence themselves.
  EXPECT_EQ(compare_sound(
                quiet, {{}, 3, 2, 1}, [](int64_t) { return int16_t{1}; }, "buf"),
            "the speaker played nothing but silence");
  EXPECT_EQ(compare_sound(
                quiet, {4, 3, 2, 1}, [](int64_t) { return int16_t{1}; }, "buf"),
            "");
}

}  // namespace
}  // namespace s3cev40
