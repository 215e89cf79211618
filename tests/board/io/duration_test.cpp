/*
 * Checks the conversions between duration text and nanoseconds in both directions, including the
 * refusal of malformed text and the exact round trip.
 */
#include "io/duration.h"

#include <gtest/gtest.h>

namespace s3cev40 {
namespace {

TEST(Duration, ParsesUnits) {
  const struct {
    const char* text;
    uint64_t ns;
  } cases[] = {{"500ms", 500'000'000}, {"2s", 2'000'000'000}, {"1.5s", 1'500'000'000},
               {"250us", 250'000},     {"10ns", 10},          {"2min", 120'000'000'000},
               {"0.001s", 1'000'000}};
  for (const auto& c : cases) EXPECT_EQ(parse_duration_ns(c.text), c.ns) << c.text;
}

// A unit is required and must follow the number directly; signs, exponents and spaces are refused.
TEST(Duration, RejectsMalformedText) {
  for (const char* text : {"", "5", "s", "-1s", "1.5", "1x", "1 s", "1e3ms", "ms2"})
    EXPECT_FALSE(parse_duration_ns(text).has_value()) << text;
}

// Recorded scenarios write their waits this way: readable, and read back to the very same
// nanosecond, up to days.
TEST(Duration, TextIsReadableAndReadsBackExactly) {
  const struct {
    uint64_t ns;
    const char* text;
  } cases[] = {{0, "0s"},
               {1, "0.000000001s"},
               {250'000'000, "250ms"},
               {999'000'000, "999ms"},
               {1'000'000'000, "1s"},
               {1'500'000'000, "1.5s"},
               {1'610'000'312, "1.610000312s"},
               {120'000'000'000, "120s"},
               {250'000, "0.00025s"},
               {86'399'999'999'999, "86399.999999999s"}};
  // From 1 s up the text is in seconds. Below that, whole milliseconds are written in ms and finer
  // values as decimal seconds: 250'000'000 gives 250ms, 250'000 gives 0.00025s.
  for (const auto& c : cases) {
    EXPECT_EQ(duration_text(c.ns), c.text) << c.ns;
    EXPECT_EQ(parse_duration_ns(duration_text(c.ns)), c.ns) << c.text;
  }
}

}  // namespace
}  // namespace s3cev40
