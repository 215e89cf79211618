#include "front/cli/terminal_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace s3cev40 {

std::string EscapeFilter::filter(const std::string& typed) {
  std::string out;
  for (const char key : typed) {
    if (escaped_) break;
    if (pending_) {
      pending_ = false;
      if (key == 'q' || key == 'Q') {
        escaped_ = true;
        break;
      }
      out += kEscapeKey;
      if (key != kEscapeKey) out += key;
      continue;
    }
    if (key == kEscapeKey)
      pending_ = true;
    else
      out += key;
  }
  return out;
}

namespace {

// The one terminal in raw mode, for the handlers that put it back on the way out. Only
// async-signal-safe calls touch it from a handler.
int terminal_fd = -1;
termios saved_settings{}, raw_settings{};
volatile std::sig_atomic_t terminal_raw = 0;

bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

void restore_terminal() {
  if (terminal_raw) ::tcsetattr(terminal_fd, TCSANOW, &saved_settings);
}

extern "C" void restore_at_exit() { restore_terminal(); }

// A fatal signal: the terminal back as it was, then the signal's own action (the handler is
// installed with SA_RESETHAND, so the signal raised again ends the process as it would have).
extern "C" void restore_and_raise(int signal) {
  restore_terminal();
  ::raise(signal);
}

extern "C" void restore_and_stop(int) {
  restore_terminal();
  ::raise(SIGSTOP);
}

extern "C" void raw_again(int) {
  if (terminal_raw && in_foreground(terminal_fd)) ::tcsetattr(terminal_fd, TCSANOW, &raw_settings);
}

constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE};

struct SavedActions {
  struct sigaction fatal[std::size(kFatalSignals)], stop, resume;
} saved_actions;

void install(int signal, void (*handler)(int), int flags, struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, old);
}

void install_handlers() {
  static bool registered = false;
  if (!std::exchange(registered, true)) std::atexit(restore_at_exit);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    install(kFatalSignals[i], restore_and_raise, SA_RESETHAND, &saved_actions.fatal[i]);
  install(SIGTSTP, restore_and_stop, SA_RESTART, &saved_actions.stop);
  install(SIGCONT, raw_again, SA_RESTART, &saved_actions.resume);
}

void remove_handlers() {
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &saved_actions.fatal[i], nullptr);
  ::sigaction(SIGTSTP, &saved_actions.stop, nullptr);
  ::sigaction(SIGCONT, &saved_actions.resume, nullptr);
}

// Raw input as a terminal program sets it: bytes as typed, no echo, no signals from keys, no
// flow control; output processing as it was.
termios raw_from(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::open(int fd) {
  if (terminal_raw || !::isatty(fd) || !in_foreground(fd)) return nullptr;
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return nullptr;
  terminal_fd = fd;
  saved_settings = settings;
  raw_settings = raw_from(settings);
  install_handlers();
  terminal_raw = 1;
  if (::tcsetattr(fd, TCSANOW, &raw_settings) != 0) {
    terminal_raw = 0;
    remove_handlers();
    return nullptr;
  }
  return std::unique_ptr<TerminalConsole>(new TerminalConsole(fd));
}

TerminalConsole::~TerminalConsole() {
  restore_terminal();
  terminal_raw = 0;
  remove_handlers();
}

std::string TerminalConsole::keys(std::chrono::nanoseconds timeout, size_t max) {
  const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
  // A job put in the background may not read its terminal: it waits until it is back. With
  // no room for keys, they wait in the terminal.
  if (gone_ || escaped() || max == 0 || !in_foreground(fd_)) {
    ::poll(nullptr, 0, ms);
    return {};
  }
  pollfd terminal{.fd = fd_, .events = POLLIN, .revents = 0};
  if (::poll(&terminal, 1, ms) <= 0) return {};  // nothing typed, or a signal
  if (!(terminal.revents & POLLIN)) {
    gone_ = (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return {};
  }
  std::string typed(max, '\0');
  const ssize_t n = ::read(fd_, typed.data(), max);
  if (n < 0 && errno == EINTR) return {};
  if (n <= 0) {  // readable yet nothing to read: the terminal has hung up
    gone_ = true;
    return {};
  }
  typed.resize(static_cast<size_t>(n));
  return filter_.filter(typed);
}

}  // namespace s3cev40
