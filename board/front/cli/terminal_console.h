#pragma once
// The terminal as UART0's console, as a terminal program makes it: while the console lives,
// standard input is in raw mode (no echo, no line editing, Ctrl-C and Ctrl-Z are keys for the
// board), each key is handed on as it is typed, and Ctrl-] then q asks to end the run.
// Output processing stays on, so that the program's own lines still end at the left margin.
//
// The terminal's settings are restored when the console ends, and on every other way out of
// the process: exit(), a fatal signal (SIGQUIT, SIGABRT, SIGSEGV, ...), which is then raised
// again; SIGTSTP restores them before the process stops and SIGCONT makes it raw again.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace s3cev40 {

// The escape, stated to the user on the console's first line.
inline constexpr char kEscapeKey = 0x1d;  // Ctrl-]
inline constexpr const char* kEscapeHelp = "Ctrl-] then q";

// The keys typed, with the escape taken out: Ctrl-] then q (or Q) ends the run, Ctrl-] twice
// sends one Ctrl-], Ctrl-] then any other key sends both.
class EscapeFilter {
 public:
  // The bytes to send for `typed`; after the escape, nothing more is taken.
  std::string filter(const std::string& typed);
  bool escaped() const { return escaped_; }

 private:
  bool pending_ = false;  // the last key was Ctrl-]
  bool escaped_ = false;
};

class TerminalConsole {
 public:
  // A live console on `fd` when it is a terminal this process may use, in the foreground
  // of its session; nullptr otherwise (piped input, a background job).
  static std::unique_ptr<TerminalConsole> open(int fd = 0);
  ~TerminalConsole();
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Waits up to `timeout` for a key (returns early on a signal too), then takes at most `max`
  // bytes typed, the escape taken out.
  std::string keys(std::chrono::nanoseconds timeout, size_t max);
  // The user typed the escape.
  bool escaped() const { return filter_.escaped(); }
  // The terminal has gone (hung up, closed): nothing more can be typed.
  bool gone() const { return gone_; }

 private:
  explicit TerminalConsole(int fd) : fd_(fd) {}

  int fd_;
  EscapeFilter filter_;
  bool gone_ = false;
};

}  // namespace s3cev40
