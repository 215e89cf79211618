#include "soc/rtc.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kRtccon = 0x01d70040, kRtcalm = 0x01d70050, kAlmsec = 0x01d70054;
constexpr uint32_t kTicnt = 0x01d7008c;
// BCDSEC, BCDMIN, BCDHOUR, day of the month, day of the week, BCDMON, BCDYEAR.
constexpr uint32_t kBcd[] = {0x01d70070, 0x01d70074, 0x01d70078, 0x01d7007c,
                             0x01d70080, 0x01d70084, 0x01d70088};
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;
constexpr uint32_t kTickBit = 1u << 20, kRtcBit = 1u << 1;

constexpr uint64_t kSecond = 8'000'000;  // cycles at the crystal's 8 MHz

// BCD register values in register order: sec, min, hour, mday, wday, mon, year.
using Bcd = std::array<uint32_t, 7>;

class RtcTest : public ModelTest {
 protected:
  RtcTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kRtcBase, kRtcSize, rtc);
  }
  Bcd read_time() {
    Bcd out;
    for (int i = 0; i < 7; ++i) out[i] = read32(kBcd[i]);
    return out;
  }
  void put_time(const Bcd& bcd) {
    write32(kRtccon, 1);
    for (int i = 0; i < 7; ++i) write32(kBcd[i], bcd[i]);
    write32(kRtccon, 0);
  }
  bool pending(uint32_t bit) { return (read32(kIntpnd) & bit) != 0; }

  InterruptController ic{ctx};
  Rtc rtc{ctx, ic};
};

TEST_F(RtcTest, StartsAtTheFixedDateAndCountsVirtualSeconds) {
  EXPECT_EQ(read_time(), (Bcd{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));
  run_until(kSecond - 1);
  EXPECT_EQ(read32(kBcd[0]), 0x00u);
  run_until(kSecond);
  EXPECT_EQ(read32(kBcd[0]), 0x01u);
  run_until(3661 * kSecond + kSecond / 2);  // 1 h 1 min 1 s
  EXPECT_EQ(read_time(), (Bcd{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}));
}

TEST_F(RtcTest, TimeWritesNeedAccessEnableAndIgnoredOnesAreLoggedOnce) {
  write32(kBcd[6], 0x18);
  write32(kBcd[6], 0x19);
  EXPECT_EQ(read32(kBcd[6]), 0x00u);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("write to BCDYEAR ignored"));
  put_time({0x00, 0x10, 0x19, 0x12, 0x06, 0x01, 0x18});
  EXPECT_EQ(read_time(), (Bcd{0x00, 0x10, 0x19, 0x12, 0x06, 0x01, 0x18}));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(RtcTest, OneSecondPast235959RollsTheCalendarOver) {
  const struct {
    Bcd before, after;
  } cases[] = {
      // 31 January -> 1 February; the day of the week goes on.
      {{0x59, 0x59, 0x23, 0x31, 0x03, 0x01, 0x13}, {0x00, 0x00, 0x00, 0x01, 0x04, 0x02, 0x13}},
      // 30 April -> 1 May.
      {{0x59, 0x59, 0x23, 0x30, 0x02, 0x04, 0x18}, {0x00, 0x00, 0x00, 0x01, 0x03, 0x05, 0x18}},
      // 28 February of year 19 -> 1 March.
      {{0x59, 0x59, 0x23, 0x28, 0x04, 0x02, 0x19}, {0x00, 0x00, 0x00, 0x01, 0x05, 0x03, 0x19}},
      // 28 February of year 20 (leap) -> 29 February, then -> 1 March.
      {{0x59, 0x59, 0x23, 0x28, 0x05, 0x02, 0x20}, {0x00, 0x00, 0x00, 0x29, 0x06, 0x02, 0x20}},
      {{0x59, 0x59, 0x23, 0x29, 0x06, 0x02, 0x20}, {0x00, 0x00, 0x00, 0x01, 0x07, 0x03, 0x20}},
      // 31 December of year 99 -> 1 January of year 00; day of the week 7 -> 1.
      {{0x59, 0x59, 0x23, 0x31, 0x07, 0x12, 0x99}, {0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}},
      // Only minutes carry.
      {{0x59, 0x09, 0x10, 0x15, 0x02, 0x06, 0x21}, {0x00, 0x10, 0x10, 0x15, 0x02, 0x06, 0x21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "day " << std::hex << c.before[3] << " month "
                                      << c.before[5] << " year " << c.before[6]);
    run_until((clock.now() / kSecond + 1) * kSecond - 10);  // just before a second boundary
    put_time(c.before);
    EXPECT_EQ(read_time(), c.before);
    run_for(kSecond);
    EXPECT_EQ(read_time(), c.after);
  }
}

TEST_F(RtcTest, LongSpansFollowTheCalendar) {
  // Year 00 is a leap year: 366 days later it is 1 January of year 01, two weekdays on.
  EXPECT_EQ(Rtc::advance(kRtcPowerOnTime, 366ull * 86400), (RtcTime{0, 0, 0, 1, 3, 1, 1}));
  // 100 years of 36525 days bring the two-digit year back to 00.
  EXPECT_EQ(Rtc::advance(kRtcPowerOnTime, 36525ull * 86400 + 59),
            (RtcTime{59, 0, 0, 1, 36525 % 7 + 1, 1, 0}));
}

TEST_F(RtcTest, TickArrivesEveryNPlusOne128thsOfASecond) {
  const struct {
    uint32_t ticnt;
    uint64_t period;  // cycles at 8 MHz
  } cases[] = {{0x80 | 127, kSecond}, {0x80 | 0, kSecond / 128}, {0x80 | 3, kSecond / 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticnt);
    const uint64_t t0 = clock.now();
    write32(kTicnt, c.ticnt);
    for (uint64_t k = 1; k <= 4; ++k) {
      run_until(t0 + k * c.period - 1);
      EXPECT_FALSE(pending(kTickBit)) << "tick " << k;
      run_until(t0 + k * c.period);
      EXPECT_TRUE(pending(kTickBit)) << "tick " << k;
      write32(kIIspc, kTickBit);
    }
  }
  write32(kTicnt, 0x7f);  // enable bit clear: the count stays, the ticks stop
  EXPECT_EQ(read32(kTicnt), 0x7fu);
  EXPECT_EQ(scheduler.next_due(), kNever);
}

// The RTC has its own crystal: a tick posted before MCLK rises still comes after 1 s.
TEST_F(RtcTest, TickKeepsVirtualTimeWhenMclkRises) {
  write32(kTicnt, 0x80 | 127);
  clock.set_mclk_hz(64'000'000);
  run_until(kSecond);  // the cycle the tick was posted for, now 1/8 s
  EXPECT_FALSE(pending(kTickBit));
  run_until(8 * kSecond - 1);
  EXPECT_FALSE(pending(kTickBit));
  run_until(8 * kSecond);
  EXPECT_TRUE(pending(kTickBit));
}

TEST_F(RtcTest, AlarmRequestsOnTheMatchingSecond) {
  write32(kAlmsec, 0x05);
  write32(kRtcalm, 0x41);  // global enable, seconds compared
  run_until(5 * kSecond - 1);
  EXPECT_FALSE(pending(kRtcBit));
  run_until(5 * kSecond);
  EXPECT_TRUE(pending(kRtcBit));
  write32(kIIspc, kRtcBit);
  run_until(65 * kSecond - 1);
  EXPECT_FALSE(pending(kRtcBit));
  run_until(65 * kSecond);
  EXPECT_TRUE(pending(kRtcBit));
  write32(kRtcalm, 0);
  EXPECT_EQ(scheduler.next_due(), kNever);
}

TEST_F(RtcTest, PollingTheSecondsDoesNotLetIdleSkippingPassTheNextSecond) {
  skip_idle_polling();
  scheduler.at(1000 * kSecond, [] {});  // something far away to skip to
  uint32_t previous = read32(kBcd[0]);
  for (int i = 0; i < 12; ++i) {
    const uint32_t sec = read32(kBcd[0]);
    EXPECT_LE(sec - previous, 1u) << "read " << i;
    previous = sec;
  }
  EXPECT_GT(previous, 0u);
  EXPECT_LT(clock.now(), 10 * kSecond);
}

}  // namespace
}  // namespace s3cev40
