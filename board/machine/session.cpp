/*
 * Hands work from other threads to the one thread that runs the board. Callers queue entries under
 * mutex_ and signal wake_; the loop given to start() takes them out through run_posted(), and
 * worked_ tells on_board() callers that theirs is done. Once ended_ is set, those callers do the
 * work themselves.
 */
#include "machine/session.h"

#include "machine/runner.h"

namespace s3cev40 {

Session::~Session() {
  stop();
  if (holder_) holder_->set_change_listener(nullptr);
}

void Session::add_holder(Holder& holder) {
  holder_ = &holder;
  holder.set_change_listener([this] { wake(); });
}

void Session::start(std::function<void()> loop) {
  if (thread_.joinable()) return;
  {
    // Cleared before the thread exists, or the new loop could still see the last stop.
    std::lock_guard lock(mutex_);
    stopping_ = ended_ = false;
  }
  thread_ = std::thread([this, loop = std::move(loop)] {
    thread_id_ = std::this_thread::get_id();
    loop();
    end_waits();
  });
}

void Session::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  end_waits();  // a session that never started: what waits runs on its callers' threads
}

// Work still waited for is done on its callers' threads from now on.
void Session::end_waits() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // These entries point into the stacks of callers about to wake and leave, so they go before
    // worked_ is signalled; posted commands stay queued.
    std::erase_if(queue_, [](const Entry& e) { return e.work != nullptr; });
  }
  worked_.notify_all();
}

bool Session::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool Session::post(Command command) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueuedCommands) return false;
    queue_.push_back(Entry{std::move(command)});
  }
  wake_.notify_all();
  return true;
}

void Session::on_board(const Command& work) {
  if (on_board_thread()) return work();
  {
    std::unique_lock lock(mutex_);
    if (!ended_) {
      bool done = false;
      queue_.push_back(Entry{{}, &work, &done});
      wake_.notify_all();
      // An entry that run_posted() took out but dropped on stopping never sets done; ended_ then
      // releases its caller.
      worked_.wait(lock, [&] { return done || ended_; });
      if (done) return;
    }
  }
  work();  // the board's thread has ended: nothing else touches the board
}

void Session::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void Session::run_posted() {
  std::deque<Entry> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue lets commands run without the mutex, so they may post more, which
    // wait for the next call.
    batch.swap(queue_);
  }
  for (Entry& entry : batch) {
    if (stopping()) return;  // what waits for an answer gets it once the thread has ended
    run(entry);
  }
}

void Session::run(Entry& entry) {
  if (!entry.work) return entry.command();
  if (before_work_) before_work_();
  (*entry.work)();
  {
    // Once done is set the caller may return, and the entry's pointers must not be used again.
    std::lock_guard lock(mutex_);
    *entry.done = true;
  }
  worked_.notify_all();
  if (after_work_) after_work_();
}

bool Session::has_posted() {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

bool Session::wait_until(WallClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // woken_ stays set until clear_wake(), so a wake that comes before the wait still ends it.
  return wake_.wait_until(lock, deadline,
                          [this] { return stopping_ || !queue_.empty() || woken_; });
}

void Session::clear_wake() {
  std::lock_guard lock(mutex_);
  woken_ = false;
}

RunResult Session::run_for(Board& board, Duration length) {
  return Runner(board, holder_).slice(length);
}

}  // namespace s3cev40
