// The board as the debugger's target, through the stub over a loopback connection: its
// registers by mode, memory through the board's own accesses, running and interrupting it,
// its halts as stops, and the monitor commands.
#include "front/gdb/board_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/memory_map.h"
#include "front/gdb/registers.h"
#include "front/gdb/server.h"
#include "gdb_client.h"
#include "machine/boot_monitor.h"

namespace s3cev40::gdb {
namespace {

using testing::GdbClient;

constexpr uint32_t kCode = 0x0c100000;
constexpr uint32_t kCountDown[] = {0xe3a00005 /* mov r0, #5 */, 0xe2500001 /* subs r0, r0, #1 */,
                                   0xeafffffd /* b . - 4 */};
constexpr uint32_t kCountUp[] = {0xe3a016c2 /* mov r1, #0x0c200000 */, 0xe3a00000 /* mov r0, #0 */,
                                 0xe2800001 /* loop: add r0, r0, #1 */,
                                 0xe5810000 /* str r0, [r1] */, 0xeafffffc /* b loop */};
constexpr uint32_t kSpin[] = {0xeafffffe /* b . with interrupts off: a halt */};
constexpr uint32_t kUndefined[] = {0xe7f000f0};
constexpr uint32_t kAbort[] = {0xe3a01203 /* mov r1, #0x30000000 */, 0xe5910000 /* ldr r0, [r1] */};

template <size_t N>
ElfImage program(const uint32_t (&words)[N]) {
  return ElfImage::from_code(kCode, std::vector<uint32_t>(words, words + N),
                             {{"main", kCode, 4 * N, true}});
}

// The board's own thread, as the run command drives it: slices of virtual time, each
// reported to the target, which may hold the board between them. Once stuck, its next slice
// does not return until released, as a CPU engine that cannot leave the code it runs.
class BoardThread {
 public:
  BoardThread(Board& board, BoardTarget& target)
      : board_(board), target_(target), thread_([this] { loop(); }) {}
  ~BoardThread() {
    done_ = true;
    release();
    target_.kill();
    thread_.join();
  }

  void stick() {
    std::lock_guard lock(mutex_);
    stuck_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    stuck_ = false;
    engine_.notify_all();
  }
  // Waits until a slice is stuck (false after a minute: a guard against a hang only).
  bool wait_until_stuck() {
    std::unique_lock lock(mutex_);
    return engine_.wait_for(lock, std::chrono::minutes(1), [this] { return in_engine_; });
  }

 private:
  void loop() {
    using Work = BoardTarget::Work;
    for (Work w; (w = target_.next_work([this] { return done_.load(); })) != Work::kEnd;) {
      if (w == Work::kRun) wait_while_stuck();
      target_.work_done(w == Work::kStep ? board_.step() : board_.run_for_ns(1'000'000), w);
    }
  }

  void wait_while_stuck() {
    std::unique_lock lock(mutex_);
    in_engine_ = stuck_;
    engine_.notify_all();
    engine_.wait(lock, [this] { return !stuck_; });
    in_engine_ = false;
  }

  Board& board_;
  BoardTarget& target_;
  std::atomic<bool> done_ = false;
  std::mutex mutex_;
  std::condition_variable engine_;
  bool stuck_ = false, in_engine_ = false;
  std::thread thread_;
};

class BoardTargetTest : public ::testing::Test {
 protected:
  template <size_t N>
  void start(const uint32_t (&words)[N]) {
    board_.boot(program(words));
    target_ = std::make_unique<BoardTarget>(
        board_, true, [this](const std::string& line) { trace_.push_back(line); });
    server_ = std::make_unique<Server>(
        *target_, ServerOptions{.log = [this](const std::string& line) { logged(line); }});
    server_->start();
    runner_ = std::make_unique<BoardThread>(board_, *target_);
    gdb_ = std::make_unique<GdbClient>(server_->port());
    gdb_->ask("qSupported:swbreak+;hwbreak+");
    gdb_->no_ack();
  }

  ~BoardTargetTest() override {
    gdb_.reset();
    server_.reset();  // before the target its stop listener reports to
    runner_.reset();
  }

  uint32_t reg(const char* name) {
    return *parse_register_hex(gdb_->ask("p" + hex_text(register_number(name))));
  }
  static std::string hex_text(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
  }
  std::string monitor(const std::string& command) {
    const std::string answer = gdb_->ask("qRcmd," + to_hex(command));
    const auto bytes = from_hex(answer);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "not hex: " + answer;
  }

  void logged(const std::string& line) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(line);
    log_changed_.notify_all();
  }
  // Waits until the stub has said `line` (false after a minute: a guard against a hang only).
  bool wait_for_log(const std::string& line) {
    std::unique_lock lock(log_mutex_);
    return log_changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return std::find(log_.begin(), log_.end(), line) != log_.end();
    });
  }

  Board board_;
  std::mutex log_mutex_;
  std::condition_variable log_changed_;
  std::vector<std::string> log_;
  std::vector<std::string> trace_;
  std::unique_ptr<BoardTarget> target_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<BoardThread> runner_;
  std::unique_ptr<GdbClient> gdb_;
};

TEST_F(BoardTargetTest, TheBoardWaitsAtMainInSupervisorModeWithTheMonitorsStacks) {
  start(kCountDown);
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T05");
  EXPECT_EQ(reg("pc"), kCode);
  EXPECT_EQ(reg("cpsr") & 0xff, 0xd3u);  // SVC, IRQ and FIQ off
  EXPECT_EQ(reg("sp"), kStackSvc);
  EXPECT_EQ(reg("sp_irq"), kStackIrq);
  EXPECT_EQ(reg("sp_fiq"), kStackFiq);
  EXPECT_EQ(reg("sp_und"), kStackUnd);
  EXPECT_EQ(reg("sp_usr"), kStackSys);
  EXPECT_EQ(board_.seconds(), 0.0);  // nothing ran while the debugger looked

  EXPECT_EQ(gdb_->ask("P" + hex_text(register_number("lr_irq")) + "=78563412"), "OK");
  EXPECT_EQ(reg("lr_irq"), 0x12345678u);
  EXPECT_EQ(reg("lr"), kMainReturn);  // the SVC one is untouched
}

TEST_F(BoardTargetTest, MemoryIsReadAsTheCpuReadsItAndNothingAnswersOutsideTheMap) {
  start(kCountDown);
  EXPECT_EQ(gdb_->ask("m0c100000,8"), register_hex(kCountDown[0]) + register_hex(kCountDown[1]));
  EXPECT_EQ(gdb_->ask("M0c200000,4:efbeadde"), "OK");
  EXPECT_EQ(board_.read32(0x0c200000), 0xdeadbeefu);
  EXPECT_EQ(gdb_->ask("m01d00000,4"), "00000000");  // ULCON0 at its reset value
  EXPECT_EQ(gdb_->ask("m04000000,4"), "E0e");
  EXPECT_EQ(gdb_->ask("m0c7ffffe,4"), "0000");                       // RAM ends there
  EXPECT_EQ(gdb_->ask("m0c100000,4"), register_hex(kCountDown[0]));  // the board unharmed
}

TEST_F(BoardTargetTest, ContinueRunsTheBoardAndTheInterruptByteStopsIt) {
  start(kCountDown);
  gdb_->send("c");
  gdb_->send_raw("\x03");  // the board stops after the slice it has begun
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  const double stopped_at = board_.seconds();
  EXPECT_GE(stopped_at, 0.001);
  EXPECT_NE(monitor("time").find("virtual time"), std::string::npos);
  EXPECT_EQ(board_.seconds(), stopped_at);  // held while the debugger looks
  const uint32_t pc = reg("pc");
  EXPECT_TRUE(pc == kCode + 4 || pc == kCode + 8) << std::hex << pc;
}

TEST_F(BoardTargetTest, HaltsAreStopsWithTheStatusLinesMessage) {
  start(kSpin);
  gdb_->send("c");
  const std::string message = gdb_->packet();
  ASSERT_EQ(message[0], 'O');
  const auto text = from_hex(message.substr(1));
  EXPECT_EQ(std::string(text->begin(), text->end()).substr(0, 35),
            "halted in main (pc 0x0c100000) at 0");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
  gdb_->send("c");  // a halted board halts again at once
  EXPECT_EQ(gdb_->packet()[0], 'O');
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
}

TEST_F(BoardTargetTest, AnUndefinedInstructionIsSigill) {
  start(kUndefined);
  gdb_->send("c");
  EXPECT_EQ(gdb_->packet()[0], 'O');
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T04");
  EXPECT_EQ(reg("cpsr") & kPsrModeMask, static_cast<uint32_t>(CpuMode::kUndefined));
}

TEST_F(BoardTargetTest, ADataAbortIsSigsegv) {
  start(kAbort);
  gdb_->send("c");
  EXPECT_EQ(gdb_->packet()[0], 'O');
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T0b");
  EXPECT_EQ(reg("cpsr") & kPsrModeMask, static_cast<uint32_t>(CpuMode::kAbort));
}

TEST_F(BoardTargetTest, MonitorCommandsOperateTheBoard) {
  start(kCountDown);
  EXPECT_EQ(monitor("time"), "virtual time 0.000000 s, cycle 0, 0 instructions\n");
  EXPECT_EQ(monitor("press 1 50ms"), "pressed 1 at 0.000000 s for 0.050000 s of running\n");
  EXPECT_EQ(board_.input().pending(), 2u);
  EXPECT_EQ(monitor("hold left"), "holding left from 0.000000 s\n");
  EXPECT_EQ(monitor("release left"), "released left at 0.000000 s\n");
  EXPECT_EQ(monitor("press x"), "press: 'x' is not a key (0..9, a..f, left, right)\n");
  EXPECT_EQ(monitor("press 1 soon"), "press: 'soon' is not a positive duration (150ms, 2s)\n");
  EXPECT_EQ(monitor("console"), "(UART0 has sent nothing since the last console)\n");
  EXPECT_EQ(monitor("fly"),
            "unknown monitor command 'fly'; the commands are time, reset, press "
            "KEY [DURATION], hold KEY, release KEY, console, screenshot FILE, "
            "trace on|off\n");

  const auto dir = std::filesystem::temp_directory_path() / "s3cev40_gdb_monitor";
  std::filesystem::create_directories(dir);
  const std::string png = (dir / "lcd.png").string();
  EXPECT_EQ(monitor("screenshot " + png),
            "screenshot: saved what the LCD shows at 0.000000 s to " + png + "\n");
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_EQ(monitor("screenshot " + (dir / "no" / "lcd.png").string()).substr(0, 12),
            "screenshot: ");
  std::filesystem::remove_all(dir);

  EXPECT_EQ(monitor("trace on").substr(0, 8), "trace on");
  uint8_t byte[1];
  target_->read_memory(0x01d00000, byte);
  EXPECT_EQ(trace_.size(), 1u);
  EXPECT_EQ(monitor("trace off"), "trace off\n");
  target_->read_memory(0x01d00000, byte);
  EXPECT_EQ(trace_.size(), 1u);
  if (!trace_.empty()) {
    EXPECT_EQ(trace_[0], "trace: cycle 0 read8 0x01d00000 -> 0x00000000");
  }
}

TEST_F(BoardTargetTest, ResetBootsAfreshAndWaitsAtMain) {
  start(kCountDown);
  gdb_->send("c");
  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  EXPECT_GT(board_.seconds(), 0.0);
  EXPECT_EQ(monitor("reset"), "reset: the image booted afresh and waits at main (pc 0x0c100000)\n");
  EXPECT_EQ(board_.seconds(), 0.0);
  EXPECT_EQ(reg("pc"), kCode);
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T05");
}

TEST_F(BoardTargetTest, DetachLetsTheBoardRunAndTheNextDebuggerStopsIt) {
  start(kCountDown);
  EXPECT_EQ(gdb_->ask("D"), "OK");
  EXPECT_TRUE(gdb_->closed());
  EXPECT_FALSE(target_->attached());
  gdb_ = std::make_unique<GdbClient>(server_->port());
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T02");  // stopped by the attach
  EXPECT_TRUE(target_->held());
  const double stopped_at = board_.seconds();
  EXPECT_GE(stopped_at, 0.001);
  EXPECT_EQ(gdb_->ask("qC"), "QC1");
  EXPECT_EQ(board_.seconds(), stopped_at);
}

TEST_F(BoardTargetTest, BreakpointsStopTheBoardWithoutWritingItsMemory) {
  start(kCountDown);
  EXPECT_EQ(gdb_->ask("Z0,c100004,4"), "OK");
  EXPECT_EQ(gdb_->ask("Z1,c100008,4"), "OK");
  gdb_->send("c");
  EXPECT_EQ(gdb_->packet().substr(0, 12), "T05swbreak:;");
  EXPECT_EQ(reg("pc"), kCode + 4);
  EXPECT_EQ(gdb_->ask("m0c100004,4"), register_hex(kCountDown[1]));  // its own instruction
  gdb_->send("c");
  EXPECT_EQ(gdb_->packet().substr(0, 12), "T05hwbreak:;");
  EXPECT_EQ(reg("pc"), kCode + 8);
  EXPECT_EQ(reg("r0"), 4u);
  EXPECT_EQ(gdb_->ask("z0,c100004,4"), "OK");
  EXPECT_EQ(gdb_->ask("z1,c100008,4"), "OK");
  gdb_->send("c");
  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02") << "removed, they stop nothing";
}

TEST_F(BoardTargetTest, StepsRunOneInstructionEach) {
  start(kCountDown);
  for (uint32_t expected : {kCode + 4, kCode + 8, kCode + 4}) {
    gdb_->send("vCont;s:1");
    EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
    EXPECT_EQ(reg("pc"), expected);
  }
  // mov and subs 1S each, b 2S+1N: each a word fetched from 16-bit SDRAM in its open row,
  // 2 beats + CAS latency 2 = 4 cycles.
  EXPECT_NE(monitor("time").find("cycle 20, 3 instructions"), std::string::npos) << monitor("time");
}

// GDB takes an ARM watchpoint to stop before the access, and steps over it with the
// watchpoints removed: the board has stopped after it, so that step runs nothing.
TEST_F(BoardTargetTest, AWatchpointStopsAfterTheStoreAndGdbsStepOverItRunsNothing) {
  start(kCountUp);
  EXPECT_EQ(gdb_->ask("Z2,c200000,4"), "OK");
  gdb_->send("c");
  EXPECT_EQ(gdb_->packet().substr(0, 17), "T05watch:c200000;");
  EXPECT_EQ(reg("pc"), kCode + 16);
  EXPECT_EQ(board_.read32(0x0c200000), 1u);
  const std::string stopped = monitor("time");
  EXPECT_NE(stopped.find("4 instructions"), std::string::npos) << stopped;
  EXPECT_EQ(gdb_->ask("z2,c200000,4"), "OK");
  gdb_->send("s");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
  EXPECT_EQ(reg("pc"), kCode + 16);
  EXPECT_EQ(monitor("time"), stopped);
  gdb_->send("s");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
  EXPECT_EQ(reg("pc"), kCode + 8) << "the next step runs the branch";
  EXPECT_EQ(gdb_->ask("Z4,c200000,4"), "OK");
  gdb_->send("c");
  EXPECT_EQ(gdb_->packet().substr(0, 18), "T05awatch:c200000;");
  EXPECT_EQ(board_.read32(0x0c200000), 2u);
}

// The board's thread does not come back from its engine: a debugger that interrupts and goes
// away leaves the stub free for the next, which is answered once the board has stopped, there
// and not at the breakpoint the first one had placed.
TEST_F(BoardTargetTest, ADebuggerLeavingABoardStuckInItsEngineBlocksNoOther) {
  start(kCountDown);
  EXPECT_EQ(gdb_->ask("Z0,c100004,4"), "OK");  // the stuck slice will pass it
  runner_->stick();
  gdb_->send("c");
  ASSERT_TRUE(runner_->wait_until_stuck());
  gdb_->send_raw("\x03");
  gdb_->close();
  EXPECT_TRUE(wait_for_log("the debugger went away; the target is stopped"));
  EXPECT_FALSE(target_->held());  // asked to stop, not stopped: its thread is still away

  gdb_ = std::make_unique<GdbClient>(server_->port());
  gdb_->send("qSupported:swbreak+");
  gdb_->send("?");
  runner_->release();
  EXPECT_NE(gdb_->packet().find("PacketSize="), std::string::npos);
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  EXPECT_TRUE(target_->held());
  gdb_->send("c");  // the breakpoint is gone from the board too
  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
}

}  // namespace
}  // namespace s3cev40::gdb
