// The recorder on `s3cev40 run --gdb`, debugged by Debian's gdb-multiarch in batch mode as a
// user would: attaching at main, reading registers and device registers, Ctrl-C, a halt in a
// default handler with its backtrace, detaching and attaching again, and a run that is only
// continued ending as it does without the debugger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "raw_gdb_client.h"
#include "test_files.h"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

// A program started with its standard output and error in files.
class Process {
 public:
  Process(std::vector<std::string> args, const fs::path& out, const fs::path& err)
      : out_(out), err_(err) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string nothing = out_.string() + ".in";  // an empty standard input
    posix_spawn_file_actions_addopen(&files, 0, nothing.c_str(), O_RDONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A group of its own: what gdb signals to its group stays away from the test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }
  ~Process() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }
  int wait() {
    int status = 0;
    waited_ = true;
    if (pid_ < 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const { return read_file(out_); }
  std::string errors() const { return read_file(err_); }

  // Waits until `file` holds `text` (false if the process ended first or after a minute,
  // which only guards against a hang: the outcome never depends on the time it takes).
  bool wait_for(const fs::path& file, const std::string& text) const {
    for (int i = 0; i < 6000; ++i) {
      if (read_file(file).find(text) != std::string::npos) return true;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        return read_file(file).find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // CPU time used so far, in clock ticks.
  long cpu_ticks() const {
    std::istringstream stat(read_file("/proc/" + std::to_string(pid_) + "/stat"));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return ticks;
  }
  // True when the process uses (almost) no CPU over a fifth of a second: the board waits.
  bool idle() const {
    const long before = cpu_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return cpu_ticks() - before <= 2;
  }
  const fs::path& out_path() const { return out_; }
  const fs::path& err_path() const { return err_; }
  // A field of its /proc status in KiB (VmRSS, VmHWM); -1 when it is not there.
  long status_kib(const std::string& field) const {
    std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    return -1;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// `s3cev40 run` (or `serve`) of the recorder with a debugger's port, and gdb-multiarch sessions
// against it.
class GdbTest : public ::testing::Test {
 protected:
  void start(const std::string& name, std::vector<std::string> options = {},
             const std::string& command = "run") {
    ASSERT_NE(std::string(GDB_MULTIARCH), "") << "gdb-multiarch was not found when configuring; "
                                                 "run scripts/setup --tests";
    dir_ = temp_dir("gdb_" + name);
    std::vector<std::string> args{S3CEV40_BIN, command, FIRMWARE_ELF, "--gdb", "0"};
    args.insert(args.end(), options.begin(), options.end());
    run_ = std::make_unique<Process>(args, dir_ / "run.out", dir_ / "run.err");
    ASSERT_TRUE(run_->wait_for(run_->err_path(), " at 127.0.0.1:")) << run_->errors();
    const std::regex at(" at 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    const std::string errors = run_->errors();
    ASSERT_TRUE(std::regex_search(errors, m, at)) << errors;
    port_ = m[1];
  }

  // gdb-multiarch -batch with the commands; `while_running` is called once gdb has started,
  // with gdb itself to signal.
  std::string gdb(const std::vector<std::string>& commands,
                  const std::function<void(Process&)>& while_running = {}) {
    std::vector<std::string> args{
        GDB_MULTIARCH, "-batch",          "-nx", FIRMWARE_ELF,
        "-ex",         "set confirm off", "-ex", "target remote :" + port_};
    for (const std::string& c : commands) {
      args.push_back("-ex");
      args.push_back(c);
    }
    const fs::path out = dir_ / ("gdb" + std::to_string(sessions_++) + ".out");
    Process gdb(args, out, out.string() + ".err");
    if (while_running) while_running(gdb);
    gdb.wait();
    return gdb.output() + gdb.errors();
  }

  // Lets a board that runs on its own reach `seconds` of virtual time, asking for it through
  // short sessions that detach again.
  void wait_for_virtual_time(double seconds) {
    const std::regex time("virtual time ([0-9.]+) s");
    for (int i = 0; i < 200; ++i) {
      const std::string out = gdb({"monitor time", "detach"});
      std::smatch m;
      if (std::regex_search(out, m, time) && std::stod(m[1]) >= seconds) return;
    }
    FAIL() << "the board did not reach " << seconds << " s of virtual time";
  }

  // Ctrl-C in gdb once the board runs (gdb has continued it) and the firmware has greeted on
  // the console; again while the board still runs (a Ctrl-C that comes before gdb waits for
  // the board only aborts the command).
  std::function<void(Process&)> interrupt_after_banner() {
    return [this](Process& gdb) {
      EXPECT_TRUE(run_->wait_for(run_->out_path(), "Tirvanel"));
      for (int i = 0; i < 20; ++i) {
        gdb.signal(SIGINT);
        if (run_->idle()) return;
      }
      ADD_FAILURE() << "the board did not stop";
    };
  }

  fs::path dir_;
  std::unique_ptr<Process> run_;
  std::string port_;
  int sessions_ = 0;
};

TEST_F(GdbTest, AttachesAtMainInSupervisorModeAndKillEndsTheRun) {
  start("attach");
  const std::string out = gdb({"bt", "info registers cpsr", "p/x $sp_irq", "monitor time", "kill"});
  EXPECT_NE(out.find("#0  main () at"), std::string::npos) << out;
  EXPECT_NE(out.find("[ M=19 F I ]"), std::string::npos) << out;  // SVC, IRQ and FIQ masked
  EXPECT_NE(out.find("$1 = 0xc7fc000"), std::string::npos) << out;
  EXPECT_NE(out.find("virtual time 0.000000 s, cycle 0, 0 instructions"), std::string::npos) << out;
  EXPECT_EQ(run_->wait(), 0);
  EXPECT_NE(run_->errors().find("killed by the debugger at 0.000000 s"), std::string::npos)
      << run_->errors();
}

TEST_F(GdbTest, CtrlCStopsTheRunningBoardWhereTheDeviceRegistersCanBeRead) {
  start("interrupt");
  // gdb's own Ctrl-C also aborts the command after `continue`: the echo takes that.
  const std::string out = gdb({"continue", "echo", "p/x *(unsigned*)0x01d00000", "bt", "kill"},
                              interrupt_after_banner());
  EXPECT_NE(out.find("Program received signal SIGINT"), std::string::npos) << out;
  EXPECT_NE(out.find("= 0x3"), std::string::npos) << out;  // ULCON0: 8 data bits, no parity
  EXPECT_NE(out.find("main () at"), std::string::npos) << out;
  EXPECT_EQ(run_->wait(), 0);
}

TEST_F(GdbTest, AHaltInADefaultHandlerStopsThereWithItsBacktrace) {
  start("halt", {"--gdb-no-wait"});
  // The banner comes before the menu opens the keypad (which fills the keypad's slot): wait
  // until the menu surely waits for a key.
  ASSERT_TRUE(run_->wait_for(run_->out_path(), "Tirvanel"));
  wait_for_virtual_time(1.0);
  // Attached there, the keypad's slot gets its default handler back, then a key is pressed.
  const std::string out = gdb({"set var *(unsigned*)0x0c7fff80 = isr_KEYPAD_dummy",
                               "monitor press 1", "continue", "bt", "info registers cpsr", "kill"});
  EXPECT_NE(out.find("halted in isr_KEYPAD_dummy (pc 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("Program received signal SIGTRAP"), std::string::npos) << out;
  EXPECT_NE(out.find("#0  isr_KEYPAD_dummy ()"), std::string::npos) << out;
  EXPECT_NE(out.find("[ M=18"), std::string::npos) << out;  // in IRQ mode
  EXPECT_EQ(run_->wait(), 0);
  EXPECT_NE(run_->output().find("isr_KEYPAD_dummy"), std::string::npos);  // the fatal message
}

TEST_F(GdbTest, DetachLetsTheBoardRunAndASecondDebuggerAttaches) {
  start("detach");
  const std::string first = gdb({"monitor time", "detach"});
  EXPECT_NE(first.find("virtual time 0.000000 s"), std::string::npos) << first;
  EXPECT_NE(first.find("detached]"), std::string::npos) << first;
  ASSERT_TRUE(run_->wait_for(run_->out_path(), "Tirvanel"));  // running on its own
  const std::string second = gdb({"bt", "kill"});
  EXPECT_NE(second.find("#0  "), std::string::npos) << second;
  EXPECT_EQ(run_->wait(), 0);
  const std::regex killed("killed by the debugger at ([0-9.]+) s");
  std::smatch m;
  const std::string errors = run_->errors();
  ASSERT_TRUE(std::regex_search(errors, m, killed)) << errors;
  EXPECT_GT(std::stod(m[1]), 0.0);
}

// Runs on each CPU engine: breakpoints, watchpoints, single steps, and a run only continued.
class GdbEngineTest : public GdbTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void start_on_engine(const std::string& name, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--cpu", GetParam()});
    start(name + "_" + GetParam(), options);
  }
};

TEST_P(GdbEngineTest, ARunTheDebuggerOnlyContinuesEndsAsOneWithout) {
  const std::vector<std::string> options{"--max-time",  "3s",    "--press", "1@1s",
                                         "--no-bounce", "--cpu", GetParam()};
  start(std::string("determinism_") + GetParam(), options);
  const std::string out = gdb({"continue"});
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(run_->wait(), 0);
  const std::string console = run_->output();
  const std::string status = run_->errors();

  std::vector<std::string> args{S3CEV40_BIN, "run", FIRMWARE_ELF};
  args.insert(args.end(), options.begin(), options.end());
  Process plain(args, dir_ / "plain.out", dir_ / "plain.err");
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_EQ(plain.output(), console);
  const std::string plain_status = plain.errors();
  EXPECT_NE(status.find(plain_status), std::string::npos) << status << "\nwithout:\n"
                                                          << plain_status;
}

TEST_F(GdbTest, ServeLetsGdbDebugTheBoardOfTheFrontPanel) {
  start("serve", {"--port", "0", "--fast", "--mic", "silence"}, "serve");
  const std::string first = gdb({"bt", "info registers cpsr", "monitor time", "detach"});
  EXPECT_NE(first.find("#0  main () at"), std::string::npos) << first;
  EXPECT_NE(first.find("[ M=19 F I ]"), std::string::npos) << first;
  EXPECT_NE(first.find("virtual time 0.000000 s"), std::string::npos) << first;
  wait_for_virtual_time(1.0);  // detached, the panel's board runs on
  const std::string second = gdb({"p/x *(unsigned*)0x01d00000", "bt", "kill"});
  EXPECT_NE(second.find("= 0x3"), std::string::npos) << second;  // ULCON0
  EXPECT_NE(second.find("main () at"), std::string::npos) << second;
  // Killed, the program boots afresh and waits at main for the next debugger.
  const std::string third = gdb({"bt", "monitor time", "detach"});
  EXPECT_NE(third.find("#0  main () at"), std::string::npos) << third;
  EXPECT_NE(third.find("virtual time 0.000000 s"), std::string::npos) << third;
  run_->signal(SIGTERM);
  EXPECT_EQ(run_->wait(), 0) << run_->errors();
}

TEST_P(GdbEngineTest, ABreakpointOnLcdPutsStopsThereWithItsCallersAndLeavesTheImageAlone) {
  start_on_engine("break");
  const std::string out = gdb({"set breakpoint always-inserted on", "break lcd_puts", "continue",
                               "bt", "compare-sections .text", "continue", "bt 1", "kill"});
  // lcd_puts is inlined into its neighbours too: its breakpoint has several locations.
  const std::regex hit("Breakpoint 1(\\.[0-9]+)?, lcd_puts \\(");
  const auto hits =
      std::distance(std::sregex_iterator(out.begin(), out.end(), hit), std::sregex_iterator());
  EXPECT_EQ(hits, 2) << "the first call stops, and so does the next\n" << out;
  EXPECT_NE(out.find(" print_menu () at"), std::string::npos) << out;
  EXPECT_NE(out.find(" esperar () at"), std::string::npos) << out;
  EXPECT_NE(out.find(" main () at"), std::string::npos) << out;
  // The breakpoints are the board's: the image in memory is the ELF file's, byte for byte.
  EXPECT_NE(out.find("Section .text, range"), std::string::npos) << out;
  EXPECT_NE(out.find(": matched."), std::string::npos) << out;
  EXPECT_EQ(out.find("MIS-MATCHED"), std::string::npos) << out;
  EXPECT_EQ(run_->wait(), 0);
}

TEST_P(GdbEngineTest, AWatchpointStopsAtTheStoreThatCountsARecording) {
  start_on_engine("watch", {"--press", "1@1s", "--press", "3@3s"});
  const std::string out =
      gdb({"watch numGrabaciones", "continue", "bt 1", "x/i $pc - 4", "monitor time", "kill"});
  EXPECT_NE(out.find("Hardware watchpoint 1: numGrabaciones"), std::string::npos) << out;
  EXPECT_NE(out.find("Old value = 0 '\\000'"), std::string::npos) << out;
  EXPECT_NE(out.find("New value = 1 '\\001'"), std::string::npos) << out;
  EXPECT_NE(out.find("#0  grabar () at"), std::string::npos) << out;
  // Right after the store that counted it.
  EXPECT_NE(out.find("<grabar()+"), std::string::npos) << out;
  EXPECT_NE(out.find(":\tstrb\t"), std::string::npos) << out;
  const std::regex time("virtual time ([0-9.]+) s");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, time)) << out;
  EXPECT_GT(std::stod(m[1]), 3.0) << "after the recording that key 3 ended";
  EXPECT_EQ(run_->wait(), 0);
}

// `stepi` ten times from main: each step runs one instruction, the next one in line or the
// target of a branch, and the board's time advances by exactly those instructions.
TEST_P(GdbEngineTest, TenStepsRunTenInstructionsAndTheirCyclesOnly) {
  start_on_engine("stepi");
  std::vector<std::string> commands{"monitor time", "x/i $pc"};
  for (int i = 0; i < 10; ++i) commands.insert(commands.end(), {"stepi", "x/i $pc"});
  commands.insert(commands.end(), {"monitor time", "kill"});
  const std::string out = gdb(commands);
  const std::regex time("cycle ([0-9]+), ([0-9]+) instructions");
  std::vector<std::pair<uint64_t, uint64_t>> times;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator();
       ++it)
    times.emplace_back(std::stoull((*it)[1]), std::stoull((*it)[2]));
  ASSERT_EQ(times.size(), 2u) << out;
  EXPECT_EQ(times[1].second - times[0].second, 10u) << out;
  // Each costs its cycles from uncached SDRAM: at least one, none more than 40 here.
  EXPECT_GE(times[1].first - times[0].first, 10u) << out;
  EXPECT_LE(times[1].first - times[0].first, 10u * 40) << out;
  // "=> 0x0c1002c4 <main+4>:\tbl\t0xc100b3c <init_program>"
  const std::regex shown("=> 0x([0-9a-f]+) <[^>]*>:\\s+(\\S+)\\s*([^\\n]*)");
  std::vector<std::tuple<uint32_t, std::string, std::string>> pcs;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), shown); it != std::sregex_iterator();
       ++it)
    pcs.emplace_back(std::stoul((*it)[1], nullptr, 16), (*it)[2], (*it)[3]);
  ASSERT_EQ(pcs.size(), 11u) << out;
  for (size_t i = 0; i + 1 < pcs.size(); ++i) {
    const auto& [pc, op, operands] = pcs[i];
    const uint32_t next = std::get<0>(pcs[i + 1]);
    if (op == "b" || op == "bl")
      EXPECT_EQ(next, std::stoul(operands.substr(2), nullptr, 16)) << op << " " << operands;
    else if (operands.find("pc") == std::string::npos && op[0] != 'b')
      EXPECT_EQ(next, pc + 4) << op << " " << operands;
  }
  EXPECT_EQ(run_->wait(), 0);
}

// The board's time and the next instruction, as each `monitor time` and `x/i $pc` showed them.
struct Seen {
  std::vector<double> seconds;
  std::vector<uint64_t> cycles;
  std::vector<std::string> pcs;
};

Seen seen_in(const std::string& out) {
  Seen seen;
  const std::regex time("virtual time ([0-9.]+) s, cycle ([0-9]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator();
       ++it) {
    seen.seconds.push_back(std::stod((*it)[1]));
    seen.cycles.push_back(std::stoull((*it)[2]));
  }
  const std::regex shown("=> (0x[0-9a-f]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), shown); it != std::sregex_iterator();
       ++it)
    seen.pcs.push_back((*it)[1]);
  return seen;
}

// Stopped inside the menu's drawing and ten steps on, ten steps back and ten forward come to
// the same instruction at the same cycle.
TEST_F(GdbTest, TenStepsBackAndTenForwardComeBackToTheSamePcAndCycle) {
  start("reverse_stepi", {"--reverse-window", "1s"});
  std::vector<std::string> commands{"break lcd_puts", "continue", "delete"};
  for (int i = 0; i < 10; ++i) commands.push_back("stepi");
  commands.insert(commands.end(), {"monitor time", "x/i $pc"});
  for (const char* step : {"reverse-stepi", "stepi"}) {
    for (int i = 0; i < 10; ++i) commands.push_back(step);
    commands.insert(commands.end(), {"monitor time", "x/i $pc"});
  }
  commands.push_back("kill");
  const std::string out = gdb(commands);
  const Seen seen = seen_in(out);
  ASSERT_EQ(seen.cycles.size(), 3u) << out;
  ASSERT_EQ(seen.pcs.size(), 3u) << out;
  EXPECT_GE(seen.cycles[0] - seen.cycles[1], 10u) << out;
  EXPECT_NE(seen.pcs[1], seen.pcs[0]) << out;
  EXPECT_EQ(seen.cycles[2], seen.cycles[0]) << out;
  EXPECT_EQ(seen.pcs[2], seen.pcs[0]) << out;
  EXPECT_EQ(out.find("No more reverse-execution history"), std::string::npos) << out;
  EXPECT_EQ(run_->wait(), 0);
}

// After the recording ended and the menu is drawn again, going back with a watch on the count
// stops at the store that counted the recording, before it.
TEST_F(GdbTest, ReverseContinueWithAWatchStopsAtTheStoreThatCountedTheRecording) {
  start("reverse_watch",
        {"--reverse-window", "2s", "--press", "1@1s", "--press", "3@2s", "--no-bounce"});
  const std::string out =
      gdb({"watch numGrabaciones", "continue", "monitor time", "delete", "break lcd_puts",
           "continue", "monitor time", "delete", "watch numGrabaciones", "reverse-continue", "bt",
           "x/i $pc", "p numGrabaciones", "monitor time", "kill"});
  EXPECT_NE(out.find("Old value = 1 '\\001'"), std::string::npos) << out;
  EXPECT_NE(out.find("New value = 0 '\\000'"), std::string::npos) << out;
  EXPECT_NE(out.find("#0  0x"), std::string::npos) << out;
  EXPECT_NE(out.find(" in grabar () at"), std::string::npos) << out;
  EXPECT_NE(out.find(" in start_recording () at"), std::string::npos) << out;
  EXPECT_NE(out.find("= 0 '\\000'"), std::string::npos) << out;
  const Seen seen = seen_in(out);
  ASSERT_EQ(seen.cycles.size(), 3u) << out;
  EXPECT_GT(seen.cycles[1], seen.cycles[0]) << "the menu is drawn after the store\n" << out;
  // Back before the store the watchpoint stopped after, by the store's own cycles.
  EXPECT_LT(seen.cycles[2], seen.cycles[0]) << out;
  EXPECT_LT(seen.cycles[0] - seen.cycles[2], 100u) << out;
  EXPECT_EQ(run_->wait(), 0);
}

// Going back past what the window keeps, gdb hears that the history ended; with no window,
// at once.
TEST_F(GdbTest, PastTheWindowGdbIsToldTheHistoryEnded) {
  start("reverse_end", {"--reverse-window", "100ms", "--press", "1@1s", "--no-bounce"});
  const std::string out =
      gdb({"break grabar", "continue", "delete", "monitor time", "reverse-continue", "monitor time",
           "reverse-stepi", "monitor time", "kill"});
  const Seen seen = seen_in(out);
  ASSERT_EQ(seen.seconds.size(), 3u) << out;
  EXPECT_NE(out.find("No more reverse-execution history."), std::string::npos) << out;
  // Back to the checkpoint the window starts in: checkpoints are a slice (20 ms) apart at most.
  EXPECT_LT(seen.seconds[1], seen.seconds[0] - 0.1 + 1e-6) << out;
  EXPECT_GT(seen.seconds[1], seen.seconds[0] - 0.1 - 0.021) << out;
  EXPECT_EQ(seen.cycles[2], seen.cycles[1]) << "no step back beyond it\n" << out;
  EXPECT_EQ(run_->wait(), 0);

  start("reverse_none");
  const std::string none = gdb({"reverse-stepi", "monitor time", "kill"});
  EXPECT_NE(none.find("No more reverse-execution history."), std::string::npos) << none;
  EXPECT_NE(none.find("virtual time 0.000000 s, cycle 0,"), std::string::npos) << none;
  EXPECT_EQ(run_->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, GdbEngineTest, ::testing::Values("dynarmic", "unicorn"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

// Debuggers that send far more than the stub answers or keeps, and never read, against the
// recorder's run: the process's peak memory stays within a bound, the stub says why it let the
// debugger go, and the next debugger is served.
TEST_F(GdbTest, ADebuggerThatFloodsTheStubAndNeverReadsGrowsItByLittle) {
  const std::string write_64k = framed("M0c200000,fff0:" + std::string(2 * 0xfff0, '5'));
  const struct {
    const char* what;
    std::vector<std::string> before;  // what it sends first
    std::string unit;                 // then sends this many times
    size_t count;
    const char* logged;
    const char* stop;  // the next debugger's `?`
  } cases[] = {
      {"12000 reads of 64 KiB",
       {framed("QStartNoAckMode")},
       framed("m0c000000,10000"),
       12000,
       "the debugger went away; the target stays stopped",
       "T05"},
      {"12000 requests to send a 64 KiB reply again",
       {framed("m0c000000,10000")},
       "-",
       12000,
       "the debugger went away; the target stays stopped",
       "T05"},
      {"1600 writes of 64 KiB while the board runs (200 MiB)",
       {framed("QStartNoAckMode"), framed("c")},
       write_64k,
       1600,
       "the debugger was disconnected: more than 64 packets or 512 KiB sent while the target "
       "ran; the target is stopped",
       "T02"},
  };
  for (const auto& c : cases) {
    start("flood");
    RawClient flood(port_);
    ASSERT_TRUE(flood.connected()) << c.what;
    ASSERT_TRUE(flood.send(framed("qSupported:swbreak+")));
    ASSERT_NE(flood.packet().find("PacketSize="), std::string::npos) << c.what;
    const long before = run_->status_kib("VmHWM");
    for (const std::string& bytes : c.before) ASSERT_TRUE(flood.send(bytes)) << c.what;
    const size_t sent = flood.flood(c.unit, c.count);
    flood.close();
    EXPECT_TRUE(run_->wait_for(run_->err_path(), c.logged)) << c.what << "\n" << run_->errors();
    const long after = run_->status_kib("VmHWM");
    std::cout << c.what << ": " << sent << " sent; peak RSS " << before / 1024 << " MiB before, "
              << after / 1024 << " MiB after" << std::endl;
    EXPECT_LT(after - before, 32 * 1024)
        << c.what << ": peak RSS " << before << " KiB before, " << after << " KiB after";

    RawClient next(port_);
    ASSERT_TRUE(next.send(framed("?"))) << c.what;
    EXPECT_EQ(next.packet().substr(0, 3), c.stop) << c.what;
    ASSERT_TRUE(next.send(framed("k"))) << c.what;
    EXPECT_EQ(run_->wait(), 0) << c.what;
  }
}

TEST(GdbOptions, ABadDebuggerOptionIsRefusedInOneLine) {
  const fs::path dir = temp_dir("gdb_options");
  const fs::path scenario = dir / "empty.yaml";
  std::ofstream(scenario) << "- wait: 1ms\n";
  const struct {
    std::vector<std::string> options;
    const char* line;
  } cases[] = {
      {{"--gdb-no-wait"}, "s3cev40: --gdb-no-wait: needs --gdb PORT\n"},
      {{"--gdb-host", "0.0.0.0"}, "s3cev40: --gdb-host: needs --gdb PORT\n"},
      {{"--gdb", "70000"},
       "s3cev40: --gdb: 70000 is out of range (0 to 65535) (s3cev40 --help lists the commands and "
       "options)\n"},
      {{"--gdb", "-5"},
       "s3cev40: --gdb: -5 is out of range (0 to 65535) (s3cev40 --help lists the commands and "
       "options)\n"},
      {{"--gdb", "12ab"},
       "s3cev40: --gdb: 12ab is not a port number (0 to 65535) (s3cev40 --help lists the commands "
       "and options)\n"},
      {{"--gdb", ""},
       "s3cev40: --gdb: an empty value is not allowed (s3cev40 --help lists the commands and "
       "options)\n"},
      {{"--gdb", "0", "--gdb-host", ""},
       "s3cev40: --gdb-host: an empty value is not allowed (s3cev40 --help lists the commands and "
       "options)\n"},
      {{"--reverse-window", "1s"}, "s3cev40: --reverse-window: needs --gdb PORT\n"},
      {{"--gdb", "0", "--reverse-window", "soon"},
       "s3cev40: --reverse-window: 'soon' is not a positive duration (for example 500ms, 2s, "
       "1.5s)\n"},
      {{"--gdb", "0", "--scenario", scenario.string()},
       "s3cev40: --gdb: a scenario runs by itself; run it without the debugger\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{S3CEV40_BIN, "run", FIRMWARE_ELF, "--max-time", "1ms"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Process run(args, dir / "out", dir / "err");
    EXPECT_EQ(run.wait(), 2) << c.line;
    EXPECT_EQ(run.errors(), c.line);
  }
}

}  // namespace
}  // namespace s3cev40::testing
