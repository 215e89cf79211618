// The LED module on the board: lines, record and the LED model's view.
#include <string>
#include <utility>
#include <vector>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

// Switches the two board LEDs through the firmware's functions and compares three views
// afterwards: the LED model's lamps, the port's data and configuration registers, and the driver's
// own record read through led_status. The lines are active low, so a lit LED reads as 0 in the
// data register. SetUp runs sys_init before the LED calls. The record can differ from the lamps,
// as the leds_init test shows.
constexpr uint32_t kPconb = 0x01d20008, kPdatb = 0x01d2000c;
constexpr uint32_t kLedLines = 0x600;

class LedsFirmwareTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
  }
  uint32_t pdatb() { return board().read32(kPdatb); }
  bool lit(Led led) { return board().leds().lit(led); }
};

using Calls = std::vector<std::pair<std::string, uint32_t>>;

TEST_F(LedsFirmwareTest, SwitchingAndTheRecord) {
  // Code 1 is the left LED, 2 the right and 3 both. For code 3 the status is the right LED's, and
  // led_toggle follows it too: with only the left one lit it lights both, with only the right one
  // lit it turns both off.
  const struct {
    const char* what;
    Calls calls;
    bool left, right;                              // lit, as the board shows them
    uint32_t status_left, status_right, status_3;  // led_status(1), (2), (3)
  } cases[] = {
      {"left on", {{"led_on", 1}}, true, false, 1, 0, 0},
      {"right on reports 1", {{"led_on", 2}}, false, true, 0, 1, 1},
      {"both on", {{"led_on", 3}}, true, true, 1, 1, 1},
      {"both on then off", {{"led_on", 3}, {"led_off", 3}}, false, false, 0, 0, 0},
      {"left off keeps right", {{"led_on", 3}, {"led_off", 1}}, false, true, 0, 1, 1},
      {"toggle 3, right off", {{"led_on", 1}, {"led_toggle", 3}}, true, true, 1, 1, 1},
      {"toggle 3, right on", {{"led_on", 2}, {"led_toggle", 3}}, false, false, 0, 0, 0},
      {"toggle left twice", {{"led_toggle", 1}, {"led_toggle", 1}}, false, false, 0, 0, 0},
      {"on 0 changes nothing", {{"led_on", 1}, {"led_on", 0}}, true, false, 1, 0, 0},
      {"off 0 changes nothing", {{"led_on", 2}, {"led_off", 0}}, false, true, 0, 1, 1},
  };
  for (const auto& c : cases) {
    // The cases share a board, so each starts by turning both off.
    call("led_off", {3});
    const uint32_t others = pdatb() & ~kLedLines;
    for (const auto& [function, arg] : c.calls) call(function, {arg});
    EXPECT_EQ(lit(Led::kLeft), c.left) << c.what;
    EXPECT_EQ(lit(Led::kRight), c.right) << c.what;
    EXPECT_EQ(pdatb() & kLedLines, (c.left ? 0 : 0x200u) | (c.right ? 0 : 0x400u)) << c.what;
    EXPECT_EQ(pdatb() & ~kLedLines, others) << c.what;  // the other lines are left alone
    EXPECT_EQ(call("led_status", {1}), c.status_left) << c.what;
    EXPECT_EQ(call("led_status", {2}), c.status_right) << c.what;
    EXPECT_EQ(call("led_status", {3}), c.status_3) << c.what;
    EXPECT_EQ(call("led_status", {0}), 0u) << c.what;
  }
}

TEST_F(LedsFirmwareTest, InitMakesBothLinesDarkOutputsAndKeepsTheRecord) {
  call("led_on", {1});
  // Setting bits 9 and 10 takes the lines away from the data register, so the lamp goes out while
  // the record still says on.
  board().write32(kPconb, board().read32(kPconb) | kLedLines);  // both lines to their function
  ASSERT_FALSE(lit(Led::kLeft));
  call("leds_init");
  EXPECT_EQ(board().read32(kPconb), 0x14fu);
  EXPECT_EQ(pdatb() & kLedLines, kLedLines);
  EXPECT_FALSE(lit(Led::kLeft));
  EXPECT_EQ(call("led_status", {1}), 1u);
}

TEST_F(LedsFirmwareTest, HistoryShowsEachSwitchingAtItsCycle) {
  board().leds().clear_history();
  call("led_on", {3});
  call("led_off", {1});
  const auto& h = board().leds().history();
  // Two entries for led_on and one for led_off, which leaves the right LED unchanged; asserted
  // because the indexing below relies on it.
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].led, Led::kLeft);
  EXPECT_TRUE(h[0].lit);
  EXPECT_EQ(h[1].led, Led::kRight);
  EXPECT_EQ(h[1].cycle, h[0].cycle);  // one write lights both
  EXPECT_EQ(h[2].led, Led::kLeft);
  EXPECT_FALSE(h[2].lit);
  EXPECT_GT(h[2].cycle, h[1].cycle);
}

}  // namespace
}  // namespace s3cev40::testing
