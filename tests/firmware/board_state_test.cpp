// A board's state saved in the middle of a recording and loaded into a fresh board: every
// field comes back, and both boards go on alike; each field is one the comparison sees.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "firmware_fixture.h"
#include "io/microphone.h"
#include "sim/state.h"

namespace s3cev40::testing {
namespace {

// A second of a 440 Hz sine at 44.1 kHz, which the microphone resamples to the codec's rate.
std::unique_ptr<AudioSource> sine_microphone() {
  DecodedSound sound{44100, {}};
  for (int i = 0; i < 44100; ++i) {
    const float s = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / 44100.0));
    sound.samples.insert(sound.samples.end(), {s, s});
  }
  return std::make_unique<WavSource>(std::move(sound), "sine");
}

StateFields fields_of(Board& board) {
  StateFields fields;
  board.state(fields);
  return fields;
}

std::vector<uint8_t> saved(Board& board) { return board.save_state(); }

void load(Board& board, const std::vector<uint8_t>& data) {
  board.load_state(data.data(), data.size());
}

class BoardStateTest : public FirmwareTest {
 protected:
  // The recorder in the middle of a recording: key 1 pressed, the microphone sounding, the
  // timers, the IIS frames and the UART's line all under way.
  void SetUp() override {
    FirmwareTest::SetUp();
    board().codec().set_microphone(sine_microphone());
    run_for(1500 * kMs);
    press(keypad_key(1), 0, 100 * kMs);
    run_for(400 * kMs + 123'457);  // not on a millisecond: mid-frame, mid-character
  }

  std::unique_ptr<Board> fresh_board() {
    auto board = std::make_unique<Board>(options());
    board->boot(firmware_image());
    board->codec().set_microphone(sine_microphone());
    return board;
  }
};

TEST_F(BoardStateTest, ALoadedBoardHasEveryFieldAndGoesOnAlike) {
  auto copy = fresh_board();
  ASSERT_FALSE(fields_of(*copy).differences(fields_of(board())).empty());
  load(*copy, saved(board()));
  EXPECT_EQ(fields_of(*copy).differences(fields_of(board())), std::vector<std::string>{});

  run_for(700 * kMs);
  copy->run_for_ns(700 * kMs);
  EXPECT_EQ(fields_of(*copy).differences(fields_of(board())), std::vector<std::string>{});
  EXPECT_EQ(copy->clock().now(), board().clock().now());
  EXPECT_EQ(copy->cpu_cycles(), board().cpu_cycles());
  EXPECT_EQ(copy->console(), board().console());
  EXPECT_EQ(copy->chip().lcd().render(), board().chip().lcd().render());
}

// A flip the loader refuses (a mode the CPSR cannot hold, a FIFO count past its ring, an
// event without a place) is undone by loading the state from before.
TEST_F(BoardStateTest, EachFieldFlippedIsSeenAndComesBackWhenLoaded) {
  const std::vector<uint8_t> original = saved(board());
  const StateFields before = fields_of(board());
  auto copy = fresh_board();
  size_t fields = 0;
  std::vector<std::string> refused;
  for (size_t k = 0;; ++k) {
    StateFlipper flip(k);
    try {
      board().state(flip);
    } catch (const StateError&) {
      refused.push_back(flip.flipped());
      load(board(), original);
      EXPECT_EQ(fields_of(board()).differences(before), std::vector<std::string>{});
      continue;
    }
    if (k >= flip.visited()) break;
    ++fields;
    const StateFields after = fields_of(board());
    EXPECT_EQ(after.differences(before), std::vector<std::string>{flip.flipped()});
    load(*copy, saved(board()));
    EXPECT_EQ(fields_of(*copy).differences(after), std::vector<std::string>{}) << flip.flipped();
    StateFlipper back(k);
    board().state(back);
  }
  EXPECT_GT(fields, 500u);
  EXPECT_LT(refused.size(), fields / 2) << ::testing::PrintToString(refused);
  EXPECT_EQ(fields_of(board()).differences(before), std::vector<std::string>{});
}

TEST_F(BoardStateTest, AStateEndingEarlyOrWithBytesLeftIsRefused) {
  std::vector<uint8_t> data = saved(board());
  auto copy = fresh_board();
  std::vector<uint8_t> shorter(data.begin(), data.end() - 1);
  EXPECT_THROW(load(*copy, shorter), StateError);
  data.push_back(0);
  EXPECT_THROW(load(*copy, data), StateError);
}

}  // namespace
}  // namespace s3cev40::testing
