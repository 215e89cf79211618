/*
 * Drives the SystemConfig model over the bus at its two register addresses, checking that both
 * hold what is stored and that the log gains the expected lines.
 */
#include "soc/system_config.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kSyscfg = 0x01c00000, kSbuscon = 0x01c40000;

class SystemConfigTest : public ModelTest {
 protected:
  SystemConfigTest() { bus.attach(kSystemConfigBase, kSystemConfigSize, config); }
  SystemConfig config{ctx};
};

TEST_F(SystemConfigTest, HoldsWhatIsWrittenFromItsResetValues) {
  EXPECT_EQ(read32(kSyscfg), 0x1u);
  EXPECT_EQ(read32(kSbuscon), 0x80000000u);
  write32(kSbuscon, 0x8000001b);
  write32(kSyscfg, 0x0);
  EXPECT_EQ(read32(kSbuscon), 0x8000001bu);
  EXPECT_EQ(read32(kSyscfg), 0x0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SystemConfigTest, EnablingTheCacheIsLoggedOnce) {
  write32(kSyscfg, 0x4);  // full cache
  // This value enables a cache as well, yet the log must still hold a single line: the second
  // enabling write adds none.
  write32(kSyscfg, 0x2);  // half cache
  EXPECT_EQ(read32(kSyscfg), 0x2u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("the cache is modelled by its timing only"));
}

TEST_F(SystemConfigTest, AddressesBetweenTheRegistersAreUnimplemented) {
  read32(0x01c20000);
  EXPECT_TRUE(log.contains("unimplemented register 0x01c20000"));
}

}  // namespace
}  // namespace s3cev40
