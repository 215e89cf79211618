// `run --flash` on a terminal: the terminal is UART0's live console. A shell of our own
// (images/shell.S) is driven through a pseudo-terminal as a user would: its prompt, a command
// typed and answered, keys that a cooked terminal would have taken (Ctrl-C) reaching the
// board, and every way out leaving the terminal's settings as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu_engine.h"

namespace s3cev40 {
namespace {

namespace fs = std::filesystem;

// Only a give-up for a broken run: every wait ends on what the terminal shows.
constexpr auto kGiveUp = std::chrono::seconds(60);

// The command on a fresh pseudo-terminal, as its controlling terminal in the foreground.
class TerminalRun {
 public:
  explicit TerminalRun(std::vector<std::string> args) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    slave_name_ = ::ttyname(slave_);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {               // only async-signal-safe calls until exec
      const rlimit no_core{0, 0};  // a run ended by SIGQUIT leaves no core file
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(slave_);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  bool started() const { return pid_ > 0; }
  // The terminal's settings as `stty -g` prints them.
  std::string stty() const {
    const fs::path out = fs::path(::testing::TempDir()) / ("stty_" + std::to_string(::getpid()));
    const std::string command = "stty -g <" + slave_name_ + " >" + out.string();
    if (std::system(command.c_str()) != 0) return "stty failed";
    std::ostringstream text;
    text << std::ifstream(out).rdbuf();
    fs::remove(out);
    return text.str();
  }
  void type(const std::string& keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads what the terminal shows until it holds `text` after what was seen before; false
  // if the run gave up first.
  bool wait_for(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    while (shown_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up || !read_some(100)) return false;
    }
    seen_ = shown_.find(text, seen_) + text.size();
    return true;
  }
  // Waits for the process to end, reading the terminal meanwhile: its exit status, or 128 +
  // the signal that ended it.
  int wait_exit() {
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > give_up) return -1;
      read_some(20);
    }
    exited_ = true;
    while (read_some(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int number) const { ::kill(pid_, number); }
  const std::string& shown() const { return shown_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return timeout_ms > 0;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    shown_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1, slave_ = -1;
  std::string slave_name_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string shown_;
  size_t seen_ = 0;
};

std::vector<std::string> shell_run() {
  std::vector<std::string> args{S3CEV40_BIN, "run", "--flash",
                                std::string(BOOT_IMAGE_DIR) + "/shell.bin"};
  if (default_cpu_engine() == CpuEngineKind::kUnicorn)
    args.insert(args.end(), {"--cpu", "unicorn"});
  return args;
}

TEST(LiveConsole, AShellOnTheTerminalAnswersWhatIsTypedAndTheEscapeRestoresTheTerminal) {
  TerminalRun run(shell_run());
  ASSERT_TRUE(run.started());
  const std::string before = run.stty();
  ASSERT_TRUE(run.wait_for("Ctrl-] then q ends the run")) << run.shown();
  ASSERT_TRUE(run.wait_for("probe> ")) << run.shown();
  EXPECT_NE(run.stty(), before) << "raw mode while the console lives";

  run.type("hello\r");
  ASSERT_TRUE(run.wait_for("hello")) << "the shell's echo: " << run.shown();
  ASSERT_TRUE(run.wait_for("hello, operator")) << run.shown();
  ASSERT_TRUE(run.wait_for("probe> ")) << run.shown();
  // Ctrl-C is a key for the board here, as in a terminal program; the run goes on.
  run.type("a\x03z\r");
  ASSERT_TRUE(run.wait_for("unknown command: a\x03z")) << run.shown();
  ASSERT_TRUE(run.wait_for("probe> ")) << run.shown();

  run.type("\x1dq");
  EXPECT_EQ(run.wait_exit(), 130) << "as Ctrl-C ends a run";
  EXPECT_NE(run.shown().find("probe> \r\nstopped from the console (Ctrl-] then q) at "),
            std::string::npos)
      << "the status line on a line of its own: " << run.shown();
  EXPECT_EQ(run.stty(), before);
}

TEST(LiveConsole, EveryWayOutRestoresTheTerminal) {
  const struct {
    const char* way;
    int signal;  // sent to the run, or 0: the shell's "halt" halts the board
    int status;  // the run's exit status (128 + a signal that ended the process)
    const char* status_line;
  } cases[] = {
      {"the board halts", 0, 0, "halted in "},
      {"SIGTERM", SIGTERM, 143, "stopped by SIGTERM at "},
      {"SIGHUP", SIGHUP, 129, "stopped by SIGHUP at "},
      {"SIGQUIT, which ends the process", SIGQUIT, 128 + SIGQUIT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    TerminalRun run(shell_run());
    ASSERT_TRUE(run.started());
    const std::string before = run.stty();
    ASSERT_TRUE(run.wait_for("probe> ")) << run.shown();
    ASSERT_NE(run.stty(), before);
    if (c.signal)
      run.signal(c.signal);
    else
      run.type("halt\r");
    EXPECT_EQ(run.wait_exit(), c.status) << run.shown();
    if (c.status_line) {
      EXPECT_NE(run.shown().find(c.status_line), std::string::npos) << run.shown();
    }
    EXPECT_EQ(run.stty(), before);
  }
}

// A run that is given UART0's input, or that runs as a background job of the terminal, leaves
// the terminal alone: the console goes one way, at full speed, as from a pipe.
TEST(LiveConsole, ARunWithUartInputOrInTheBackgroundLeavesTheTerminalAlone) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("live_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "typed.txt") << "hello\r";
  std::string run_line;
  for (const std::string& arg : shell_run()) run_line += "'" + arg + "' ";
  const struct {
    const char* way;
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {"--uart-in",
       [&] {
         std::vector<std::string> args = shell_run();
         args.insert(args.end(), {"--uart-in", (dir / "typed.txt").string(), "--max-time", "1s"});
         return args;
       }(),
       "hello, operator"},
      // A shell with job control puts the run in a process group of its own, not the
      // terminal's foreground one.
      {"a background job",
       {"/bin/sh", "-c", "set -m; " + run_line + "--max-time 1s & wait $!"},
       "time limit reached at 1.00000"},  // where the block the CPU is in ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    TerminalRun run(c.args);
    ASSERT_TRUE(run.started());
    const std::string before = run.stty();
    EXPECT_EQ(run.wait_exit(), 0) << run.shown();
    EXPECT_NE(run.shown().find(c.shown), std::string::npos) << run.shown();
    EXPECT_EQ(run.shown().find("UART0's console"), std::string::npos) << run.shown();
    EXPECT_EQ(run.stty(), before);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40
