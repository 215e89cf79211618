// The push-button driver on the virtual board, with presses scripted in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

// Checks the push-button driver by scheduling presses and comparing results and elapsed time, both
// on the board's virtual clock. SetUp runs sys_init and then pbs_init. Polling functions are
// called directly, with buttons set at once or with presses queued before the call; the interrupt
// test instead has pbs_open install a handler that calls pb_getchar and leaves its results at
// kResults. A set bit in the interrupt mask disables its source.
constexpr uint32_t kIntmsk = 0x01e0000c, kIIspc = 0x01e00024, kExtintpnd = 0x01d20054;
constexpr uint32_t kSlotPb = 0x0c7fff74;
constexpr uint32_t kBitPb = 1u << 21, kBitGlobal = 1u << 26;
constexpr uint32_t kLeft = 0x40, kRight = 0x80, kFailure = 0xff, kTimeout = 0xfe;
constexpr uint32_t kDown = 1, kUp = 0;
constexpr uint32_t kResults = 0x0c680000;

class PbsDriver : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
    call("pbs_init");
    board().bus().clear_trace();
  }
  // Sets a button's state at once, without chatter.
  void set(PushButton button, bool held) {
    board().push_buttons().set_bounce(false);
    held ? board().push_buttons().press(button) : board().push_buttons().release(button);
  }
  void press_button(Input button, uint64_t at_ms, uint64_t hold_ms) {
    press(button, at_ms * kMs, hold_ms * kMs);
  }
  uint32_t timed_call(const std::string& function, const std::vector<uint32_t>& args,
                      double* elapsed_ms) {
    const uint64_t start = now_ns();
    const uint32_t result = call(function, args);
    *elapsed_ms = static_cast<double>(now_ns() - start) / kMs;
    return result;
  }
};

// pb_status reports down only when every button in the code is held: 0x40 | 0x80 reads up with one
// pressed and down with both.
TEST_F(PbsDriver, ScanPrefersTheLeftButtonAndStatusUsesTheCodeAsAMask) {
  const struct {
    bool left, right;
    uint32_t scan, status_left, status_right, status_both, status_none;
  } cases[] = {
      {false, false, kFailure, kUp, kUp, kUp, kUp},
      {true, false, kLeft, kDown, kUp, kUp, kUp},
      {false, true, kRight, kUp, kDown, kUp, kUp},
      {true, true, kLeft, kDown, kDown, kDown, kUp},  // code 0 names no button: up
  };
  for (const auto& c : cases) {
    set(PushButton::kLeft, c.left);
    set(PushButton::kRight, c.right);
    EXPECT_EQ(call("pb_scan"), c.scan) << c.left << c.right;
    EXPECT_EQ(call("pb_status", {kLeft}), c.status_left) << c.left << c.right;
    EXPECT_EQ(call("pb_status", {kRight}), c.status_right) << c.left << c.right;
    EXPECT_EQ(call("pb_status", {kLeft | kRight}), c.status_both) << c.left << c.right;
    EXPECT_EQ(call("pb_status", {0}), c.status_none) << c.left << c.right;
  }
}

// The expected times come from two delays, 30 ms after a press and 100 ms after a release. A right
// press at 10 ms held for 200 ms returns at 10 + 200 + 100 = 310. A 20 ms press is over at 30,
// before the scan at 40, and returns failure at 40 + 100 = 140. The timeout wins while the button
// is still held, as with the 1000 ms press. Waiting for any release ends after the last one: 350 +
// 100 = 450.
TEST_F(PbsDriver, ReadsAndWaitsDebounceByTime) {
  struct Press {
    Input button;
    uint64_t at_ms, hold_ms;
  };
  const struct {
    const char* function;
    std::vector<uint32_t> args;
    std::vector<Press> presses;
    uint32_t result;  // for the reads
    double return_ms;
  } cases[] = {
      {"pb_getchar", {}, {{Input::kRightButton, 10, 200}}, kRight, 310},
      {"pb_getchar", {}, {{Input::kLeftButton, 10, 20}}, kFailure, 140},  // over before the scan
      {"pb_timeout_getchar", {500}, {}, kTimeout, 500},
      {"pb_timeout_getchar", {500}, {{Input::kLeftButton, 10, 1000}}, kTimeout, 500},
      {"pb_timeout_getchar", {500}, {{Input::kLeftButton, 10, 200}}, kLeft, 310},
      {"pb_timeout_getchar", {0}, {}, kTimeout, 0},
      // The left button's presses are never seen; 100 ms after the right one's release.
      {"pb_wait_keyup",
       {kRight},
       {{Input::kLeftButton, 10, 100},
        {Input::kRightButton, 300, 200},
        {Input::kLeftButton, 450, 400}},
       0,
       600},
      {"pb_wait_keydown", {kLeft}, {{Input::kLeftButton, 0, 500}}, 0, 30},  // held at the call
      {"pb_wait_keydown",
       {kLeft},
       {{Input::kRightButton, 10, 100}, {Input::kLeftButton, 200, 100}},
       0,
       230},
      {"pb_wait_keyup", {0}, {}, 0, 0},  // a code naming no button: nothing to wait for
      {"pb_wait_any_keyup",
       {},
       {{Input::kRightButton, 100, 100}, {Input::kLeftButton, 150, 200}},
       0,
       450},
  };
  for (const auto& c : cases) {
    // Some calls return with a press still under way, such as the one held until 1010 ms when the
    // call ends at 500, so each case sets up afresh.
    SetUp();
    board().bus().set_tracing(false);
    for (const Press& p : c.presses) press_button(p.button, p.at_ms, p.hold_ms);
    double elapsed;
    const uint32_t result = timed_call(c.function, c.args, &elapsed);
    // Only the functions with getchar in their name return a key code; the 0 listed for the waits
    // is not compared.
    if (std::string(c.function).find("getchar") != std::string::npos) {
      EXPECT_EQ(result, c.result) << c.function;
    }
    EXPECT_NEAR(elapsed, c.return_ms, 2.0) << c.function << " " << c.presses.size() << " presses";
  }
}

TEST_F(PbsDriver, GetchartimeStoresTheHoldTime) {
  press_button(Input::kLeftButton, 10, 700);
  const uint32_t ms = kScratch;
  EXPECT_EQ(call("pb_getchartime", {ms}), kLeft);
  EXPECT_NEAR(board().read16(ms), 700, 1);
}

TEST_F(PbsDriver, OpenClearsTheButtonsPendingRequestsCloseRestoresTheDefault) {
  const uint32_t handler = put_calling_handler("pb_getchar", kResults, kExtintpnd, 0xc, kBitPb);
  press_button(Input::kLeftButton, 0, 50);
  press_button(Input::kRightButton, 0, 50);
  wait_for(200 * kMs);
  // Makes sure there is something for pbs_open to clear; otherwise the checks after it would prove
  // nothing.
  ASSERT_EQ(board().read32(kExtintpnd) & 0xc, 0xcu);
  call("pbs_open", {handler});
  EXPECT_EQ(board().read32(kExtintpnd) & 0xc, 0u);
  EXPECT_EQ(board().read32(kIntmsk), 0x07ffffff & ~(kBitPb | kBitGlobal));
  EXPECT_EQ(board().read32(kSlotPb), handler);
  wait_for(300 * kMs);
  EXPECT_TRUE(handler_results(kResults).empty()) << "an old request was taken";
  // One run per press, bounce and all.
  press_button(Input::kRightButton, 10, 150);
  // The first press is over at 160 ms and its handler done about 100 ms later, so 400 ms leaves
  // room for a separate second run.
  press_button(Input::kLeftButton, 400, 150);
  wait_for(1000 * kMs);
  EXPECT_EQ(handler_results(kResults), (std::vector<uint32_t>{kRight, kLeft}));
  call("pbs_close");
  // Closing masks the button source again but leaves the global bit open.
  EXPECT_EQ(board().read32(kIntmsk), 0x07ffffff & ~kBitGlobal);
  EXPECT_EQ(board().read32(kSlotPb), symbol("isr_PB_dummy"));
}

}  // namespace
}  // namespace s3cev40::testing
