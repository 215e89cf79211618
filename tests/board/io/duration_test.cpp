/*
 * Checks that parse_duration_ns turns a decimal number with a unit suffix into whole nanoseconds,
 * and gives an empty optional when number or unit is missing or a sign, space or exponent appears.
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

TEST(Duration, RejectsMalformedText) {
  for (const char* text : {"", "5", "s", "-1s", "1.5", "1x", "1 s", "1e3ms", "ms2"})
    EXPECT_FALSE(parse_duration_ns(text).has_value()) << text;
}

}  // namespace
}  // namespace s3cev40
