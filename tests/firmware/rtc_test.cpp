// The real-time clock driver on the board: start date, BCD writes and reads, roll-over, the
// tick interrupt and its closing.
#include "soc/rtc.h"

#include <gtest/gtest.h>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

// Calls the firmware's RTC routines on the emulated board and checks them from both sides: the
// register accesses they leave in the bus trace, and the time or tick count that results. Set-up
// runs sys_init and then rtc_init, so a test starts from the date that rtc_init wrote. Times pass
// through one shared seven-byte record in scratch memory, which put_time fills and get_time
// overwrites. Tests that look at the trace clear it just before the call they measure.
constexpr uint32_t kRtccon = 0x01d70040, kRtcEnd = 0x01d70090, kTicnt = 0x01d7008c;
// BCDDAY holds the day of the month and BCDDATE the weekday: the 12th with weekday 6 is written as
// 0x12 to BCDDAY and 0x6 to BCDDATE.
constexpr uint32_t kBcdsec = 0x01d70070, kBcdmin = 0x01d70074, kBcdhour = 0x01d70078,
                   kBcdday = 0x01d7007c, kBcddate = 0x01d70080, kBcdmon = 0x01d70084,
                   kBcdyear = 0x01d70088;
constexpr uint32_t kIntmsk = 0x01e0000c, kSlotTick = 0x0c7fff70;
// A set bit in INTMSK masks its source, so the tick reaches the CPU only while both of these are
// clear.
constexpr uint32_t kBitTick = 1u << 20, kBitGlobal = 1u << 26;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

class RtcDriver : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
    call("rtc_init");
  }
  // rtc_time_t: seven bytes in the order of RtcTime's fields.
  void put_time(const RtcTime& t) {
    // The byte order here must match the firmware's record; it differs from the order in which the
    // registers are accessed.
    board().write_bytes(kRecord, {t.sec, t.min, t.hour, t.mday, t.wday, t.mon, t.year});
    call("rtc_puttime", {kRecord});
  }
  RtcTime get_time() {
    call("rtc_gettime", {kRecord});
    const std::vector<uint8_t> b = board().read_bytes(kRecord, 7);
    return RtcTime{b[0], b[1], b[2], b[3], b[4], b[5], b[6]};
  }
  // Addresses of the time registers read since the trace was cleared.
  std::vector<uint32_t> time_reads() {
    std::vector<uint32_t> out;
    for (const Access& a : board().bus().trace())
      if (!a.write && a.address >= kBcdsec && a.address <= kBcdyear) out.push_back(a.address);
    return out;
  }

  static constexpr uint32_t kRecord = kScratch + 0x3000;
};

// Seconds come last, so a zero there warns that a carry may have happened after the higher fields
// were read.
const std::vector<uint32_t> kOneRead = {kBcdyear, kBcdmon, kBcdday, kBcddate,
                                        kBcdhour, kBcdmin, kBcdsec};

TEST_F(RtcDriver, InitWritesTheFixedDateInOrder) {
  board().bus().clear_trace();
  call("rtc_init");
  // RTCCON is set to 1 before the date registers are written and back to 0 at the end; the order
  // is part of the check.
  const Writes expected = {{kTicnt, 0x80},   {0x01d70050, 0}, {0x01d7006c, 0}, {kRtccon, 1},
                           {kBcdyear, 0x13}, {kBcdmon, 0x1},  {kBcdday, 0x1},  {kBcddate, 0x2},
                           {kBcdhour, 0},    {kBcdmin, 0},    {kBcdsec, 0},    {0x01d70068, 0},
                           {0x01d70064, 0},  {0x01d70060, 0}, {0x01d7005c, 0}, {0x01d70058, 0},
                           {0x01d70054, 0},  {kRtccon, 0}};
  EXPECT_EQ(writes_between(kRtccon, kRtcEnd), expected);
  EXPECT_FALSE(board().log().contains("RTC"));
}

TEST_F(RtcDriver, GettimeAfterInitReadsTheStartDateTwice) {
  board().bus().clear_trace();
  EXPECT_EQ(get_time(), (RtcTime{0, 0, 0, 1, 2, 1, 13}));
  // The start time has zero seconds, so the driver cannot rule out a roll-over during the first
  // pass and reads the whole set again.
  std::vector<uint32_t> twice = kOneRead;
  twice.insert(twice.end(), kOneRead.begin(), kOneRead.end());
  EXPECT_EQ(time_reads(), twice);
  EXPECT_EQ(board().read32(kRtccon), 0u);
}

TEST_F(RtcDriver, GettimeReadsOnceWhenTheSecondsAreNotZero) {
  // Stopping half a second past the first second keeps the reading away from a carry, so one pass
  // is enough.
  board().run_devices_for_ns(1500 * kMs);
  board().bus().clear_trace();
  EXPECT_EQ(get_time(), (RtcTime{1, 0, 0, 1, 2, 1, 13}));
  EXPECT_EQ(time_reads(), kOneRead);
}

TEST_F(RtcDriver, PuttimeWritesEachFieldInBcd) {
  const struct {
    RtcTime time;
    Writes bcd;  // BCDYEAR, BCDMON, BCDDAY, BCDDATE, BCDHOUR, BCDMIN, BCDSEC
  } cases[] = {
      {{0, 10, 19, 12, 6, 1, 18},
       {{kBcdyear, 0x18},
        {kBcdmon, 0x1},
        {kBcdday, 0x12},
        {kBcddate, 0x6},
        {kBcdhour, 0x19},
        {kBcdmin, 0x10},
        {kBcdsec, 0x0}}},
      {{59, 59, 23, 31, 7, 12, 99},
       {{kBcdyear, 0x99},
        {kBcdmon, 0x12},
        {kBcdday, 0x31},
        {kBcddate, 0x7},
        {kBcdhour, 0x23},
        {kBcdmin, 0x59},
        {kBcdsec, 0x59}}},
  };
  for (const auto& c : cases) {
    board().bus().clear_trace();
    put_time(c.time);
    Writes expected = {{kRtccon, 1}};
    expected.insert(expected.end(), c.bcd.begin(), c.bcd.end());
    expected.emplace_back(kRtccon, 0);
    EXPECT_EQ(writes_between(kRtccon, kRtcEnd), expected);
    EXPECT_EQ(get_time(), c.time);
  }
}

// The weekday advances by one along with the date. Year 20 divides by four and gets a 29 February;
// year 19 goes from the 28th straight to 1 March.
TEST_F(RtcDriver, ClockRollsOverAtTheEndOfMonthsAndLeapFebruary) {
  const struct {
    RtcTime before, after;
  } cases[] = {
      {{59, 59, 23, 31, 4, 1, 13}, {0, 0, 0, 1, 5, 2, 13}},   // 31 January
      {{59, 59, 23, 30, 2, 4, 18}, {0, 0, 0, 1, 3, 5, 18}},   // 30 April
      {{59, 59, 23, 28, 5, 2, 20}, {0, 0, 0, 29, 6, 2, 20}},  // 28 February, leap year
      {{59, 59, 23, 29, 6, 2, 20}, {0, 0, 0, 1, 7, 3, 20}},   // 29 February
      {{59, 59, 23, 28, 4, 2, 19}, {0, 0, 0, 1, 5, 3, 19}},   // 28 February
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int{c.before.mday} << "/" << int{c.before.mon} << "/" << int{c.before.year});
    put_time(c.before);
    board().run_devices_for_ns(1 * kSec);
    EXPECT_EQ(get_time(), c.after);
  }
}

TEST_F(RtcDriver, OpenTicksEveryTickCountPlusOne128thsOfASecond) {
  const struct {
    uint32_t tick_count;
    uint64_t window_ns;
    // The period is (count + 1) / 128 s: 127 gives 1 s, hence 2 ticks in 2.5 s; 0 gives 128 a
    // second; 0x80 | 3 loses its top bit and counts as 3, hence 128 / 4 = 32.
    uint32_t ticks;
  } cases[] = {{127, 2500 * kMs, 2}, {0, 1 * kSec, 128}, {0x80 | 3, 1 * kSec, 32}};
  constexpr uint32_t kCounter = kScratch + 0x3100;
  const uint32_t handler = put_counting_handler(kCounter, kBitTick);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick_count);
    call("rtc_open", {handler, c.tick_count});
    EXPECT_EQ(board().read32(kSlotTick), handler);
    EXPECT_EQ(board().read32(kIntmsk) & (kBitTick | kBitGlobal), 0u);
    EXPECT_EQ(board().read32(kTicnt), 0x80 | (c.tick_count & 0x7f));
    // The tick is already running and earlier cases have counted here too, so the count restarts
    // right before the window.
    board().write32(kCounter, 0);
    wait_for(c.window_ns);
    EXPECT_EQ(board().read32(kCounter), c.ticks);
  }
}

TEST_F(RtcDriver, CloseStopsTheTickAndRestoresTheDefaultHandler) {
  constexpr uint32_t kCounter = kScratch + 0x3100;
  call("rtc_open", {put_counting_handler(kCounter, kBitTick), 0});
  // With count 0 a tick comes every 7.8125 ms, so 20 ms holds two; the third would come at about
  // 23.4 ms.
  wait_for(20 * kMs);
  ASSERT_EQ(board().read32(kCounter), 2u);
  call("rtc_close");
  EXPECT_EQ(board().read32(kTicnt), 0x00u) << "count bits kept (0), enable clear";
  EXPECT_EQ(board().read32(kIntmsk) & (kBitTick | kBitGlobal), kBitTick);
  EXPECT_EQ(board().read32(kSlotTick), symbol("isr_TICK_dummy"));
  // A tick still running would add about six more counts in this time.
  wait_for(50 * kMs);
  EXPECT_EQ(board().read32(kCounter), 2u);
  EXPECT_FALSE(board().halted());
}

TEST_F(RtcDriver, CloseKeepsTheTickCount) {
  // Opening with 127 sets TICNT to 0xff; closing clears only the enable bit 7 and leaves 0x7f.
  call("rtc_open", {put_counting_handler(kScratch + 0x3100, kBitTick), 127});
  call("rtc_close");
  EXPECT_EQ(board().read32(kTicnt), 0x7fu);
}

}  // namespace
}  // namespace s3cev40::testing
