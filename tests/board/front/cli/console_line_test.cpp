// The program's lines beside the console: each leaves as one write, on a line of its own.
#include "front/cli/console_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace s3cev40 {
namespace {

// A stream buffer that keeps every write it is given as one piece.
class Pieces : public std::streambuf {
 public:
  std::vector<std::string> pieces;

 protected:
  int_type overflow(int_type c) override {
    pieces.emplace_back(1, traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pieces.emplace_back(s, static_cast<size_t>(n));
    return n;
  }
};

struct Lines {
  std::FILE* console = std::tmpfile();
  Pieces target;
  std::ostream report{&target};
  ~Lines() { std::fclose(console); }
};

TEST(ConsoleLine, ALineWrittenInPartsLeavesInOnePiece) {
  Lines l;
  ConsoleLine line(l.console, l.report, -1);
  line.report() << "time limit reached"
                << " at " << 3 << " s"
                << "\n";
  EXPECT_EQ(l.target.pieces, std::vector<std::string>{"time limit reached at 3 s\n"});
}

TEST(ConsoleLine, ALineAfterAnOpenConsoleLineStartsOnItsOwn) {
  Lines l;
  ConsoleLine line(l.console, l.report, ::fileno(l.console));  // one file: a terminal's case
  line.put('A');
  line.report() << "halted"
                << "\n";
  line.put('B');
  line.put('\n');
  line.report() << "done\n";
  EXPECT_EQ(l.target.pieces, (std::vector<std::string>{"\nhalted\n", "done\n"}));
}

TEST(ConsoleLine, ALastLineWithoutItsLineFeedIsNotLost) {
  Lines l;
  {
    ConsoleLine line(l.console, l.report, -1);
    line.report() << "unfinished";
  }
  EXPECT_EQ(l.target.pieces, std::vector<std::string>{"unfinished"});
}

}  // namespace
}  // namespace s3cev40
