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

namespace s3cev40 {

struct DebuggerOptions {
  int port = -1;  // -1: no debugger
  bool no_wait = false;
  std::string host = "127.0.0.1";
};

void add_debugger_options(CLI::App& command, DebuggerOptions& options);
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

class Debugger {
 public:
  // nullptr without --gdb. Listens at once and says where on standard error; with --gdb the
  // board is held before its first instruction until a debugger continues it.
  static std::unique_ptr<Debugger> open(Board& board, const DebuggerOptions& options,
                                        const std::string& image);
  Debugger(Board& board, const DebuggerOptions& options);

  gdb::BoardTarget& target() { return target_; }
  uint16_t port() const { return server_.port(); }

 private:
  gdb::BoardTarget target_;
  gdb::Server server_;
};

}  // namespace s3cev40
