#pragma once
// The `monitor` commands on the board, each answered in one line:
//   time                    the virtual time and the cycle
//   reset                   a fresh boot of the image, stopped at main (a power-on from the
//                           flash for a board booted from it, stopped at its first instruction)
//   press KEY [DURATION]    the operator presses KEY now and lets go DURATION later (200ms)
//   hold KEY, release KEY   presses KEY and keeps it held; lets go of it
//   console                 what UART0 has sent since the last `console`
//   screenshot FILE         saves what the LCD shows as a PNG
//   trace on|off            device register accesses written out as they happen
// Keys are named as on the command line (0..9, a..f, left, right). Presses take effect as the
// board runs on: a press, then `continue`, and the firmware sees the key.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "machine/board.h"

namespace s3cev40::gdb {

class BoardMonitor {
 public:
  using Output = std::function<void(const std::string& line)>;
  using Reset = std::function<void()>;
  // `trace_out` takes the trace's lines (standard error for the command).
  BoardMonitor(Board& board, Output trace_out) : board_(&board), trace_out_(std::move(trace_out)) {}
  // The board to operate from now on (the front panel makes a new one at every boot).
  // A trace that is on goes on with it.
  void rebind(Board& board);
  // How `reset` boots afresh (rebinding the monitor to the board it makes; a
  // std::runtime_error is the answer's problem); by default the board boots its image again in
  // place (the front panel boots through its own reset instead).
  void set_reset(Reset reset) { reset_hook_ = std::move(reset); }
  // One command line; the answer, or what is wrong with the command.
  std::string run(std::string_view line);
  // `reset` asked for a fresh boot: true once, then false.
  bool take_reset() { return std::exchange(reset_, false); }

 private:
  std::string time() const;
  std::string reset();
  std::string input(std::string_view verb, std::string_view args);
  std::string console();
  std::string screenshot(std::string_view file);
  std::string trace(std::string_view state);
  void install_trace();

  Board* board_;
  Output trace_out_;
  Reset reset_hook_;
  size_t console_seen_ = 0;
  bool reset_ = false;
  bool tracing_ = false;
};

}  // namespace s3cev40::gdb
