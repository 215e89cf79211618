/*
 * Checks small helpers on their own, without a board: the fixed-size queue, the names of interrupt
 * sources, the hexadecimal form of a word and the log's suppression of repeats.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/fifo.h"
#include "sim/hex.h"
#include "sim/interrupt_sources.h"
#include "sim/log.h"

namespace s3cev40 {
namespace {

TEST(Fifo, KeepsOrderAcrossTheRingsEnd) {
  Fifo<uint16_t, 4> f;
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(f.room(), 4);
  // Three rounds of three make nine pushes through a capacity of four, so the positions must wrap
  // while the order holds.
  for (uint16_t round = 0; round < 3; ++round) {
    for (uint16_t i = 0; i < 3; ++i) f.push(static_cast<uint16_t>(10 * round + i));
    EXPECT_EQ(f.count(), 3);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(f.pop(), 10 * round + i);
  }
  for (uint16_t i = 0; i < 4; ++i) f.push(i);
  EXPECT_TRUE(f.full());
  f.clear();
  EXPECT_TRUE(f.empty());
  // After the clear, 7 must come out first, not the 0 left at the front before.
  f.push(7);
  EXPECT_EQ(f.pop(), 7);
}

TEST(InterruptSourceName, FollowsTheSourceNumbers) {
  const struct {
    int source;
    const char* name;
  } cases[] = {
      {kSrcAdc, "ADC"}, {kSrcTimer0, "TIMER0"},  {kSrcEint4567, "EINT4567"}, {kSrcEint0, "EINT0"},
      {-1, "?"},        {kInterruptSources, "?"}};
  for (const auto& c : cases) EXPECT_STREQ(interrupt_source_name(c.source), c.name) << c.source;
}

TEST(HexWord, WritesEightLowerCaseDigits) {
  EXPECT_EQ(hex_word(0x01d0002c), "0x01d0002c");
  EXPECT_EQ(hex_word(0), "0x00000000");
  EXPECT_EQ(std::string(HexWord(0xdeadBEEF).c_str()), "0xdeadbeef");
}

TEST(Log, WarnsOnceForEachTextUntilCleared) {
  Log log;
  for (int i = 0; i < 3; ++i) {
    log.warn_once("read of unclaimed address 0x00000004");
    log.warn_once("read of unclaimed address 0x00000008");
    // With two arguments the first decides what counts as a repeat and only the second is logged.
    log.warn_once("key", "message");
  }
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"read of unclaimed address 0x00000004",
                                      "read of unclaimed address 0x00000008", "message"}));
  log.clear();
  log.warn_once("key", "again");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace s3cev40
