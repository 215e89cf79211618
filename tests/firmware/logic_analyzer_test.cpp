// The panel's logic analyzer on the recorder: what it hands the page is what the board's lines
// did, as the VCD dump sees them.
#include "front/panel/logic_analyzer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

using nlohmann::json;

class LogicAnalyzerTest : public FirmwareTest {};

const json& named(const json& waves, const std::string& name) {
  for (const json& s : waves["signals"])
    if (s["name"] == name) return s;
  throw std::runtime_error("no signal " + name);
}

// The boot's console on UART0's TXD: a start bit (low) first, each bit 1/114286 s long, and
// the line high again at the end.
TEST_F(LogicAnalyzerTest, TheBootsConsoleIsOnTheTxdLine) {
  LogicAnalyzer analyzer(board());
  run_for(600 * kMs);
  const json w = json::parse(analyzer.waves(7, {"uart0"}, 1'000'000'000));
  EXPECT_EQ(w["id"], 7);
  EXPECT_EQ(w["span_ns"], 1'000'000'000);
  const json& txd = named(w, "uart0.TXD");
  EXPECT_EQ(txd["value"], 1);
  ASSERT_GT(txd["changes"].size(), 20u) << txd.dump();
  EXPECT_EQ(txd["changes"][0][1], 0);
  EXPECT_EQ(txd["changes"].back()[1], 1);
  EXPECT_FALSE(txd["dense"]);
  const uint64_t end = w["end_ns"];
  // The trace hands on its changes in batches, up to WaveTrace::kLag behind the clock: by
  // 0.6 s of boot (the console's banner, the codec's and the LCD's set-up) past 0.25 s.
  EXPECT_GT(end, 250'000'000u);
  EXPECT_LE(end, 600'000'000u);
}

// IIS lines are made from frames for a short span only; a busier span is dense. An unknown
// name is refused in one line.
TEST_F(LogicAnalyzerTest, BusyLinesAreDenseAndUnknownNamesRefused) {
  LogicAnalyzer analyzer(board());
  press(keypad_key(1), 1500 * kMs, 100 * kMs);  // record: the IIS interface runs
  run_for(2000 * kMs);
  const json wide = json::parse(analyzer.waves(1, {"iis"}, 100'000'000));
  EXPECT_TRUE(named(wide, "iis.SCLK")["dense"]);
  const json narrow = json::parse(analyzer.waves(2, {"iis.LRCK", "iis.SCLK"}, 1'000'000));
  EXPECT_EQ(narrow["signals"].size(), 2u);
  EXPECT_FALSE(named(narrow, "iis.SCLK")["dense"]);
  EXPECT_GT(named(narrow, "iis.LRCK")["changes"].size(), 10u);
  EXPECT_THROW(analyzer.waves(3, {"uart9"}, 1000), std::runtime_error);
}

}  // namespace
}  // namespace s3cev40::testing
