#include "front/panel/panel_board.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "io/microphone.h"

namespace s3cev40 {
namespace {

// A program that counts down forever, so that virtual time runs.
ElfImage spinning_program() {
  constexpr uint32_t kCode = 0x0c100000;
  return ElfImage::from_code(kCode, {0xe2500001 /* subs r0, r0, #1 */, 0xeafffffd /* b . - 4 */},
                             {{"main", kCode, 8, true}});
}

class PanelBoardTest : public ::testing::Test {
 protected:
  uint64_t now_ns() { return board.board().clock().picoseconds() / 1000; }
  bool key_pressed(int key) { return board.board().keypad().pressed(key); }

  PanelBoard board{spinning_program(), "silence"};
};

TEST_F(PanelBoardTest, AClickIsHeldForTheMinimumPressAndNoLonger) {
  board.run_for_ns(5'000'000);
  board.set_input(keypad_key(1), true);
  board.set_input(keypad_key(1), false);  // press and release in the same gap between slices
  EXPECT_TRUE(key_pressed(1));
  board.run_for_ns(kMinimumPressNs - 1'000'000);
  EXPECT_TRUE(key_pressed(1));
  // Released within the next slice, at the end of the minimum press, not at the slice's end.
  board.run_for_ns(2'000'000);
  EXPECT_FALSE(key_pressed(1));
}

TEST_F(PanelBoardTest, AReleaseAfterTheMinimumPressIsAtOnceAndAPressAgainKeepsTheKeyDown) {
  board.set_input(Input::kLeftButton, true);
  board.run_for_ns(kMinimumPressNs + 1'000'000);
  board.set_input(Input::kLeftButton, false);
  EXPECT_FALSE(board.board().push_buttons().pressed(PushButton::kLeft));

  board.set_input(keypad_key(7), true);
  board.set_input(keypad_key(7), false);
  board.set_input(keypad_key(7), true);  // pressed again before the short press ended
  board.run_for_ns(2 * kMinimumPressNs);
  EXPECT_TRUE(key_pressed(7));
  board.release_all();
  EXPECT_FALSE(key_pressed(7));
}

TEST_F(PanelBoardTest, RebootStartsAFreshBoardAndLetsGoOfTheKeys) {
  board.set_input(keypad_key(2), true);
  board.run_for_ns(50'000'000);
  ASSERT_GT(board.board().instructions(), 0u);
  board.reboot();
  EXPECT_EQ(board.board().instructions(), 0u);
  EXPECT_EQ(board.board().seconds(), 0.0);
  EXPECT_FALSE(key_pressed(2));
}

// A sound file of a few frames, for a board whose microphone is a file.
std::string microphone_file(const std::string& name) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
  SF_INFO info{};
  info.samplerate = 15625;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  const short samples[4] = {1, 2, 3, 4};
  sf_write_short(f, samples, 4);
  sf_close(f);
  return path;
}

// The debugger's breakpoints and watchpoints go over to the board made afresh at a reboot, the
// board's own traps stay the old board's.
TEST_F(PanelBoardTest, ADebuggersBreakpointsMoveToTheBoardBootedAfresh) {
  constexpr uint32_t kBranch = 0x0c100004;
  board.board().cpu().add_breakpoint(kBranch, BreakpointKind::kSoftware);
  board.board().cpu().add_breakpoint(kBranch, BreakpointKind::kHardware);
  board.board().cpu().add_breakpoint(0x0c100000);
  board.board().cpu().add_watchpoint(0x0c200000, 4, WatchKind::kWrite);
  board.reboot();
  const Breakpoints& points = board.board().cpu().breakpoints();
  EXPECT_EQ(points.count(kBranch, BreakpointKind::kSoftware), 1u);
  EXPECT_EQ(points.count(kBranch, BreakpointKind::kHardware), 1u);
  EXPECT_FALSE(points.contains(0x0c100000));
  EXPECT_TRUE(points.covers(0x0c200000, WatchKind::kWrite));
  const RunResult r = board.board().run_for_ns(1'000'000);
  EXPECT_EQ(r.reason, StopReason::kBreakpoint);
  EXPECT_EQ(r.pc, kBranch);
}

TEST(PanelBoardReset, AMicrophoneFileThatIsGoneLeavesTheBoardAsItWas) {
  const std::string mic = microphone_file("panel_reset_mic.wav");
  PanelBoard board(spinning_program(), mic);
  board.run_for_ns(20'000'000);
  const Board* before = &board.board();
  const uint64_t ps = board.board().clock().picoseconds();
  std::filesystem::remove(mic);
  try {
    board.reboot();
    ADD_FAILURE() << "rebooted without its microphone";
  } catch (const AudioFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(mic + ": cannot open", 0), 0u) << e.what();
  }
  EXPECT_EQ(&board.board(), before);
  EXPECT_EQ(board.board().clock().picoseconds(), ps);
  board.run_for_ns(1'000'000);
  EXPECT_GT(board.board().clock().picoseconds(), ps);
}

TEST_F(PanelBoardTest, ConsoleInputBeyondItsBoundIsRefusedWhole) {
  const std::string chunk(kMaxConsoleInputBytes / 2, 'x');
  board.send_console(chunk);
  board.send_console(chunk);
  EXPECT_THROW(board.send_console("y"), std::runtime_error);
  EXPECT_EQ(board.board().chip().uart0().rx_waiting(), kMaxConsoleInputBytes);
}

}  // namespace
}  // namespace s3cev40
