#include "soc/iic.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kIiccon = 0x01d60000, kIicstat = 0x01d60004, kIicadd = 0x01d60008,
                   kIicds = 0x01d6000c;
constexpr uint32_t kIntpnd = 0x01e00004, kIntmsk = 0x01e0000c;
constexpr uint32_t kIicBit = 1u << 5;

class IicTest : public ModelTest {
 protected:
  IicTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kIicBase, kIicSize, iic);
    write32(kIntmsk, ~(kIicBit | (1u << 26)));
  }
  InterruptController ic{ctx};
  Iic iic{ctx, ic};
};

TEST_F(IicTest, RegistersReadBackFromTheirResetValues) {
  for (uint32_t a : {kIiccon, kIicstat, kIicadd, kIicds}) EXPECT_EQ(read32(a), 0u);
  write32(kIicadd, 0x10);
  write32(kIicds, 0xa5);
  write32(kIiccon, 0xaf);  // ack, MCLK/16, interrupt on, prescaler 15 (pending not settable)
  EXPECT_EQ(read32(kIicadd), 0x10u);
  EXPECT_EQ(read32(kIicds), 0xa5u);
  EXPECT_EQ(read32(kIiccon), 0xafu);
  EXPECT_TRUE(log.lines().empty());
}

// Nothing on the board answers: each byte sent ends, nine clocks later, without acknowledge.
TEST_F(IicTest, AMasterTransmissionFindsNoAcknowledge) {
  write32(kIiccon, 0x20 | 0x3);  // interrupt on, MCLK/16/4
  write32(kIicds, 0xa0);         // an EEPROM's address, to write
  write32(kIicstat, 0xf0);       // master transmit, START, output on
  const uint64_t byte = 9 * 16 * 4;
  run_for(byte - 1);
  EXPECT_EQ(read32(kIiccon) & 0x10, 0u);
  run_for(1);
  EXPECT_EQ(read32(kIiccon) & 0x10, 0x10u) << "pending";
  EXPECT_EQ(read32(kIicstat) & 0x1, 0x1u) << "no acknowledge";
  EXPECT_EQ(read32(kIntpnd) & kIicBit, kIicBit);
  write32(kIiccon, 0x20 | 0x3);  // clear the flag: the next byte goes
  EXPECT_EQ(read32(kIiccon) & 0x10, 0u);
  write32(kIicstat, 0xd0);  // STOP before it ends
  run_for(2 * byte);
  EXPECT_EQ(read32(kIiccon) & 0x10, 0u);
}

}  // namespace
}  // namespace s3cev40
