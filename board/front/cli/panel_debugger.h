#pragma once
// `serve --gdb`: the debugger beside the front panel. The board's target is the holder of the
// panel's session: the debugger holds the board and lets it run as on `run --gdb`, and every
// access it makes to the board is a command on the session's thread between two slices, so
// the page and the debugger never touch the board at once, and the page goes on being served
// while the debugger holds the board.
#include <memory>
#include <string>

#include "front/cli/debugger.h"
#include "front/panel/board_runner.h"
#include "machine/session.h"

namespace s3cev40 {

class PanelDebugger {
 public:
  // nullptr without --gdb. Listens at once (UsageError when it cannot), but takes debuggers
  // only from start() on.
  static std::unique_ptr<PanelDebugger> open(Board& board, const DebuggerOptions& options);
  PanelDebugger(Board& board, const DebuggerOptions& options);
  ~PanelDebugger();

  uint16_t port() const { return server_.port(); }
  // Holds the board of `session` (registered before the session starts) and takes debuggers.
  void start(Session& session);
  // Closes the debugger's connection; before the session ends.
  void stop() { server_.stop(); }
  // What the page shows of the debugger.
  DebuggerView view();

 private:
  class Relay;

  DebuggerState state();
  std::string why_held();

  std::string address_;
  Session* session_ = nullptr;
  gdb::BoardTarget target_;
  std::unique_ptr<Relay> relay_;  // what the stub talks to
  gdb::Server server_;
  unsigned restarts_seen_ = 0;
  unsigned attachments_at_boot_ = 0;  // debuggers that came before the program was killed
};

}  // namespace s3cev40
