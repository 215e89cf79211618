// The software L3 bus: the waveform on the three lines, the lines it leaves alone, the LED
// lines after each byte, and its timing as the codec sees it.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

constexpr uint32_t kPdata = 0x01d20004, kPdatb = 0x01d2000c;
constexpr uint32_t kL3Addr = 0, kL3Data = 1;

enum class Line { kClock, kMode, kData };

struct Edge {
  uint64_t cycle;
  Line line;
  bool level;
};

class L3FirmwareTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
    call("L3_init");
    board().chip().ports().on_pin_change([this](Port port, int pin, bool level) {
      const uint64_t now = board().clock().now();
      if (port == Port::B && pin == kL3ClockPin) edges.push_back({now, Line::kClock, level});
      if (port == Port::B && pin == kL3ModePin) edges.push_back({now, Line::kMode, level});
      if (port == Port::A && pin == kL3DataPin) edges.push_back({now, Line::kData, level});
      const bool l3 = (port == Port::B && (pin == kL3ClockPin || pin == kL3ModePin)) ||
                      (port == Port::A && pin == kL3DataPin);
      if (!l3 && (port == Port::A || port == Port::B)) other_changes.emplace_back(port, pin);
    });
  }
  bool level(Port port, int pin) { return board().chip().ports().level(port, pin); }

  std::vector<Edge> edges;
  std::vector<std::pair<Port, int>> other_changes;  // changes of any other line of ports A, B
};

TEST_F(L3FirmwareTest, AddressByteWaveform) {
  call("L3_putByte", {0x16, kL3Addr});
  // Follow the lines through the edges: the data and mode levels at each rising clock edge.
  bool mode = true, data = level(Port::A, kL3DataPin);
  std::vector<int> bits;
  int mode_falls = 0, mode_rises = 0, clock_falls_before_mode_low = 0;
  for (const Edge& e : edges) {
    if (e.line == Line::kData) data = e.level;
    if (e.line == Line::kMode) {
      (e.level ? mode_rises : mode_falls)++;
      EXPECT_EQ(e.level, bits.size() == 8) << "mode changed inside the byte";
      mode = e.level;
    }
    if (e.line == Line::kClock && !e.level && mode) ++clock_falls_before_mode_low;
    if (e.line == Line::kClock && e.level) {
      EXPECT_FALSE(mode) << "rising edge " << bits.size() << " with the mode line high";
      bits.push_back(data);
    }
  }
  EXPECT_EQ(bits, (std::vector<int>{0, 1, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(mode_falls, 1);
  EXPECT_EQ(mode_rises, 1);
  EXPECT_EQ(clock_falls_before_mode_low, 0);
  EXPECT_TRUE(level(Port::B, kL3ClockPin));
  EXPECT_TRUE(level(Port::B, kL3ModePin));
  EXPECT_EQ(board().codec().l3_bytes(), (std::vector<L3Byte>{{L3Mode::kAddress, 0x16}}));
}

TEST_F(L3FirmwareTest, DataBytesKeepTheModeLineHigh) {
  call("L3_putByte", {0xc2, kL3Data});
  call("L3_putByte", {0xe1, kL3Data});
  for (const Edge& e : edges) EXPECT_NE(e.line, Line::kMode);
  EXPECT_EQ(board().codec().l3_bytes(),
            (std::vector<L3Byte>{{L3Mode::kData, 0xc2}, {L3Mode::kData, 0xe1}}));
}

TEST_F(L3FirmwareTest, LedLinesShowTheRecordAfterEachByte) {
  const struct {
    uint32_t on;               // LEDs switched on before the byte
    bool pb9_high, pb10_high;  // afterwards
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {3, false, false}};
  for (const auto& c : cases) {
    call("led_off", {3});
    if (c.on) call("led_on", {c.on});
    // Lines changed behind the record's back are put back from it.
    board().write32(kPdatb, board().read32(kPdatb) ^ 0x600);
    call("L3_putByte", {0x14, kL3Addr});
    EXPECT_EQ(level(Port::B, 9), c.pb9_high) << c.on;
    EXPECT_EQ(level(Port::B, 10), c.pb10_high) << c.on;
  }
}

TEST_F(L3FirmwareTest, OtherLinesKeepTheirLevelsDuringAByte) {
  call("led_on", {1});
  const uint32_t pdata = board().read32(kPdata), pdatb = board().read32(kPdatb);
  board().leds().clear_history();
  other_changes.clear();
  call("L3_putByte", {0xff, kL3Addr});
  EXPECT_TRUE(other_changes.empty());
  EXPECT_TRUE(board().leds().history().empty());  // the LEDs do not flash
  EXPECT_EQ(board().read32(kPdata) & ~0x200u, pdata & ~0x200u);
  EXPECT_EQ(board().read32(kPdatb), pdatb);
}

TEST_F(L3FirmwareTest, TimingMeetsTheCodecsMinimumsWithRoomToSpare) {
  call("uda1341ts_init");
  EXPECT_FALSE(board().log().contains("UDA1341TS")) << board().log().lines().front();
  // The shortest clock phase, measured at 64 MHz.
  uint64_t last = 0, shortest = UINT64_MAX;
  for (const Edge& e : edges) {
    if (e.line != Line::kClock) continue;
    if (last) shortest = std::min(shortest, e.cycle - last);
    last = e.cycle;
  }
  const uint64_t min_cycles = board().clock().cycles_for_ns(kL3Timing.clock_high_ns);
  EXPECT_GE(shortest, 2 * min_cycles) << "the delay leaves less than twice the minimum";
}

}  // namespace
}  // namespace s3cev40::testing
