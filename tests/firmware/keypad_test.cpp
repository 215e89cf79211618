// The keypad driver on the virtual board, with presses scripted in virtual time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

constexpr uint32_t kKeypadWindow = 0x06000000;
constexpr uint32_t kIntmsk = 0x01e0000c, kIIspc = 0x01e00024;
constexpr uint32_t kSlotKeypad = 0x0c7fff80;
constexpr uint32_t kBitKeypad = 1u << 24, kBitGlobal = 1u << 26;
constexpr uint32_t kFailure = 0xff, kTimeout = 0xfe;
constexpr uint32_t kResults = 0x0c680000;

class KeypadDriver : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
    call("keypad_init");
    board().bus().clear_trace();
  }
  // Holds keys at once, without chatter.
  void hold(std::initializer_list<int> keys) {
    board().keypad().set_bounce(false);
    for (int key : keys) board().keypad().press(key);
  }
  // Scripts a press of keypad key `key` at `at_ms` from now, held `hold_ms`.
  void press_key(int key, uint64_t at_ms, uint64_t hold_ms) {
    press(keypad_key(key), at_ms * kMs, hold_ms * kMs);
  }
  // Calls `function` and returns its result; `elapsed_ms` gets the virtual time it took.
  uint32_t timed_call(const std::string& function, const std::vector<uint32_t>& args,
                      double* elapsed_ms, uint64_t max_ns = 5 * kSec) {
    const uint64_t start = now_ns();
    const uint32_t result = call(function, args, max_ns);
    *elapsed_ms = static_cast<double>(now_ns() - start) / kMs;
    return result;
  }
  std::vector<uint32_t> window_reads() const {
    std::vector<uint32_t> offsets;
    for (const Access& a : board_->bus().trace())
      if (!a.write && a.address - kKeypadWindow < 0x1000)
        offsets.push_back(a.address - kKeypadWindow);
    return offsets;
  }
};

TEST_F(KeypadDriver, ScanReportsTheLowestHeldCodeAndReadsRowsUntilOneHoldsAKey) {
  const std::vector<uint32_t> all_rows = {0x1c, 0x1a, 0x16, 0x0d};
  const struct {
    std::initializer_list<int> held;
    uint8_t unwired_bits;  // bits 7..4 of every byte read
    uint32_t code;
    size_t rows_read;
  } cases[] = {
      {{}, 0x00, kFailure, 4},                       // bytes 0x0f: rows free
      {{}, 0xf0, kFailure, 4}, {{0}, 0xf0, 0x0, 1},  // byte 0xf7
      {{1, 5}, 0x00, 0x1, 1},  {{0, 3}, 0x00, 0x0, 1}, {{5}, 0x00, 0x5, 2},
      {{11, 9}, 0x00, 0x9, 3}, {{15}, 0x00, 0xf, 4},   {{12, 6}, 0x00, 0x6, 2},
  };
  for (const auto& c : cases) {
    SetUp();
    board().keypad().set_unwired_bits(c.unwired_bits);
    hold(c.held);
    EXPECT_EQ(call("keypad_scan"), c.code);
    EXPECT_EQ(window_reads(),
              std::vector<uint32_t>(all_rows.begin(), all_rows.begin() + c.rows_read))
        << "code " << c.code;
  }
}

TEST_F(KeypadDriver, StatusInheritsTheScansPriority) {
  const struct {
    std::initializer_list<int> held;
    uint32_t scancode, status;
  } cases[] = {
      {{}, kFailure, 1},  // a scan finding nothing "is" KEYPAD_FAILURE
      {{}, 0x3, 0},      {{3}, 0x3, 1},      {{0, 3}, 0x3, 0},  // key 0 hides key 3
      {{0, 3}, 0x0, 1},  {{3}, kFailure, 0},
  };
  for (const auto& c : cases) {
    board().keypad().release_all();
    hold(c.held);
    EXPECT_EQ(call("keypad_status", {c.scancode}), c.status) << "scancode " << c.scancode;
  }
}

TEST_F(KeypadDriver, GetcharTakesTheKeyHeld30msAfterThePressAndReturns100msAfterTheRelease) {
  const struct {
    uint64_t hold_ms;
    bool bounce;
    uint32_t code;
    double return_ms;  // the press comes at 10 ms
  } cases[] = {
      {200, true, 0x5, 310},      {200, false, 0x5, 310},
      {40, true, 0x5, 150},       // still held at the scan, 30 ms after the press
      {20, true, kFailure, 140},  // released before the scan: the 100 ms follow the scan
      {20, false, kFailure, 140},
  };
  for (const auto& c : cases) {
    SetUp();
    board().keypad().set_bounce(c.bounce);
    press_key(5, 10, c.hold_ms);
    double elapsed;
    EXPECT_EQ(timed_call("keypad_getchar", {}, &elapsed), c.code) << c.hold_ms << " ms";
    EXPECT_NEAR(elapsed, c.return_ms, 2.0) << c.hold_ms << " ms, bounce " << c.bounce;
  }
}

// The key-down line and the matrix change only at scheduled events, so jumping over idle polls
// cannot move a press: the same read ends at the same cycle with skipping off, give or take a
// pass of each polling loop (three instructions, for the press and for the release).
TEST_F(KeypadDriver, GetchartimeTakesTheSameCyclesWithoutIdleSkipping) {
  struct Run {
    uint32_t ms;
    uint64_t cycle;  // at the return
  };
  std::vector<Run> runs;
  for (bool skip : {true, false}) {
    board_ = std::make_unique<Board>(BoardOptions{.idle_skip = skip, .trace = false});
    board_->boot(firmware_image());
    call("sys_init");
    call("keypad_init");
    press_key(6, 10, 150);
    const uint32_t ms = kScratch;
    EXPECT_EQ(call("keypad_getchartime", {ms}), 0x6u);
    runs.push_back({board().read16(ms), board().clock().now()});
  }
  EXPECT_EQ(runs[0].ms, runs[1].ms);
  EXPECT_NEAR(runs[0].ms, 150, 1);
  constexpr uint64_t kTwoPolls = 2 * 3 * 40;  // three instructions, at most 40 cycles each
  EXPECT_NEAR(static_cast<double>(runs[0].cycle), static_cast<double>(runs[1].cycle), kTwoPolls);
}

TEST_F(KeypadDriver, GetchartimeStoresTheHoldTimeInMilliseconds) {
  const struct {
    uint64_t hold_ms;
    int stored_ms;
  } cases[] = {{500, 500}, {8000, 6553}};  // the stopwatch saturates at 6.5535 s
  for (const auto& c : cases) {
    SetUp();
    press_key(9, 10, c.hold_ms);
    const uint32_t ms = kScratch;
    board().write16(ms, 0xdead);
    EXPECT_EQ(call("keypad_getchartime", {ms}, 10 * kSec), 0x9u);
    EXPECT_NEAR(board().read16(ms), c.stored_ms, 1) << c.hold_ms << " ms";
  }
}

TEST_F(KeypadDriver, TimeoutGetcharNeedsPressAndReleaseWithinTheTime) {
  const struct {
    uint32_t timeout_ms;
    int key;  // -1: no press
    uint64_t at_ms, hold_ms;
    uint32_t result;
    double return_ms;
    bool held_at_return;
  } cases[] = {
      {1000, -1, 0, 0, kTimeout, 1000, false},
      {1000, 2, 0, 2000, kTimeout, 1000, true},  // times out with the key down
      {1000, 2, 100, 300, 0x2, 500, false},      // 100 ms after the release
      {0, -1, 0, 0, kTimeout, 0, false},         // no time at all: at once
      {6554, 2, 10, 100, 0x2, 210, false},       // ms x 10 does not wrap to 4 ticks
      {7000, 2, 6800, 100, 0x2, 7000, false},    // longer than one round of timer 3
  };
  for (const auto& c : cases) {
    SetUp();
    board().bus().set_tracing(false);  // the polling reads two registers by turns
    if (c.key >= 0) press_key(c.key, c.at_ms, c.hold_ms);
    double elapsed;
    EXPECT_EQ(timed_call("keypad_timeout_getchar", {c.timeout_ms}, &elapsed, 10 * kSec), c.result)
        << c.timeout_ms << " ms";
    EXPECT_NEAR(elapsed, c.return_ms, 2.0) << c.timeout_ms << " ms";
    if (c.key >= 0) {
      EXPECT_EQ(board().keypad().pressed(c.key), c.held_at_return);
    }
  }
}

TEST_F(KeypadDriver, WaitsForAGivenKeyConsumeOtherPresses) {
  struct Press {
    int key;
    uint64_t at_ms, hold_ms;
  };
  const struct {
    const char* function;
    std::vector<uint32_t> args;
    std::vector<Press> presses;
    double return_ms;
    int held_at_return;  // -1: none
  } cases[] = {
      {"keypad_wait_keydown", {5}, {{2, 10, 100}, {5, 300, 500}}, 330, 5},
      {"keypad_wait_keyup", {3}, {{3, 0, 200}}, 300, -1},                // held at the call
      {"keypad_wait_keyup", {3}, {{3, 0, 10}, {3, 400, 100}}, 600, -1},  // let go within 30 ms
      {"keypad_wait_keyup", {3}, {{1, 10, 100}, {3, 400, 100}}, 600, -1},
      {"keypad_wait_any_keydown", {}, {{7, 50, 200}}, 80, 7},
      {"keypad_wait_any_keyup", {}, {{7, 200, 100}}, 400, -1},  // a whole press, none at the call
  };
  for (const auto& c : cases) {
    SetUp();
    for (const Press& p : c.presses) press_key(p.key, p.at_ms, p.hold_ms);
    double elapsed;
    timed_call(c.function, c.args, &elapsed);
    EXPECT_NEAR(elapsed, c.return_ms, 2.0) << c.function;
    for (int key = 0; key < 16; ++key)
      EXPECT_EQ(board().keypad().pressed(key), key == c.held_at_return)
          << c.function << " key " << key;
  }
}

TEST_F(KeypadDriver, OpenInstallsTheHandlerAndDropsARequestLeftPendingCloseRestoresTheDefault) {
  const uint32_t handler =
      put_calling_handler("keypad_getchar", kResults, kIIspc, kBitKeypad, kBitKeypad);
  press_key(4, 0, 50);  // its fall requests EINT1 while the source is masked
  wait_for(200 * kMs);
  board().bus().clear_trace();
  call("keypad_open", {handler});
  EXPECT_EQ(board().read32(kSlotKeypad), handler);
  EXPECT_EQ(writes_between(0x01e00000, 0x01e00040),
            (std::vector<std::pair<uint32_t, uint32_t>>{
                {kIIspc, kBitKeypad}, {kIntmsk, 0x07ffffff & ~(kBitKeypad | kBitGlobal)}}));
  wait_for(300 * kMs);
  EXPECT_TRUE(handler_results(kResults).empty()) << "the old request was not dropped";
  call("keypad_close");
  EXPECT_EQ(board().read32(kIntmsk), 0x07ffffff & ~kBitGlobal);
  EXPECT_EQ(board().read32(kSlotKeypad), symbol("isr_KEYPAD_dummy"));
}

TEST_F(KeypadDriver, HandlerRunsOncePerBouncingPress) {
  ASSERT_TRUE(board().keypad().bounce());
  const uint32_t handler =
      put_calling_handler("keypad_getchar", kResults, kIIspc, kBitKeypad, kBitKeypad);
  call("keypad_open", {handler});
  press_key(1, 20, 150);
  press_key(4, 500, 80);
  press_key(7, 900, 300);
  wait_for(1600 * kMs);
  EXPECT_EQ(handler_results(kResults), (std::vector<uint32_t>{0x1, 0x4, 0x7}));
}

// `s3cev40 run` with ARGUMENTS on the image: exit status and standard error.
std::pair<int, std::string> run_s3cev40(const std::string& arguments) {
  const std::filesystem::path dir = ::testing::TempDir();
  const std::string stem = "keypad_run_" + std::to_string(::getpid());
  const std::filesystem::path output = dir / (stem + ".out");
  const std::filesystem::path errors = dir / (stem + ".txt");
  const std::string command = std::string(S3CEV40_BIN) + " run " + FIRMWARE_ELF + " " + arguments +
                              " </dev/null >" + output.string() + " 2>" + errors.string();
  const int status = std::system(command.c_str());
  std::ostringstream text;
  text << std::ifstream(errors).rdbuf();
  std::filesystem::remove(output);
  std::filesystem::remove(errors);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(KeypadRunCommand, ScriptedInputOptionsAreCheckedBeforeTheRun) {
  const auto ok = run_s3cev40(
      "--max-time 20ms --press 1@5ms --press left@1ms:2ms --hold F@3ms --release f@9ms "
      "--no-bounce");
  EXPECT_EQ(ok.first, 0) << ok.second;
  const struct {
    const char* arguments;
    const char* error;
  } cases[] = {
      {"--press x@1s",
       "s3cev40: --press: 'x@1s': unknown key 'x' (keys: 0..9, a..f, left, right)\n"},
      {"--hold 5@later",
       "s3cev40: --hold: '5@later': 'later' is not a time (for example 1.5s, 500ms)\n"},
      {"--release 5", "s3cev40: --release: '5': expected KEY@TIME\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_s3cev40(c.arguments), std::make_pair(2, std::string(c.error)));
}

}  // namespace
}  // namespace s3cev40::testing
