// The board's session: commands run on its thread in the order posted, a holder's work waits
// for its answer, and once the thread has ended that work runs on its caller's thread.
#include "machine/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace s3cev40 {
namespace {

using namespace std::chrono_literals;

// The loop a client gives its session: commands, then a short wait, until told to stop.
void command_loop(Session& session) {
  while (!session.stopping()) {
    session.run_posted();
    session.wait_until(Session::WallClock::now() + 50ms);
  }
}

TEST(Session, CommandsRunOnTheBoardsThreadInTheOrderPostedAndOnBoardWaitsForItsWork) {
  Session session;
  session.start([&] { command_loop(session); });
  std::vector<int> order;
  std::thread::id ran_on;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.post([&order, i] { order.push_back(i); }));
  session.on_board([&] {
    ran_on = std::this_thread::get_id();
    order.push_back(3);
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  session.stop();
  session.on_board([&] { ran_on = std::this_thread::get_id(); });  // nothing else runs now
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Session, AFullQueueRefusesTheNextCommand) {
  Session session;  // not started: nothing takes the commands
  for (size_t i = 0; i < kMaxQueuedCommands; ++i) ASSERT_TRUE(session.post([] {}));
  EXPECT_FALSE(session.post([] {}));
  int ran = 0;
  session.run_posted();
  EXPECT_TRUE(session.post([&] { ++ran; }));
  session.run_posted();
  EXPECT_EQ(ran, 1);
}

// A holder whose change wakes the session's waiting thread.
class ChangingHolder final : public Holder {
 public:
  Work next_work(const std::function<bool()>&) override { return Work::kRun; }
  void work_done(const RunResult&, Work) override {}
  bool held() override { return false; }
  void run_ended() override {}
  void set_change_listener(std::function<void()> listener) override {
    listener_ = std::move(listener);
  }
  std::function<void()> listener_;
};

TEST(Session, AHoldersChangeEndsAWaitAndAClearedOneDoesNot) {
  ChangingHolder holder;  // a holder outlives the session it is added to
  Session session;
  session.add_holder(holder);
  EXPECT_EQ(session.holder(), &holder);
  holder.listener_();
  EXPECT_TRUE(session.wait_until(Session::WallClock::now() + 10s));
  session.clear_wake();
  EXPECT_FALSE(session.wait_until(Session::WallClock::now() + 1ms));
}

}  // namespace
}  // namespace s3cev40
