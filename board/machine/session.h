#pragma once
// The board's thread and its command queue. Front ends post commands (work on the board) from
// any thread; the session's thread runs them between two pieces of the run loop, so that only
// that thread touches the board. Holders (a debugger) are registered with the session: the
// board runs only when they let it, and their own work on the board (reading memory, placing a
// breakpoint) is a command like any other.
//
// The client gives the thread its loop (the front panel's: pace, publish, run a slice), which
// runs the commands posted, waits for commands or for the wall clock, and runs the board
// through run_for() until stopping() says to end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "machine/board.h"
#include "machine/holder.h"
#include "sim/duration.h"

namespace s3cev40 {

// Commands waiting for the board's thread; more are refused (README, "Limits").
inline constexpr size_t kMaxQueuedCommands = 1024;

class Session {
 public:
  using Command = std::function<void()>;
  using WallClock = std::chrono::steady_clock;

  Session() = default;
  // Stops the thread; the holder no longer wakes it.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- Before start().
  // The holder the board runs under (one: the debugger), which outlives the session; it wakes
  // the thread when it changes.
  void add_holder(Holder& holder);
  Holder* holder() const { return holder_; }
  // How the client boots the board afresh, saying `why` (from the board's thread); may throw
  // std::runtime_error (one line).
  void set_reboot(std::function<void(const std::string& why)> reboot) {
    reboot_ = std::move(reboot);
  }
  // Run around each holder's command (on_board): before, to bring the board up to date (a
  // fresh boot after a kill); after, to show what it did.
  void set_holder_work_hooks(Command before, Command after) {
    before_work_ = std::move(before);
    after_work_ = std::move(after);
  }

  // --- The thread.
  void start(std::function<void()> loop);
  // Asks the loop to end and waits for it. From then on, commands that wait for their answer
  // run on their callers' threads, since nothing else touches the board.
  void stop();
  bool stopping();
  bool on_board_thread() const { return std::this_thread::get_id() == thread_id_; }

  // --- Any thread.
  // Queues a command; false, and the command dropped, when kMaxQueuedCommands already wait.
  bool post(Command command);
  // Runs `work` on the board's thread between two pieces of work and returns once it has run:
  // at once when called there, on the calling thread when the board's thread has ended.
  void on_board(const Command& work);
  // A holder's change: a waiting thread looks again.
  void wake();

  // --- The board's thread.
  // Runs the commands waiting, in the order they came (stopping ends it).
  void run_posted();
  bool has_posted();
  // Waits until `deadline`, a command, a wake or stop(); true unless the deadline came first.
  bool wait_until(WallClock::time_point deadline);
  // Forgets wakes that came before: the loop has looked at the holder since.
  void clear_wake();
  // The board boots afresh through the client (a debugger's `monitor reset`).
  void reboot(const std::string& why) { reboot_(why); }
  // One piece of the run loop's work on `board`: at most `length` of virtual time, or what the
  // holder asks for instead.
  RunResult run_for(Board& board, Duration length);

 private:
  struct Entry {
    Command command;
    const Command* work = nullptr;  // on_board's, in place of the command
    bool* done = nullptr;
  };
  void run(Entry& entry);
  void end_waits();

  Holder* holder_ = nullptr;
  std::function<void(const std::string&)> reboot_;
  Command before_work_, after_work_;

  std::mutex mutex_;
  std::condition_variable wake_, worked_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  bool ended_ = false;  // the thread has ended: on_board works on its caller's thread
  bool woken_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace s3cev40
