#pragma once
// `serve --gdb`: the debugger beside the front panel. The board as the debugger's target,
// held and let run by the debugger as on `run --gdb`, with the panel's runner thread as the
// board's thread: every access the debugger makes to the board is done on that thread
// between two slices, so the page and the debugger never touch the board at once, and the
// page goes on being served while the debugger holds the board.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "front/cli/debugger.h"
#include "front/panel/board_holder.h"

namespace s3cev40 {

class PanelDebugger : public BoardHolder {
 public:
  // nullptr without --gdb. Listens at once (DebuggerError when it cannot), but takes debuggers
  // only from start() on, once the runner that lends it the board exists.
  static std::unique_ptr<PanelDebugger> open(Board& board, const DebuggerOptions& options);
  PanelDebugger(Board& board, const DebuggerOptions& options);
  ~PanelDebugger() override;

  uint16_t port() const { return server_.port(); }
  void start() { server_.start(); }
  // Closes the debugger's connection; before the runner goes.
  void stop() { server_.stop(); }

  // --- BoardHolder.
  void set_wake(std::function<void()> wake) override;
  void lend(BoardAccess& access) override { access_ = &access; }
  bool holding() override { return target_.held(); }
  bool in_control() override { return target_.attached(); }
  bool connected() override { return server_.connected(); }
  void run(Board& board, uint64_t ns) override;
  void standing_still() override { target_.standing_still(); }
  void stop(const std::string& why) override { target_.request_stop(why); }
  void booted(Board& board, const std::string& why) override;
  bool take_kill() override;
  void ended() override { target_.run_ended(); }
  DebuggerState state() override;

 private:
  class Relay;

  std::string why_held();

  Board* board_;
  std::string address_;
  BoardAccess* access_ = nullptr;
  gdb::BoardTarget target_;
  std::unique_ptr<Relay> relay_;  // what the stub talks to
  gdb::Server server_;
  bool kill_taken_ = false;
  unsigned attachments_at_boot_ = 0;  // debuggers that came before the program was killed
};

}  // namespace s3cev40
