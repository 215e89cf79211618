// The live console's escape: Ctrl-] then q ends the run, every other key reaches the board,
// Ctrl-] itself included, however the keys are split between reads.
#include "front/cli/terminal_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace s3cev40 {
namespace {

TEST(EscapeFilter, TakesOutTheEscapeAndPassesEveryOtherKey) {
  const struct {
    std::vector<std::string> reads;
    std::string sent;
    bool escaped;
  } cases[] = {
      {{"hello\r"}, "hello\r", false},
      {{"ab\x1dq", "cd"}, "ab", true},
      {{"ab\x1d", "Qcd"}, "ab", true},      // the two keys in separate reads
      {{"\x1d\x1d", "q"}, "\x1dq", false},  // Ctrl-] twice sends one; q is then a key
      {{"\x1dx"}, "\x1dx", false},
      {{"\x03\x1a"}, "\x03\x1a", false},  // Ctrl-C and Ctrl-Z are keys for the board
  };
  for (const auto& c : cases) {
    EscapeFilter filter;
    std::string sent;
    for (const std::string& read : c.reads) sent += filter.filter(read);
    EXPECT_EQ(sent, c.sent) << c.reads.front();
    EXPECT_EQ(filter.escaped(), c.escaped) << c.reads.front();
  }
}

}  // namespace
}  // namespace s3cev40
