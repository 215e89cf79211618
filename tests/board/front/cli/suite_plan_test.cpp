// The runs of `s3cev40 test`: their order, shards, and the JUnit report's text.
#include "front/cli/suite_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "front/cli/junit_report.h"

namespace s3cev40 {
namespace {

namespace fs = std::filesystem;

// Checks how test runs are planned, shared out and reported. The fixture builds a small directory
// tree before each of its tests and removes it afterwards. Scenario paths go through
// `scenario_files`, its result and the images through `plan_runs`, and that list through
// `shard_runs`, so a fixed order at each stage lets separate processes agree on who runs what. The
// remaining tests need no files: they feed text or a hand-made outcome straight to the shard
// parser, the tail cutter and the XML writer.
class SuitePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("suite_plan_test." + std::to_string(getpid()));
    fs::create_directories(dir_ / "scenarios");
    for (const char* name : {"b.elf", "a.elf", "c.elf"}) touch(dir_ / name);
    // Both scenario extensions appear, out of name order, and `notes.txt` is there to be left out.
    for (const char* name : {"menu.yaml", "erase.yml", "notes.txt", "list.yaml"})
      touch(dir_ / "scenarios" / name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is on disk on return.
  // Images get this text too: planning accepts them without a valid ELF header.
  static void touch(const fs::path& path) { std::ofstream(path) << "- wait: 1ms\n"; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST(ShardTest, ReadsKOfN) {
  const Shard shard = parse_shard("2/5");
  EXPECT_EQ(shard.index, 2u);
  EXPECT_EQ(shard.count, 5u);
  for (const char* bad : {"0/3", "4/3", "3", "/3", "1/", "1/0", "a/b", "-1/3", "1/3/4", " 1/3"})
    EXPECT_THROW(parse_shard(bad), UsageError) << bad;
}

TEST_F(SuitePlanTest, ADirectoryGivesItsScenariosInNameOrder) {
  EXPECT_EQ(scenario_files({path("scenarios")}),
            (std::vector<std::string>{path("scenarios/erase.yml"), path("scenarios/list.yaml"),
                                      path("scenarios/menu.yaml")}));
}

TEST_F(SuitePlanTest, EveryScenarioAgainstEveryImageWhateverTheOrderGiven) {
  const auto runs = plan_runs({path("b.elf"), path("a.elf")}, scenario_files({path("scenarios")}));
  const auto reordered = plan_runs(
      {path("a.elf"), path("b.elf")},
      {path("scenarios/menu.yaml"), path("scenarios/erase.yml"), path("scenarios/list.yaml")});
  // Two images times three scenarios. The assertion stops the test here, since the indexing below
  // needs all six.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0].image, path("a.elf"));
  EXPECT_EQ(runs[0].name, "erase");
  EXPECT_EQ(runs[5].image, path("b.elf"));
  EXPECT_EQ(runs[5].name, "menu");
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].image, reordered[i].image);
    EXPECT_EQ(runs[i].scenario, reordered[i].scenario);
  }
}

TEST_F(SuitePlanTest, TheShardsOfNTakeEveryRunOnce) {
  const auto runs =
      plan_runs({path("a.elf"), path("b.elf"), path("c.elf")}, scenario_files({path("scenarios")}));
  // Nine runs, so N = 10 also covers more shards than runs.
  for (size_t n = 1; n <= 10; ++n) {
    std::vector<std::string> taken;
    for (size_t k = 1; k <= n; ++k) {
      const auto share = shard_runs(runs, {k, n});
      // Rounded-up division: 9 runs over 4 shards allow (9 + 3) / 4 = 3 each.
      EXPECT_LE(share.size(), (runs.size() + n - 1) / n) << k << "/" << n;  // balanced
      for (const SuiteRun& r : share) taken.push_back(r.image + " " + r.name);
    }
    std::vector<std::string> all;
    for (const SuiteRun& r : runs) all.push_back(r.image + " " + r.name);
    // Shards may deal the runs out in any order; comparing sorted lists still exposes a run lost
    // or taken twice.
    std::sort(taken.begin(), taken.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(taken, all) << "N = " << n;
  }
}

TEST_F(SuitePlanTest, RefusesWhatCannotBeRun) {
  fs::create_directories(dir_ / "other");
  touch(dir_ / "other" / "menu.yaml");
  fs::create_directories(dir_ / "empty");
  EXPECT_THROW(scenario_files({path("scenarios"), path("other")}), UsageError);  // two "menu"
  EXPECT_THROW(scenario_files({path("empty")}), UsageError);
  EXPECT_THROW(scenario_files({path("missing.yaml")}), UsageError);
  EXPECT_THROW(plan_runs({path("a.elf"), path("a.elf")}, {path("scenarios/menu.yaml")}),
               UsageError);
  // A directory is no image, even though it exists.
  EXPECT_THROW(plan_runs({path("scenarios")}, {path("scenarios/menu.yaml")}), UsageError);
}

TEST(LastLinesTest, TakesTheEndOfTheText) {
  // A final newline ends the last line instead of opening an empty one, so two lines of
  // "a\nb\nc\n" are "b\nc\n".
  const struct {
    const char* text;
    size_t lines;
    const char* tail;
  } cases[] = {{"a\nb\nc\n", 2, "b\nc\n"}, {"a\nb\nc", 2, "b\nc"}, {"a\nb\nc\n", 9, "a\nb\nc\n"},
               {"abc", 1, "abc"},          {"a\nb\n", 0, ""},      {"", 3, ""}};
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.lines), c.tail) << c.text;
}

TEST(JunitReportTest, KeepsTheXmlWellFormedWhateverTheConsoleSent) {
  RunOutcome failed{{"a&b.elf", "s.yaml", "s"},
                    RunOutcome::Verdict::kFailed,
                    "s.yaml:3: step 2 failed: \"<x>\"",
                    "ok\x07\xff\xc3\xa9\r\n",
                    "",
                    1.5};
  const std::string xml = junit_xml({failed});
  EXPECT_NE(xml.find("name=\"a&amp;b.elf\""), std::string::npos);
  EXPECT_NE(xml.find("message=\"s.yaml:3: step 2 failed: &quot;&lt;x&gt;&quot;\""),
            std::string::npos);
  // A bell and a stray byte are written out; valid UTF-8 stays as it is.
  EXPECT_NE(xml.find("ok\\x07\\xff\xc3\xa9&#13;&#10;"), std::string::npos);
  // XML 1.0 forbids this character even as a numeric reference, so one raw bell would make the
  // whole report unreadable to a parser.
  EXPECT_EQ(xml.find('\x07'), std::string::npos);
  EXPECT_NE(xml.find("<failure "), std::string::npos);
}

}  // namespace
}  // namespace s3cev40
