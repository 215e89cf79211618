// The serial console's number and line operations, through the UART model.
#include <gtest/gtest.h>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

// Start-up output is cut off by position: banner_ holds the console length once sys_init has
// returned, and sent() returns what follows it. sent() keeps growing through a test, so a test
// that makes several calls notes the size before each one and compares only the tail.
class Console : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
    banner_ = console().size();
  }
  // What the firmware sent since start-up.
  std::string sent() { return console().substr(banner_); }
  void receive(const std::string& bytes) { board().type_console(bytes); }
  size_t banner_ = 0;
};

// INT32_MIN is the edge case, since its magnitude does not fit in an int32_t; 1000 checks that
// inner and trailing zeros survive.
TEST_F(Console, PutintSendsDecimal) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"}, {-7, "-7"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}, {1000, "1000"}};
  for (const auto& c : cases) {
    const size_t before = sent().size();
    // Arguments travel as 32-bit words, so -7 is passed as 0xfffffff9.
    call("uart0_putint", {static_cast<uint32_t>(c.value)});
    EXPECT_EQ(sent().substr(before), c.text);
  }
}

// Leading zeros are dropped, so 0x0c100000 gives seven digits, yet zero still sends one digit.
TEST_F(Console, PuthexSendsLowerCaseWithoutPrefix) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {255, "ff"}, {0xffffffff, "ffffffff"}, {0x0c100000, "c100000"}};
  for (const auto& c : cases) {
    const size_t before = sent().size();
    call("uart0_puthex", {c.value});
    EXPECT_EQ(sent().substr(before), c.text);
  }
}

TEST_F(Console, PutsSendsBytesUntranslatedAndEmptySendsNothing) {
  call("uart0_puts", {put_string("")});
  EXPECT_EQ(sent(), "");
  call("uart0_puts", {put_string("a\nb\r")});
  EXPECT_EQ(sent(), "a\nb\r");
}

TEST_F(Console, PutcharWaitsForRoomWithoutLosingBytes) {
  // The distinct tail shows up a loss or reordering at the end, which a run of equal characters
  // would hide.
  const std::string text(40, 'x');
  call("uart0_puts", {put_string(text + "end")});
  EXPECT_EQ(sent(), text + "end");
}

TEST_F(Console, GetsStoresEverythingButTheLineFeed) {
  receive("ab\r\nnext\n");
  const uint32_t buf = kScratch + 0x100;
  call("uart0_gets", {buf});
  EXPECT_EQ(board().read_string(buf), "ab\r");
  // The same buffer is reused with a longer line, so the second call has to write its own
  // terminator: the one after "ab\r" is overwritten by the "t" of "next".
  call("uart0_gets", {buf});
  EXPECT_EQ(board().read_string(buf), "next");
  EXPECT_EQ(sent(), "") << "no echo";
}

TEST_F(Console, GetcharReturnsBytesInOrder) {
  receive("xyz");
  EXPECT_EQ(call("uart0_getchar") & 0xff, uint32_t{'x'});
  EXPECT_EQ(call("uart0_getchar") & 0xff, uint32_t{'y'});
  EXPECT_EQ(call("uart0_getchar") & 0xff, uint32_t{'z'});
}

// Characters are not validated: each adds its code minus '0', as an unsigned byte, to ten times
// the total. In "1a" the 'a' counts 97 - 48 = 49, giving 10 + 49 = 59. In "12\r" the carriage
// return counts 13 - 48, which wraps to 221, giving 120 + 221 = 341.
TEST_F(Console, GetintConvertsALine) {
  const struct {
    const char* line;
    int32_t value;
  } cases[] = {{"\n", 0},
               {"-\n", 0},
               {"12\n", 12},
               {"-12\n", -12},
               {"007\n", 7},
               {"1a\n", 59},
               {"12\r\n", 341},
               {"99999999\n", 99999999},
               {"123456789012\n", 12345678}};  // a long line keeps its first 8 characters
  for (const auto& c : cases) {
    receive(c.line);
    EXPECT_EQ(static_cast<int32_t>(call("uart0_getint")), c.value) << c.line;
  }
}

// Letters are taken as lower case or not at all: 'F' counts 70 - 48 = 22, so "FF" is 22 * 16 + 22
// = 0x176, while 'x' counts 120 - 97 + 10 = 33.
TEST_F(Console, GethexConvertsALine) {
  const struct {
    const char* line;
    uint32_t value;
  } cases[] = {{"\n", 0},
               {"ff\n", 255},
               {"12345678\n", 0x12345678},
               {"ffffffff\n", 0xffffffff},
               {"FF\n", 0x176},
               {"0x10\n", 33 * 256 + 16},
               {"abcdef0123\n", 0xabcdef01}};  // a long line keeps its first 8 characters
  for (const auto& c : cases) {
    receive(c.line);
    EXPECT_EQ(call("uart0_gethex"), c.value) << c.line;
  }
}

TEST_F(Console, LongLineIsDroppedUpToItsEndAndTheNextLineIsIntact) {
  receive("1234567890123456789\n42\n");
  EXPECT_EQ(call("uart0_getint"), 12345678u);
  EXPECT_EQ(call("uart0_getint"), 42u);
  EXPECT_EQ(board().read_string(kScratch), "") << "nothing written outside the line buffer";
}

// All 16 places taken: the count field reads 0 and only the full bit says data is there.
TEST_F(Console, ReceiveWaitSeesAFullFifo) {
  // With the line feed this is 21 bytes, more than the 16 places, so the FIFO fills before the
  // first read.
  receive("0123456789abcdefghij\n");
  board().run_devices_for_ns(10 * kMs);  // the burst arrives before the firmware reads
  const uint32_t buf = kScratch + 0x100;
  call("uart0_gets", {buf});
  EXPECT_EQ(board().read_string(buf), "0123456789abcdefghij");
}

}  // namespace
}  // namespace s3cev40::testing
