// The board's thread of the panel: pause, resume and reset as the page asks for them.
#include "front/panel/board_runner.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

namespace s3cev40 {
namespace {

ElfImage spinning_program() {
  constexpr uint32_t kCode = 0x0c100000;
  return ElfImage::from_code(kCode, {0xe2500001 /* subs r0, r0, #1 */, 0xeafffffd /* b . - 4 */},
                             {{"main", kCode, 8, true}});
}

// Starts the IIS interface in both directions with both FIFOs on, as the recorder does at boot
// (prescalers 7, IISMOD 0xc9, IISFCON 0x300, IISCON 3), then loops on `loop` (two words, the
// second branching back to the first).
ElfImage audio_program(uint32_t loop_first) {
  constexpr uint32_t kCode = 0x0c100000;
  const std::vector<uint32_t> words = {
      0xe3a01507,              // mov r1, #0x01c00000
      0xe3811946,              // orr r1, r1, #0x00118000: the IIS block
      0xe3a00077, 0xe5810008,  // IISPSR = 0x77
      0xe3a000c9, 0xe5810004,  // IISMOD = 0xc9
      0xe3a00c03, 0xe581000c,  // IISFCON = 0x300
      0xe3a00003, 0xe5810000,  // IISCON = 3
      loop_first, 0xeafffffd,  // the loop
  };
  return ElfImage::from_code(kCode, words,
                             {{"main", kCode, static_cast<uint32_t>(4 * words.size()), true}});
}

// Keeps what the runner publishes; waits for a state that satisfies a condition.
class StateLog : public PanelListener {
 public:
  void on_booted() override {
    std::lock_guard lock(mutex_);
    ++boots_;
  }
  void on_console(std::string) override {}
  void on_picture(GreyImage) override {}
  void on_audio(std::vector<StereoFrame>, double) override {}
  void on_notice(std::string message) override {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(message));
    changed_.notify_all();
  }
  // The first notice, waited for.
  std::string notice() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !notices_.empty(); }))
      ADD_FAILURE() << "no notice came";
    return notices_.empty() ? std::string() : notices_.front();
  }
  void on_state(PanelState state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(std::move(state));
    changed_.notify_all();
  }

  // The first state from now on that satisfies `condition` (a failed test rather than a hang
  // if none comes).
  PanelState next(const std::function<bool(const PanelState&)>& condition) {
    std::unique_lock lock(mutex_);
    size_t seen = states_.size();
    const bool found = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (; seen < states_.size(); ++seen)
        if (condition(states_[seen])) return true;
      return false;
    });
    // A board that stopped by itself says why in a notice.
    if (!found)
      ADD_FAILURE() << "no such state came; the last of " << states_.size() << " was at "
                    << (states_.empty() ? 0.0 : states_.back().seconds) << " s"
                    << (states_.empty() || !states_.back().paused ? "" : ", paused")
                    << (notices_.empty() ? "" : "; the runner said: " + notices_.back());
    return found ? states_[seen] : PanelState{};
  }
  int boots() {
    std::lock_guard lock(mutex_);
    return boots_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PanelState> states_;
  std::vector<std::string> notices_;
  int boots_ = 0;
};

class BoardRunnerTest : public ::testing::Test {
 protected:
  BoardRunnerTest() { runner.start(); }

  PanelBoard board{spinning_program(), "silence"};
  StateLog log;
  BoardRunner runner{board, log, RunMode::kFast,
                     RunnerTiming{.state_interval = std::chrono::milliseconds(20)}};
};

TEST_F(BoardRunnerTest, PauseHoldsTheVirtualTimeAndResumeRunsItOn) {
  log.next([](const PanelState& s) { return s.seconds > 0.1; });
  runner.submit(PauseCommand{});
  const double held = log.next([](const PanelState& s) { return s.paused; }).seconds;
  // The states that follow while paused all show the same moment, and no pace.
  for (int i = 0; i < 5; ++i) {
    const PanelState s = log.next([](const PanelState&) { return true; });
    EXPECT_EQ(s.seconds, held);
    EXPECT_EQ(s.real_time_factor, 0);
  }
  runner.submit(ResumeCommand{});
  const PanelState resumed = log.next([&](const PanelState& s) { return s.seconds > held; });
  EXPECT_FALSE(resumed.paused);
}

TEST_F(BoardRunnerTest, AStepWhilePausedRunsExactlyTheTimeAskedFor) {
  log.next([](const PanelState& s) { return s.seconds > 0.05; });
  runner.submit(PauseCommand{});
  const double held = log.next([](const PanelState& s) { return s.paused; }).seconds;
  runner.submit(StepCommand{10'000'000});
  const PanelState stepped = log.next([&](const PanelState& s) { return s.seconds != held; });
  EXPECT_NEAR(stepped.seconds - held, 0.010, 1e-9);
  EXPECT_TRUE(stepped.paused);
  // A step asked for while running pauses first.
  runner.submit(ResumeCommand{});
  log.next([&](const PanelState& s) { return !s.paused && s.seconds > stepped.seconds; });
  runner.submit(StepCommand{1'000'000});
  EXPECT_TRUE(log.next([](const PanelState& s) { return s.paused; }).paused);
}

TEST_F(BoardRunnerTest, AProgramThatNeverWaitsKeepsTheCpuBusy) {
  const PanelState s = log.next([](const PanelState& s) { return s.busy > 0; });
  EXPECT_GT(s.busy, 0.99);
  EXPECT_LE(s.busy, 1.0);
}

TEST_F(BoardRunnerTest, APacedSpeedHoldsTheVirtualTimeToThatShareOfTheWallClock) {
  // The pace never runs ahead of its share of the wall clock since the command, though after a
  // stall it catches up in bursts: measured from before the command, a loaded machine can only
  // make the share smaller.
  const auto submitted = std::chrono::steady_clock::now();
  runner.submit(SpeedCommand{RunMode::kRealTime, 0.25});
  const PanelState s = log.next([](const PanelState& s) { return s.speed == 0.25; });
  EXPECT_EQ(s.mode, RunMode::kRealTime);
  const PanelState later =
      log.next([&](const PanelState& n) { return n.seconds > s.seconds + 0.1; });
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - submitted;
  EXPECT_LT((later.seconds - s.seconds) / wall.count(), 0.35);
}

TEST_F(BoardRunnerTest, ResetBootsTheImageAfresh) {
  const double before = log.next([](const PanelState& s) { return s.seconds > 0.2; }).seconds;
  runner.submit(PauseCommand{});
  runner.submit(ResetCommand{});
  const PanelState after = log.next([&](const PanelState& s) { return s.seconds < before; });
  EXPECT_EQ(after.seconds, 0);
  EXPECT_EQ(after.instructions, 0u);
  EXPECT_EQ(log.boots(), 2);
}

// The board listens while its firmware reads what the codec delivers, not while the receive
// FIFO merely fills up once after the interface starts.
TEST(BoardRunnerListening, OnlyWhileTheFirmwareReadsTheReceiveFifo) {
  const struct {
    const char* what;
    uint32_t loop_first;
    bool listening;
  } cases[] = {{"nobody reads the FIFO", 0xe2500001 /* subs r0, r0, #1 */, false},
               {"the program reads IISFIF", 0xe5912010 /* ldr r2, [r1, #0x10] */, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PanelBoard board{audio_program(c.loop_first), "silence"};
    StateLog log;
    BoardRunner runner{board, log, RunMode::kFast,
                       RunnerTiming{.state_interval = std::chrono::milliseconds(20)}};
    runner.start();
    // The first state whose rates were measured, which covers the start of the interface.
    const PanelState s =
        log.next([](const PanelState& s) { return s.listening || s.real_time_factor > 0; });
    EXPECT_EQ(s.listening, c.listening) << "at " << s.seconds << " s";
  }
}

TEST(BoardRunnerQueue, IsBoundedAndAFloodOfResetsBootsOnce) {
  PanelBoard board{spinning_program(), "silence"};
  StateLog log;
  BoardRunner runner{board, log, RunMode::kFast};
  for (size_t i = 0; i < kMaxQueuedCommands; ++i) EXPECT_TRUE(runner.submit(ResetCommand{}));
  EXPECT_FALSE(runner.submit(ResetCommand{})) << "the queue is full";
  runner.start();
  log.next([](const PanelState& s) { return s.seconds > 0.01; });
  EXPECT_EQ(log.boots(), 2) << "the start, and one reset for the whole batch";
  EXPECT_TRUE(runner.submit(PauseCommand{}));
}

TEST(BoardRunnerReset, ARefusedResetIsANoticeAndTheBoardRunsOn) {
  const std::filesystem::path mic = std::filesystem::path(::testing::TempDir()) / "runner_mic.wav";
  {
    SF_INFO info{};
    info.samplerate = 15625;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(mic.c_str(), SFM_WRITE, &info);
    sf_close(f);
  }
  PanelBoard board{spinning_program(), mic.string()};
  StateLog log;
  BoardRunner runner{board, log, RunMode::kFast};
  runner.start();
  const double before = log.next([](const PanelState& s) { return s.seconds > 0.05; }).seconds;
  std::filesystem::remove(mic);
  runner.submit(ResetCommand{});
  EXPECT_EQ(log.notice().rfind("the board was not reset: " + mic.string() + ": cannot open", 0),
            0u);
  EXPECT_GT(log.next([&](const PanelState& s) { return s.seconds > before + 0.05; }).seconds,
            before);
  EXPECT_EQ(log.boots(), 1);
}

}  // namespace
}  // namespace s3cev40
