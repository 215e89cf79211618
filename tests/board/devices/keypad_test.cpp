/*
 * Checks a 4x4 key matrix by the three ways a program meets it: bytes read over the bus, the level
 * of a port G line, and the interrupt its fall requests. The fixture joins the models and records
 * PG1's changes, so a test presses keys, lets virtual time run and compares the outcome. Bounce is
 * on until a test turns it off, and then timing matters.
 */
#include "devices/keypad.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model_fixture.h"
#include "soc/interrupt_controller.h"
#include "soc/ports.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kKeypad = 0x06000000;
constexpr uint32_t kPdatg = 0x01d20044, kPcong = 0x01d20040, kExtint = 0x01d20050;
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;
constexpr int kLinePin = 1;  // PG1, as the board wires it

class KeypadTest : public ModelTest {
 protected:
  KeypadTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kPortsBase, kPortsSize, ports);
    bus.attach(kKeypad, 0x1000, keypad);
    // Stamps are picoseconds divided down to whole microseconds, the unit of the expected edge
    // lists. Other pins are dropped here, so those lists hold PG1 alone.
    ports.on_pin_change([this](Port port, int pin, bool level) {
      if (port == Port::G && pin == kLinePin)
        line.emplace_back(clock.picoseconds() / 1'000'000, level);
    });
  }
  // PG1 in its EINT1 function, falling edge, as the firmware's start-up sets it.
  void eint1_on_falling_edge() {
    write32(kPcong, 0xf5ff);
    write32(kExtint, 0x22000220);
    // Clears whatever is pending once the pin is set up, so a request seen afterwards comes from a
    // key and not from the switch-over.
    write32(kIIspc, 0x3ffffff);
  }
  void hold(std::initializer_list<int> keys) {
    for (int key : keys) keypad.press(key);
  }
  uint8_t read_byte(uint32_t offset) { return static_cast<uint8_t>(bus.read(kKeypad + offset, 1)); }
  void run_for_us(uint64_t us) {
    run_until(clock.cycle_at_picoseconds(clock.picoseconds() + us * 1'000'000));
  }

  // Declaration order is construction order: ports takes ic and keypad takes ports, so they must
  // stay in this sequence.
  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  Keypad keypad{ctx, PortLine{ports, Port::G, kLinePin}};
  std::vector<std::pair<uint64_t, bool>> line;  // PG1 changes: (microseconds, level)
};

TEST_F(KeypadTest, RowsDecodeFromAddressLinesA1ToA4) {
  keypad.set_bounce(false);
  // An address line at 0 selects its row, and a closed key there clears its column's bit, the
  // row's lowest key on bit 3. Key 5 is row 1, column 1: offset 0x1a is binary 11010, so A2 is
  // low, bit 2 falls and 0x0f becomes 0x0b. Rows driven together merge: keys 2, 7 and 8 at offset
  // 0 clear bits 1, 0 and 3, leaving 0x04.
  const struct {
    std::initializer_list<int> held;
    uint32_t offset;
    uint8_t byte;
  } cases[] = {
      {{}, 0x1c, 0x0f},
      {{0}, 0x1c, 0x07},
      {{3}, 0x1c, 0x0e},
      {{0, 3}, 0x1c, 0x06},
      {{5}, 0x1c, 0x0f},
      {{5}, 0x1a, 0x0b},
      {{10}, 0x16, 0x0d},
      {{15}, 0x0d, 0x0e},
      {{12}, 0x0e, 0x07},
      {{12}, 0x1c, 0x0f},
      {{0, 12}, 0x0d, 0x07},  // 0x0d drives A1's row as well
      {{1, 15}, 0x0d, 0x0a},
      {{2, 7, 8}, 0x00, 0x04},       // every row at once
      {{0, 5, 10, 15}, 0x1e, 0x0f},  // no row driven
      {{5}, 0x1b, 0x0b},
      {{5}, 0x3a, 0x0b},
      {{5}, 0xffa, 0x0b},  // A0, A5.. ignored
  };
  for (const auto& c : cases) {
    keypad.release_all();
    hold(c.held);
    EXPECT_EQ(read_byte(c.offset), c.byte) << "offset 0x" << std::hex << c.offset;
  }
}

TEST_F(KeypadTest, UnwiredBitsReadAsSetAndWideReadsDecodeEachLane) {
  keypad.set_bounce(false);
  keypad.press(0);
  EXPECT_EQ(read_byte(0x1c), 0x07);
  keypad.set_unwired_bits(0xf0);
  EXPECT_EQ(read_byte(0x1c), 0xf7);
  keypad.set_unwired_bits(0x00);
  // Lanes 0x1c..0x1f: row of key 0, the same row (A0 ignored), no row, no row.
  EXPECT_EQ(bus.read(kKeypad + 0x1c, 4), 0x0f0f0707u);
  EXPECT_TRUE(log.contains("keypad: read wider than a byte"));
  bus.write(kKeypad + 0x1c, 0, 1);
  EXPECT_TRUE(log.contains("keypad: write to read-only register 0x0600001c"));
}

TEST_F(KeypadTest, LineIsLowWhileAnyKeyIsHeldAndItsFallRequestsEint1) {
  keypad.set_bounce(false);
  eint1_on_falling_edge();
  keypad.press(4);
  EXPECT_EQ(read32(kPdatg) & 2, 0u);
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcEint1);
  // Clears the first request; otherwise the bit still pending would hide whether key 9 raised
  // another.
  write32(kIIspc, 1u << kSrcEint1);
  keypad.press(9);  // the line is already low: no new edge
  keypad.release(4);
  EXPECT_EQ(read32(kPdatg) & 2, 0u);
  EXPECT_EQ(read32(kIntpnd), 0u);
  keypad.release(9);
  EXPECT_EQ(read32(kPdatg) & 2, 2u);
}

TEST_F(KeypadTest, DrivesTheLineTheWiringHandsIt) {
  Keypad elsewhere{ctx, PortLine{ports, Port::G, 3}};
  elsewhere.set_bounce(false);
  elsewhere.press(7);
  EXPECT_EQ(read32(kPdatg) & 0xa, 0x2u) << "PG3 low, PG1 left alone";
  elsewhere.release(7);
  EXPECT_EQ(read32(kPdatg) & 0xa, 0xau);
}

TEST_F(KeypadTest, PressAndReleaseChatterInTheDocumentedPattern) {
  eint1_on_falling_edge();
  run_for_us(1000);
  keypad.press(6);
  // Now 2000 us after the press, between the opening at 1500 and the closing at 2400; another 500
  // us finds the contact closed, and key 6 clears bit 1.
  run_for_us(2000);  // open in the chatter: the matrix sees it too
  EXPECT_EQ(read_byte(0x1a), 0x0f);
  run_for_us(500);
  EXPECT_EQ(read_byte(0x1a), 0x0d);
  run_for_us(17500);
  keypad.release(6);
  run_for_us(20000);
  const std::vector<std::pair<uint64_t, bool>>
      expected =
          {
              {1000, false}, {1300, true},   {1700, false}, {2500, true},
              {3400, false}, {4600, true},   {6000, false},  // rests closed 5 ms after the press
              {21000, true}, {21400, false}, {22000, true}, {23000, false},
              {24000, true},  // rests open 3 ms after the release
          };
  EXPECT_EQ(line, expected);
  EXPECT_FALSE(keypad.closed(6));
  EXPECT_EQ(read32(kIntpnd), 1u << kSrcEint1);  // the closings requested EINT1
}

TEST_F(KeypadTest, WithoutBounceEachActionIsOneEdge) {
  keypad.set_bounce(false);
  keypad.press(6);
  run_for_us(10000);
  keypad.release(6);
  run_for_us(10000);
  EXPECT_EQ(line, (std::vector<std::pair<uint64_t, bool>>{{0, false}, {10000, true}}));
}

TEST_F(KeypadTest, ReleaseDuringThePressChatterStartsTheReleasePattern) {
  keypad.press(1);
  run_for_us(1000);  // closed again since 0.7 ms
  // The press pattern's remaining edges, due at 1500, 2400, 3600 and 5000 us, must not appear:
  // from 1000 on the list holds only the release's offsets 0, 400, 1000, 2000 and 3000.
  keypad.release(1);
  run_for_us(20000);
  const std::vector<std::pair<uint64_t, bool>> expected = {
      {0, false},    {300, true},  {700, false},  {1000, true},
      {1400, false}, {2000, true}, {3000, false}, {4000, true}};
  EXPECT_EQ(line, expected);
}

TEST_F(KeypadTest, ResetEndsTheChatterAndKeepsHeldKeys) {
  keypad.press(2);
  run_for_us(400);  // open in the chatter
  ASSERT_FALSE(keypad.closed(2));
  // Drops the closing that was due at 700 us, so reset itself has to bring the held key to rest
  // closed.
  scheduler.clear();  // as the board does before resetting its models
  keypad.reset();
  EXPECT_TRUE(keypad.closed(2));
  EXPECT_EQ(read32(kPdatg) & 2, 0u);
  run_for_us(10000);
  EXPECT_TRUE(keypad.closed(2));
}

TEST_F(KeypadTest, KeysOutsideTheMatrixAreRejected) {
  EXPECT_THROW(keypad.press(16), std::out_of_range);
  EXPECT_THROW(keypad.pressed(-1), std::out_of_range);
}

}  // namespace
}  // namespace s3cev40
