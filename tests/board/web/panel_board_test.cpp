#include "web/panel_board.h"

#include <gtest/gtest.h>

namespace s3cev40 {
namespace {

// A program that counts down forever, so that virtual time runs.
ElfImage spinning_program() {
  constexpr uint32_t kCode = 0x0c100000;
  // Two instructions, 8 bytes: the branch goes back to the subtraction, so the program never ends
  // or waits.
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
  // Stops 1 ms short of the minimum, so the release asked for earlier must still be pending; the 2
  // ms slice that follows crosses the end.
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
  // This press must cancel the pending release, or the key would come up during the run below.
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

}  // namespace
}  // namespace s3cev40
