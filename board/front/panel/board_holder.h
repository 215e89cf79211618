#pragma once
// What may hold the panel's board still besides the page: a debugger (serve --gdb). The
// runner asks it before every slice and lets it run each slice, so the board runs only when
// it allows; the page's own controls defer to it while it is in control (README, "The front
// panel beside a debugger").
//
// Threads: everything is called from the runner's thread but set_wake, lend and connected(),
// which any thread may call; the holder calls `wake` from any thread whenever holding() or
// in_control() may have changed.
#include <cstdint>
#include <functional>
#include <string>

#include "machine/board.h"
#include "front/panel/panel_protocol.h"

namespace s3cev40 {

// What the runner lends its holder: work done on the board's thread.
class BoardAccess {
 public:
  virtual ~BoardAccess() = default;
  // Runs `work` on the board's thread between two slices and returns once it has run (at once
  // on the calling thread when the board's thread has ended).
  virtual void on_board(const std::function<void()>& work) = 0;
  // From inside on_board's work: a fresh boot, as the page's reset does; the holder hears of
  // it through booted(). Throws std::runtime_error (one line) when it cannot be done.
  virtual void reboot() = 0;
};

class BoardHolder {
 public:
  virtual ~BoardHolder() = default;

  // Once, before the runner starts: how to wake the runner, and what it lends.
  virtual void set_wake(std::function<void()> wake) = 0;
  virtual void lend(BoardAccess& access) = 0;

  // The board must stand still now.
  virtual bool holding() = 0;
  // A debugger decides when the board runs: it holds the board or has let it run.
  virtual bool in_control() = 0;
  // A debugger is attached now.
  virtual bool connected() = 0;
  // Runs `ns` of virtual time (or what the debugger asked for instead), after which a halt or
  // a stop asked for makes it hold the board.
  virtual void run(Board& board, uint64_t ns) = 0;
  // The board does not run (paused or halted): a debugger waiting to stop it has it now.
  virtual void standing_still() = 0;
  // The page's pause while the debugger lets the board run: it stops as at the debugger's
  // interrupt, and the debugger shows `why`.
  virtual void stop(const std::string& why) = 0;
  // The board was booted afresh, as `board`; a debugger in control holds it there, and hears
  // `why` when it had let it run.
  virtual void booted(Board& board, const std::string& why) = 0;
  // The debugger killed the program: true once, and the runner boots afresh.
  virtual bool take_kill() = 0;
  // The runner ends: a debugger hears that the program exited.
  virtual void ended() = 0;
  virtual DebuggerState state() = 0;
};

}  // namespace s3cev40
