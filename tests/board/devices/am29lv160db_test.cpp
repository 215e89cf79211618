/*
 * Drives a NOR flash model over a 16-bit bus with the command writes a programmer would issue,
 * then checks the array, the status bits and the time taken. The fixture loads a known pattern,
 * and its helpers send the unlock, program and erase sequences. An operation goes on after the
 * last command write, so a test has to run the clock, by a computed number of cycles or by
 * polling, before it looks at the result. While the chip is busy, reads return status and change
 * it, so the number and order of reads matter.
 */
#include "devices/am29lv160db.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

// Byte addresses of the command words 0x555 and 0x2aa on the 16-bit bus.
constexpr uint32_t k555 = 0x555 << 1, k2aa = 0x2aa << 1;
constexpr uint16_t kDq7 = 0x80, kDq6 = 0x40, kDq5 = 0x20, kDq3 = 0x08, kDq2 = 0x04;

class FlashTest : public ModelTest {
 protected:
  FlashTest() {
    bus.attach(0, kFlashSize, flash);
    std::vector<uint8_t> image(0x20000);
    // The counter wraps at 256, so each image byte equals the low 8 bits of its address: the
    // halfword at 0x10 reads 0x1110. The expected values below follow from this; from 0x20000 on
    // the array reads as ones.
    std::iota(image.begin(), image.end(), uint8_t{0});
    flash.load(image);
  }
  uint16_t read16(uint32_t a) { return static_cast<uint16_t>(bus.read(a, 2)); }
  void write16(uint32_t a, uint16_t v) { bus.write(a, v, 2); }
  void unlock(uint32_t first = k555, uint32_t second = k2aa) {
    write16(first, 0xaa);
    write16(second, 0x55);
  }
  // Returns with the operation only started. Programming can clear bits but not set them, so the
  // target must be erased or already hold ones wherever `v` has them.
  void program(uint32_t a, uint16_t v) {
    unlock();
    write16(k555, 0xa0);
    write16(a, v);
  }
  // Six writes. The address of the last one picks the sector and may lie anywhere inside it;
  // 0x4100 selects the one starting at 0x4000.
  void erase_sector(uint32_t a) {
    unlock();
    write16(k555, 0x80);
    unlock();
    write16(a, 0x30);
  }
  uint64_t cycles(Duration d) { return clock.cycles_for_ns(d.in_ns()); }
  // Polls the way firmware does: until DQ6 stops toggling between two reads.
  uint64_t poll_until_done(uint32_t a, uint64_t step_cycles) {
    // Counts from the first poll, not from the command, and in whole steps, so the result can be
    // off by about one step. Both reads must come from the same address with no clock run between
    // them; XOR makes their order irrelevant.
    const uint64_t start = clock.now();
    while (((read16(a) ^ read16(a)) & kDq6) != 0) run_for(step_cycles);
    return clock.now() - start;
  }
  Am29lv160db flash{ctx};
};

// The four small sectors add up to 0x10000, so the uniform 64 KB ones start at that address.
// Adding up the sizes proves there is no gap or overlap, and looking up the first and last byte of
// each sector checks both edges.
TEST(FlashSectors, BottomBootMapCoversTheChip) {
  const auto& s = flash_sectors();
  EXPECT_EQ(s[0].size, 0x4000u);
  EXPECT_EQ(s[1].size, 0x2000u);
  EXPECT_EQ(s[2].size, 0x2000u);
  EXPECT_EQ(s[3].size, 0x8000u);
  uint32_t next = 0;
  for (int i = 0; i < kFlashSectors; ++i) {
    EXPECT_EQ(s[i].offset, next) << "SA" << i;
    if (i >= 4) {
      EXPECT_EQ(s[i].size, 0x10000u) << "SA" << i;
    }
    next += s[i].size;
    EXPECT_EQ(flash_sector_at(s[i].offset), i);
    EXPECT_EQ(flash_sector_at(s[i].offset + s[i].size - 1), i);
  }
  EXPECT_EQ(next, kFlashSize);
}

TEST_F(FlashTest, ReadsTheArrayAtEveryWidthAndErasedBeyondTheImage) {
  EXPECT_TRUE(flash.reads_array());
  EXPECT_EQ(bus.read(0x10, 4), 0x13121110u);
  EXPECT_EQ(bus.read(0x12, 2), 0x1312u);
  EXPECT_EQ(bus.read(0x13, 1), 0x13u);
  EXPECT_EQ(bus.read(0x20000, 4), 0xffffffffu);
  EXPECT_EQ(bus.read(kFlashSize - 4, 4), 0xffffffffu);
}

// Values that mean something inside a command sequence must do nothing alone: 0xaa at a wrong
// address, 0x55 without the first unlock write, 0x90 and 0xa0 without any unlock.
TEST_F(FlashTest, PlainStoresChangeNothing) {
  const struct {
    uint32_t address, value;
    unsigned size;
  } stores[] = {{0x100, 0, 4},    {0x102, 0x1234, 2}, {0x105, 0, 1},  {k555, 0x12, 2},
                {0x200, 0xaa, 2}, {k2aa, 0x55, 2},    {0x0, 0x90, 2}, {0x300, 0xa0, 2}};
  for (const auto& s : stores) bus.write(s.address, s.value, s.size);
  EXPECT_TRUE(flash.reads_array());
  EXPECT_EQ(bus.read(0x100, 4), 0x03020100u);
  EXPECT_EQ(bus.read(0x104, 4), 0x07060504u);
  EXPECT_EQ(bus.read(0x200, 4), 0x03020100u);
  EXPECT_FALSE(flash.changed());
}

TEST_F(FlashTest, AutoselectIdsThroughEitherCommandAddressAndByteStores) {
  const struct {
    uint32_t first, second;
    // 0x5555 and 0x2aaa have the same low 11 bits as 0x555 and 0x2aa, so the longer command
    // addresses must work as well.
    unsigned size;
  } cases[] = {{k555, k2aa, 2}, {0x5555 << 1, 0x2aaa << 1, 2}, {k555, k2aa, 1}};
  for (const auto& c : cases) {
    bus.write(c.first, 0xaa, c.size);
    bus.write(c.second, 0x55, c.size);
    bus.write(c.first, 0x90, c.size);
    EXPECT_FALSE(flash.reads_array());
    EXPECT_EQ(read16(0), kFlashManufacturerId);
    EXPECT_EQ(read16(2), kFlashDeviceId);
    // A 32-bit read joins two halfwords, the lower address in the low half: manufacturer 0x0001,
    // device 0x2249.
    EXPECT_EQ(bus.read(0, 4), 0x22490001u);
    EXPECT_EQ(read16(0x10000 + 4), 0u) << "sector not protected";
    write16(0x1234, 0xf0);
    EXPECT_TRUE(flash.reads_array());
    EXPECT_EQ(read16(0), 0x0100u);
  }
}

TEST_F(FlashTest, ABrokenSequenceEntersNoMode) {
  write16(k555, 0xaa);
  write16(0x1000, 0x55);  // wrong address
  write16(k555, 0x90);
  EXPECT_TRUE(flash.reads_array());
  EXPECT_EQ(read16(2), 0x0302u);
}

TEST_F(FlashTest, CfiQueryDescribesTheChip) {
  write16(0x55 << 1, 0x98);
  EXPECT_FALSE(flash.reads_array());
  auto q = [&](uint32_t word) { return read16(word << 1); };
  EXPECT_EQ(q(0x10), 'Q');
  EXPECT_EQ(q(0x11), 'R');
  EXPECT_EQ(q(0x12), 'Y');
  EXPECT_EQ(q(0x13), 0x02) << "AMD command set";
  // The query gives the size as a power of two: 21 stands for 2 MB.
  EXPECT_EQ(1u << q(0x27), kFlashSize);
  ASSERT_EQ(q(0x2c), 4) << "erase block regions";
  // Each region: count - 1 and size / 256, as 16-bit little-endian pairs.
  uint32_t total = 0;
  for (uint32_t r = 0; r < 4; ++r) {
    const uint32_t base = 0x2d + 4 * r;
    // The shift binds tighter than the OR. For the last region, at 0x39, the count is 30 + 1 = 31
    // and a size field of 0x100 gives 0x100 * 256 = 64 KB.
    const uint32_t count = (q(base) | q(base + 1) << 8) + 1;
    const uint32_t size = (q(base + 2) | q(base + 3) << 8) * 256;
    total += count * size;
  }
  EXPECT_EQ(total, kFlashSize);
  EXPECT_EQ(q(0x39), 30) << "31 sectors of 64 KB";
  EXPECT_EQ(q(0x40), 'P');
  write16(k555, 0x90);  // ignored in CFI mode
  EXPECT_EQ(q(0x10), 'Q');
  write16(0, 0xf0);
  EXPECT_TRUE(flash.reads_array());
}

TEST_F(FlashTest, ProgramReportsBusyThroughDataPollingAndToggle) {
  int contents_events = 0;
  flash.on_contents_change([&](uint32_t offset, uint32_t size) {
    EXPECT_EQ(offset, 0x30000u);
    EXPECT_EQ(size, 2u);
    ++contents_events;
  });
  // This address lies beyond the image and is still erased, so any value can be programmed there.
  program(0x30000, 0x1234);
  const uint16_t a = read16(0x30000), b = read16(0x30000);
  EXPECT_EQ(a & kDq7, kDq7) << "DQ7 is the complement of the data's bit 7 (0 in 0x34)";
  EXPECT_NE(a & kDq6, b & kDq6) << "DQ6 toggles";
  EXPECT_EQ(a & kDq5, 0);
  const uint32_t word = bus.read(0x30004, 4);
  // Bit 6 of the low half is compared with bit 6 of the high half, which the shift brings down.
  EXPECT_NE((word ^ word >> 16) & kDq6, 0u) << "a word read is two toggling reads";
  write16(0x30000, 0);  // ignored while busy
  const uint64_t busy = poll_until_done(0x30000, 8);
  EXPECT_GE(busy, cycles(Am29lv160db::kWordProgram) - 8);
  EXPECT_LE(busy, cycles(Am29lv160db::kWordProgram) + 8);
  EXPECT_TRUE(flash.reads_array());
  EXPECT_EQ(read16(0x30000), 0x1234);
  EXPECT_TRUE(flash.changed());
  EXPECT_EQ(contents_events, 1);
}

TEST_F(FlashTest, ProgrammingAOneIntoAZeroFailsWithDq5UntilReset) {
  program(0x2, 0xffff);  // the word holds 0x0302
  // The normal program time has passed, yet the chip does not return to the array by itself: bits
  // 0xfcfd would have to go from 0 to 1. Only the 0xf0 write below ends the status reads.
  run_for(cycles(Am29lv160db::kWordProgram));
  const uint16_t s = read16(0x2);
  EXPECT_EQ(s & kDq5, kDq5);
  EXPECT_EQ(s & kDq7, 0) << "DQ7 still the complement of the data";
  EXPECT_NE(s & kDq6, read16(0x2) & kDq6) << "still toggling";
  write16(0, 0xf0);
  EXPECT_EQ(read16(0x2), 0x0302) << "0 bits stay 0";
  EXPECT_TRUE(log.contains("DQ5"));
}

TEST_F(FlashTest, SectorEraseTimesOutThenErasesOnlyItsSector) {
  erase_sector(0x4000 + 0x100);  // SA1
  EXPECT_EQ(read16(0x4000) & (kDq7 | kDq3), 0) << "time-out window: DQ3 = 0, DQ7 = 0";
  // Consumes the time-out window, so the poll further down measures the erase alone.
  run_for(cycles(Am29lv160db::kEraseTimeout));
  const uint16_t in1 = read16(0x4000), in2 = read16(0x4000);
  EXPECT_EQ(in1 & kDq3, kDq3) << "erase started";
  EXPECT_NE(in1 & kDq2, in2 & kDq2) << "DQ2 toggles in the erasing sector";
  const uint16_t out1 = read16(0x8000), out2 = read16(0x8000);
  EXPECT_EQ(out1 & kDq2, out2 & kDq2) << "not in another";
  EXPECT_NE(out1 & kDq6, out2 & kDq6);
  // Steps of 4000 cycles keep the long wait cheap and set the tolerance of the comparison.
  const uint64_t busy = poll_until_done(0x4000, 4000);
  EXPECT_NEAR(static_cast<double>(busy), static_cast<double>(cycles(Am29lv160db::kSectorErase)),
              4000);
  EXPECT_EQ(bus.read(0x4000, 4), 0xffffffffu);
  EXPECT_EQ(bus.read(0x5ffc, 4), 0xffffffffu);
  // The checks sit on both sides of each edge: the erased sector covers 0x4000 to 0x5fff, and its
  // neighbours end at 0x3fff and begin at 0x6000.
  EXPECT_EQ(bus.read(0x3ffc, 4), 0xfffefdfcu) << "SA0 kept";
  EXPECT_EQ(bus.read(0x6000, 4), 0x03020100u) << "SA2 kept";
}

TEST_F(FlashTest, MoreSectorsWithinTheTimeoutAreErasedTogether) {
  erase_sector(0x0);
  run_for(cycles(Am29lv160db::kEraseTimeout) / 2);
  write16(0x10000, 0x30);  // SA4, restarts the window
  const uint64_t restart = clock.now();
  // More than a full window has passed since the first sector was given, but only about half since
  // the second.
  run_for(cycles(Am29lv160db::kEraseTimeout) / 2 + 1);
  EXPECT_EQ(read16(0) & kDq3, 0) << "window restarted";
  // The sectors are erased one after another, so the end is one window plus two sector times after
  // the restart; the runs stop 10 cycles before it and 10 after.
  run_until(restart + cycles(Am29lv160db::kEraseTimeout) + 2 * cycles(Am29lv160db::kSectorErase) -
            10);
  EXPECT_FALSE(flash.reads_array());
  run_for(20);
  EXPECT_TRUE(flash.reads_array());
  EXPECT_EQ(read16(0x10), 0xffff);
  EXPECT_EQ(read16(0x10010), 0xffff);
  EXPECT_EQ(read16(0x4000), 0x0100) << "SA1 kept";
}

TEST_F(FlashTest, AnotherCommandInTheTimeoutAbortsTheErase) {
  erase_sector(0x0);
  write16(0x0, 0xf0);
  EXPECT_TRUE(flash.reads_array());
  // Long enough for an erase that was still scheduled to show up in the array.
  run_for(2 * cycles(Am29lv160db::kSectorErase));
  EXPECT_EQ(read16(0x10), 0x1110);
}

TEST_F(FlashTest, ChipEraseErasesEverySector) {
  // All zeros, so the ones read at each sector's end can only come from the erase.
  flash.load(std::vector<uint8_t>(kFlashSize, 0));
  unlock();
  write16(k555, 0x80);
  unlock();
  write16(k555, 0x10);
  run_for(kFlashSectors * cycles(Am29lv160db::kSectorErase) - 100);
  EXPECT_FALSE(flash.reads_array());
  run_for(200);
  for (const FlashSector& s : flash_sectors()) EXPECT_EQ(read16(s.offset + s.size - 2), 0xffff);
}

TEST_F(FlashTest, EraseSuspendLetsOtherSectorsBeReadAndProgrammed) {
  erase_sector(0x10000);  // SA4
  run_for(cycles(Am29lv160db::kEraseTimeout) + cycles(Am29lv160db::kSectorErase) / 2);
  write16(0, 0xb0);
  EXPECT_EQ(read16(0x10), 0x1110) << "other sectors read the array";
  const uint16_t s1 = read16(0x10000), s2 = read16(0x10000);
  EXPECT_EQ(s1 & kDq7, kDq7);
  EXPECT_EQ(s1 & kDq6, s2 & kDq6) << "DQ6 stops toggling";
  EXPECT_NE(s1 & kDq2, s2 & kDq2) << "DQ2 toggles in the suspended sector";
  // 0x2120 to 0x0020 only clears bits, so it succeeds without an erase.
  program(0x20, 0x0020);  // the word holds 0x2120
  run_for(cycles(Am29lv160db::kWordProgram));
  EXPECT_EQ(read16(0x20), 0x0020);
  // A whole sector time spent suspended must not count towards the erase, which still needs its
  // second half after the resume.
  run_for(cycles(Am29lv160db::kSectorErase));
  EXPECT_EQ(read16(0x10000) & kDq7, kDq7) << "still suspended";
  write16(0, 0x30);  // resume: the half left
  run_for(cycles(Am29lv160db::kSectorErase) / 2 - 100);
  EXPECT_FALSE(flash.reads_array());
  run_for(200);
  EXPECT_EQ(read16(0x10000), 0xffff);
}

TEST_F(FlashTest, UnlockBypassProgramsWithTwoCycles) {
  unlock();
  write16(k555, 0x20);
  // In bypass mode 0xa0 needs no unlock writes and no command address; the next write carries the
  // data. The pair 0x90, 0x00 leaves the mode.
  write16(0x40, 0xa0);
  write16(0x40, 0x0000);
  run_for(cycles(Am29lv160db::kWordProgram));
  EXPECT_EQ(read16(0x40), 0x0000);
  write16(0, 0x90);
  write16(0, 0x00);
  write16(0x42, 0xa0);
  write16(0x42, 0x0000);
  EXPECT_TRUE(flash.reads_array()) << "bypass left: a plain store";
  EXPECT_EQ(read16(0x42), 0x4342);
}

TEST_F(FlashTest, ResetAbortsAnOperationAndKeepsTheContents) {
  program(0x50, 0x0000);
  flash.reset();
  EXPECT_TRUE(flash.reads_array());
  run_for(cycles(Am29lv160db::kWordProgram) * 2);
  EXPECT_EQ(read16(0x50), 0x5150);
  // No completion event may outlive the reset, or it would later act on an idle chip.
  EXPECT_TRUE(scheduler.empty());
}

}  // namespace
}  // namespace s3cev40
