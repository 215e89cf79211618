#pragma once
// The debugger's options of `run` and `serve` (--gdb PORT, --gdb-no-wait, --gdb-host H) and the
// stub they open: the board as the target, listening for gdb-multiarch.
#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "front/cli/usage_error.h"
#include "front/gdb/board_target.h"
#include "front/gdb/server.h"
#include "front/panel/board_runner.h"
#include "machine/history.h"
#include "machine/session.h"

namespace s3cev40 {

struct DebuggerOptions {
  int port = -1;  // -1: no debugger
  bool no_wait = false;
  std::string host = "127.0.0.1";
  std::string reverse_window;  // empty: no history kept
};

void add_debugger_options(CLI::App& command, DebuggerOptions& options);
// --reverse-window DURATION (run only: its run loop keeps the history).
void add_reverse_option(CLI::App& command, DebuggerOptions& options);
// The history's window from --reverse-window (UsageError for one that is no duration).
Duration reverse_window(const DebuggerOptions& options);
// Refuses --gdb-no-wait and --gdb-host without --gdb; false when there is no --gdb.
bool debugger_wanted(const DebuggerOptions& options);
// The stub's options from the command's (a port out of range is refused).
gdb::ServerOptions server_options(const DebuggerOptions& options);
// The command that debugs `image` (an ELF file, or a raw .bin flash image, which has no
// symbols) through the stub at `port`.
std::string debugger_command(const std::string& image, uint16_t port);
// Says on standard error where the debugger may attach, warning of a --gdb-host beyond this
// machine.
void announce_debugger(const DebuggerOptions& options, uint16_t port, const std::string& image);

// The board as the debugger's target, and the stub that serves it. On `run` the target is the
// run loop's holder; on `serve` it holds the front panel's board through the panel's session,
// and every access the debugger makes to the board is a command of the session, made on the
// board's thread between two slices, so that the page and the debugger never touch the board
// at once and the page goes on being served while the debugger holds the board.
class Debugger {
 public:
  // nullptr without --gdb. Listens at once (UsageError when it cannot), but takes debuggers
  // only from start() on. With --gdb the board is held before its first instruction until a
  // debugger continues it.
  static std::unique_ptr<Debugger> open(Board& board, const DebuggerOptions& options);
  Debugger(Board& board, const DebuggerOptions& options);
  ~Debugger();

  gdb::BoardTarget& target() { return target_; }
  // The history for a debugger that goes back: the run loop records into it.
  History& history() { return history_; }
  uint16_t port() const { return server_.port(); }
  // Takes debuggers. With a `session` (registered with it before it starts), the debugger
  // holds the session's board and reaches it through the session's commands.
  void start(Session* session = nullptr);
  // Closes the debugger's connection; before the session ends.
  void stop() { server_.stop(); }
  // What the front panel shows of the debugger.
  DebuggerView view();

 private:
  class Relay;

  DebuggerState state();
  std::string why_held();

  std::string address_;
  Session* session_ = nullptr;
  gdb::BoardTarget target_;
  History history_;
  std::unique_ptr<Relay> relay_;  // what the stub talks to
  gdb::Server server_;
  unsigned restarts_seen_ = 0;
  unsigned attachments_at_boot_ = 0;  // debuggers that came before the program was killed
};

}  // namespace s3cev40
