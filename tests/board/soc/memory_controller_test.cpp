#include "soc/memory_controller.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kBase = kMemoryControllerBase;

class MemoryControllerTest : public ModelTest {
 protected:
  MemoryControllerTest() { bus.attach(kBase, kMemoryControllerSize, mc); }
  MemoryController mc{ctx};
};

TEST_F(MemoryControllerTest, ResetValues) {
  const uint32_t expected[kMemoryControllerRegisters] = {0x2,    0x0700, 0x0700,  0x0700,  0x0700,
                                                         0x0700, 0x0700, 0x18008, 0x18008, 0xac0000,
                                                         0x0,    0x0,    0x0};
  for (int i = 0; i < kMemoryControllerRegisters; ++i)
    EXPECT_EQ(read32(kBase + 4 * i), expected[i]) << "register " << i;
  EXPECT_EQ(mc.bank_width_bytes(0), 2u) << "16-bit boot flash";
  EXPECT_EQ(mc.access_cycles(0), 14u);
  EXPECT_EQ(mc.bank_type(6), MemoryController::MemoryType::kSdram);
  EXPECT_TRUE(mc.refresh_enabled());
}

// The set-up firmware writes with one 13-register STM: each register reads back what was
// written, less the bits that are pins or reserved.
TEST_F(MemoryControllerTest, TheStartUpStoreReadsBack) {
  const struct {
    uint32_t written, read;
  } regs[kMemoryControllerRegisters] = {
      {0x1111112f, 0x11111122},  // BWSCON: DW0 and ENDIAN are pins
      {0x00000700, 0x0700},      // BANKCON0
      {0x00000700, 0x0700},      // BANKCON1
      {0x00000300, 0x0300},      // BANKCON2
      {0x00000700, 0x0700},      // BANKCON3
      {0xffff0700, 0x0700},      // BANKCON4: reserved bits
      {0x00007ffc, 0x7ffc},      // BANKCON5
      {0x00018001, 0x18001},     // BANKCON6: SDRAM, Trcd 2, 9-bit columns
      {0x00018005, 0x18005},     // BANKCON7
      {0x008e0459, 0x8e0459},    // REFRESH
      {0x00000016, 0x16},        // BANKSIZE: SCLK on, 8 MB
      {0x00000020, 0x20},        // MRSRB6: CAS latency 2
      {0x00000030, 0x30},        // MRSRB7
  };
  bus.set_tracing(true);
  for (int i = 0; i < kMemoryControllerRegisters; ++i) write32(kBase + 4 * i, regs[i].written);
  for (int i = 0; i < kMemoryControllerRegisters; ++i)
    EXPECT_EQ(read32(kBase + 4 * i), regs[i].read) << "register " << i;
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  EXPECT_EQ(mc.bank_width_bytes(0), 2u);
  EXPECT_EQ(mc.bank_width_bytes(1), 4u);
  EXPECT_EQ(mc.bank_width_bytes(2), 2u);
  EXPECT_EQ(mc.bank_width_bytes(6), 2u);
  EXPECT_EQ(mc.access_cycles(2), 4u);
  EXPECT_EQ(mc.sdram_ras_to_cas_cycles(6), 2u);
  EXPECT_EQ(mc.sdram_ras_to_cas_cycles(7), 3u);
  EXPECT_EQ(mc.sdram_cas_latency(6), 2u);
  EXPECT_EQ(mc.sdram_cas_latency(7), 3u);
  EXPECT_EQ(mc.sdram_bank_bytes(), 8u << 20);
}

TEST_F(MemoryControllerTest, ByteWritesMergeAndResetRestores) {
  bus.write(kBase + 0x29, 0x00, 1);
  bus.write(kBase + 0x28, 0x14, 1);
  EXPECT_EQ(read32(kBase + 0x28), 0x14u);
  EXPECT_EQ(mc.sdram_bank_bytes(), 2u << 20);
  EXPECT_EQ(bus.read(kBase + 0x26, 2), 0xacu);
  mc.reset();
  EXPECT_EQ(read32(kBase + 0x28), 0x0u);
  EXPECT_EQ(mc.sdram_bank_bytes(), 32u << 20);
}

}  // namespace
}  // namespace s3cev40
