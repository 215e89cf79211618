#include "soc/ports.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kBase = 0x01d20000;
constexpr uint32_t kPcona = kBase + 0x00, kPconb = kBase + 0x08, kPdatb = kBase + 0x0c,
                   kPconc = kBase + 0x10, kPcond = kBase + 0x1c, kPcone = kBase + 0x28,
                   kPconf = kBase + 0x34, kPcong = kBase + 0x40, kPdatg = kBase + 0x44,
                   kPupg = kBase + 0x48, kExtint = kBase + 0x50, kExtintpnd = kBase + 0x54;
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;

class PortsTest : public ModelTest {
 protected:
  PortsTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kPortsBase, kPortsSize, ports);
    ports.on_pin_change(
        [this](Port port, int pin, bool level) { changes.emplace_back(port, pin, level); });
  }
  // Port G and EXTINT as the firmware's start-up leaves them: PG0..3, PG6, PG7 in EINT
  // function; EINT1, 2, 6, 7 on falling edges, EINT0, 3, 4, 5 on low levels.
  void port_init_g() {
    write32(kPdatg, 0xffffffff);
    write32(kPcong, 0xf5ff);
    write32(kPupg, 0x30);
    write32(kExtint, 0x22000220);
  }
  uint32_t pending() { return read32(kIntpnd); }

  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  std::vector<std::tuple<Port, int, bool>> changes;
};

TEST_F(PortsTest, OutputPinFollowsItsDataBit) {
  write32(kPdatb, 0xffffffff);
  write32(kPconb, 0x14f);  // PB4, PB5, PB7, PB9, PB10 outputs
  EXPECT_TRUE(ports.is_output(Port::B, 9));
  EXPECT_FALSE(ports.is_output(Port::B, 8));
  changes.clear();
  write32(kPdatb, 0x7ff & ~(1u << 9));
  EXPECT_FALSE(ports.level(Port::B, 9));
  EXPECT_EQ(changes, (std::vector<std::tuple<Port, int, bool>>{{Port::B, 9, false}}));
  ports.drive(Port::B, 9, true);  // an output is not overridden by the board
  EXPECT_FALSE(ports.level(Port::B, 9));
  EXPECT_EQ(read32(kPdatb) & (1u << 9), 0u);
}

TEST_F(PortsTest, InputPinReadsTheDrivenLevelAndIsHighWhenFree) {
  write32(kPcong, 0);  // all inputs
  EXPECT_EQ(read32(kPdatg), 0xffu);
  ports.drive(Port::G, 1, false);
  EXPECT_EQ(read32(kPdatg), 0xfdu);
  ports.release(Port::G, 1);
  EXPECT_EQ(read32(kPdatg), 0xffu);
  EXPECT_EQ(changes,
            (std::vector<std::tuple<Port, int, bool>>{{Port::G, 1, false}, {Port::G, 1, true}}));
  write32(kPupg, 0x30);  // pull-ups off on PG4, PG5: free lines still read high
  EXPECT_TRUE(ports.pull_up_enabled(Port::G, 3));
  EXPECT_FALSE(ports.pull_up_enabled(Port::G, 4));
  EXPECT_TRUE(ports.level(Port::G, 4));
}

TEST_F(PortsTest, ConfigurationFieldsSelectOutputs) {
  const struct {
    uint32_t pcon_address;
    Port port;
    uint32_t pcon, outputs;
  } cases[] = {
      {kPcona, Port::A, 0xfe, 0x301},         // 1 bit a pin, 0 = output
      {kPconc, Port::C, 0x5ff555ff, 0xc3f0},  // PC4..PC9, PC14, PC15
      {kPcond, Port::D, 0xaaaa, 0x00},        // all functions
      {kPcone, Port::E, 0x255a9, 0xf1},       // 01 fields on PE0, PE4..PE7
      {kPconf, Port::F, 0x251a, 0x74},        // PF2, PF4, then 3-bit fields: PF5, PF6 = 001
      {kPconf, Port::F, 0x92540, 0x1f8},      // 01 on PF3, PF4; 001 on PF5..PF8
      {kPconf, Port::F, 0x124800, 0x0},       // 010 fields: functions, not outputs
      {kPcong, Port::G, 0xf5ff, 0x30},
  };
  for (const auto& c : cases) {
    write32(c.pcon_address, c.pcon);
    uint32_t outputs = 0;
    for (int pin = 0; pin < Ports::pin_count(c.port); ++pin)
      outputs |= uint32_t{ports.is_output(c.port, pin)} << pin;
    EXPECT_EQ(outputs, c.outputs) << std::hex << c.pcon;
  }
}

TEST_F(PortsTest, FallingEdgeOnPg1RequestsEint1) {
  port_init_g();
  write32(kIIspc, 0x3ffffff);
  ports.drive(Port::G, 1, false);
  EXPECT_EQ(pending(), 1u << kSrcEint1);
  EXPECT_EQ(read32(kPdatg) & 2, 0u);  // the pin in interrupt function still reads its line
  write32(kIIspc, 1u << kSrcEint1);
  ports.release(Port::G, 1);  // rising edge: nothing
  EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, EdgeModesOfExtint) {
  const struct {
    uint32_t field;
    int on_fall, on_rise;
  } cases[] = {{2, 1, 0}, {3, 1, 0}, {4, 0, 1}, {5, 0, 1}, {6, 1, 1}, {7, 1, 1}};
  for (const auto& c : cases) {
    write32(kPcong, 0x3u << 4);  // PG2 in EINT2 function
    write32(kExtint, c.field << 8);
    write32(kIIspc, 0x3ffffff);
    ports.drive(Port::G, 2, false);
    EXPECT_EQ(pending() >> kSrcEint2 & 1, uint32_t(c.on_fall)) << c.field;
    write32(kIIspc, 0x3ffffff);
    ports.release(Port::G, 2);
    EXPECT_EQ(pending() >> kSrcEint2 & 1, uint32_t(c.on_rise)) << c.field;
  }
}

TEST_F(PortsTest, PinOutOfItsInterruptFunctionDetectsNothing) {
  port_init_g();
  write32(kPcong, 0);  // PG1 now a plain input
  write32(kIIspc, 0x3ffffff);
  ports.drive(Port::G, 1, false);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, LowLevelEint0PendsWhileHeld) {
  port_init_g();
  write32(kIIspc, 0x3ffffff);
  ports.drive(Port::G, 0, false);
  write32(kIIspc, 1u << kSrcEint0);
  EXPECT_EQ(pending(), 1u << kSrcEint0);  // still held: pending again
  ports.release(Port::G, 0);
  write32(kIIspc, 1u << kSrcEint0);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, Eint6And7PendInExtintpndAndShareSource21) {
  port_init_g();
  write32(kExtintpnd, 0xf);
  write32(kIIspc, 0x3ffffff);
  ports.drive(Port::G, 6, false);
  ports.drive(Port::G, 7, false);
  EXPECT_EQ(read32(kExtintpnd), 0xcu);
  EXPECT_EQ(pending(), 1u << kSrcEint4567);
  // Source 21 pends again while an EXTINTPND bit is still set.
  write32(kExtintpnd, 0x4);
  write32(kIIspc, 1u << kSrcEint4567);
  EXPECT_EQ(read32(kExtintpnd), 0x8u);
  EXPECT_EQ(pending(), 1u << kSrcEint4567);
  write32(kExtintpnd, 0x8);
  write32(kIIspc, 1u << kSrcEint4567);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, LowLevelEint4SetsItsPendingBitAgainWhileHeld) {
  port_init_g();
  write32(kPcong, 0xffff);  // PG4, PG5 in EINT function too
  ports.drive(Port::G, 4, false);
  write32(kExtintpnd, 0x1);
  EXPECT_EQ(read32(kExtintpnd), 0x1u);
  ports.release(Port::G, 4);
  write32(kExtintpnd, 0x1);
  EXPECT_EQ(read32(kExtintpnd), 0x0u);
}

}  // namespace
}  // namespace s3cev40
