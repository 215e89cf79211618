// --vcd and --irq-stats on the panel's board, which a reset replaces by a board booted afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "front/cli/inspect_options.h"
#include "front/panel/panel_board.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kIntcon = 0x01e00000, kIntmsk = 0x01e0000c, kIIspc = 0x01e00024;
constexpr uint64_t kBootNs = 20'000'000;

// Writes 0x5a to SEGS, then counts down forever so that virtual time runs.
ElfImage segs_program() {
  constexpr uint32_t kCode = 0x0c100000;
  return ElfImage::from_code(
      kCode,
      {0xe3a01785 /* mov r1, #0x02140000 */, 0xe3a0005a /* mov r0, #0x5a */,
       0xe5c10000 /* strb r0, [r1] */, 0xe2522001 /* subs r2, r2, #1 */, 0xeafffffd /* b . - 4 */},
      {{"main", kCode, 20, true}});
}

struct Change {
  uint64_t ns;
  uint32_t value;
};

// The SEGS changes of a VCD file, and whether its time stamps only go forward.
struct SegsTrace {
  std::vector<Change> changes;
  bool monotonic = true;
};

SegsTrace read_segs(const std::string& path) {
  std::ifstream in(path);
  std::string line, code, scope;
  SegsTrace trace;
  uint64_t now = 0;
  bool seen_time = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "$scope") {
      words >> scope >> scope;
    } else if (first == "$var" && scope == "segs") {
      std::string kind, width;
      words >> kind >> width >> code;
    } else if (first[0] == '#') {
      const uint64_t t = std::stoull(first.substr(1));
      if (seen_time && t <= now) trace.monotonic = false;
      now = t;
      seen_time = true;
    } else if (first[0] == 'b' && !code.empty()) {
      std::string id;
      words >> id;
      if (id == code)
        trace.changes.push_back(
            {now, static_cast<uint32_t>(std::stoul(first.substr(1), nullptr, 2))});
    }
  }
  return trace;
}

// The requests, handler runs and ended runs of `source` in an --irq-stats table.
struct SourceLine {
  uint64_t requests = 0, runs = 0;
};

SourceLine source_line(const std::string& table, const std::string& source) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    SourceLine s;
    if (words >> name >> s.requests >> s.runs && name == source) return s;
  }
  return {};
}

class ServeInspectionTest : public ::testing::Test {
 protected:
  ServeInspectionTest() {
    options.vcd = (std::filesystem::path(::testing::TempDir()) / "serve_reset.vcd").string();
    options.irq_stats = true;
  }
  InterruptController& ic() { return board.board().chip().interrupts(); }
  // TIMER0 requested and its handler entered, `run_ns` into it.
  void enter_timer0(uint64_t run_ns) {
    board.board().bus().write(kIntcon, 0x1, 4);  // the IRQ line on, vectored
    board.board().bus().write(kIntmsk, 0, 4);
    ic().request(kSrcTimer0);
    ASSERT_EQ(ic().acknowledge_irq(), kSrcTimer0);
    board.board().clock().advance(run_ns / 125);  // 8 MHz: the clock moved by hand
  }

  InspectOptions options;
  PanelBoard board{segs_program(), "silence"};
};

TEST_F(ServeInspectionTest, TheDumpAndTheStatisticsFollowTheBoardAcrossAReset) {
  Inspection inspection(options);
  inspection.start(board);
  board.run_for_ns(kBootNs);
  enter_timer0(1000);  // the reset comes while the handler runs: that run never ends
  board.reboot();      // as the page's Reset does
  board.run_for_ns(kBootNs);
  enter_timer0(2000);
  board.board().bus().write(kIIspc, 1u << kSrcTimer0, 4);
  board.run_for_ns(kBootNs);

  std::ostringstream err;
  ASSERT_TRUE(inspection.finish(err)) << err.str();

  const SegsTrace segs = read_segs(options.vcd);
  EXPECT_TRUE(segs.monotonic);
  // Each boot starts with SEGS at its reset value and writes 0x5a; the second boot's time goes
  // on from where the first one's ended.
  ASSERT_EQ(segs.changes.size(), 4u);
  const std::vector<uint32_t> values{segs.changes[0].value, segs.changes[1].value,
                                     segs.changes[2].value, segs.changes[3].value};
  EXPECT_EQ(values, (std::vector<uint32_t>{0xff, 0x5a, 0xff, 0x5a}));
  EXPECT_GE(segs.changes[2].ns, kBootNs);
  EXPECT_LT(segs.changes[2].ns, 2 * kBootNs);
  EXPECT_GT(segs.changes[3].ns, segs.changes[2].ns);

  // Both boots' requests count; the handler run cut off by the reset has a latency, no end.
  const SourceLine timer0 = source_line(err.str(), "TIMER0");
  EXPECT_EQ(timer0.requests, 2u) << err.str();
  EXPECT_EQ(timer0.runs, 2u) << err.str();
  EXPECT_NE(err.str().find("2.000 2.000 2.000"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace s3cev40
