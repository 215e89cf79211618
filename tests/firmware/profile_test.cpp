// Cycle profiles of the recorder, read back by callgrind_annotate: their totals and their
// functions' cycles against the board's own clock; the command's window options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "firmware_fixture.h"
#include "io/callgrind_file.h"
#include "io/line_table.h"
#include "machine/cycle_profile.h"
#include "test_files.h"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

uint64_t figure(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ',') digits += c;
  return std::stoull(digits);
}

// What callgrind_annotate makes of a profile file: the program's total and each function's
// cycles (summed over the files its code comes from).
struct Annotated {
  uint64_t total = 0;
  std::map<std::string, uint64_t> functions;
  std::vector<std::string> ranked;  // the functions as listed, the costliest first
};

Annotated annotate(const fs::path& file, const std::string& options) {
  int status = 0;
  const std::string out =
      output_of("cd " + file.parent_path().string() + " && callgrind_annotate --auto=no " +
                    "--threshold=100 " + options + " " + file.string() + " 2>&1",
                status);
  EXPECT_EQ(status, 0) << out;
  Annotated a;
  static const std::regex line(R"(^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$)");
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    if (m[2] == "PROGRAM TOTALS") {
      a.total = figure(m[1]);
      continue;
    }
    const std::string where = m[2];
    const std::string function = where.substr(where.rfind(':') + 1);
    if (!a.functions.count(function)) a.ranked.push_back(function);
    a.functions[function] += figure(m[1]);
  }
  EXPECT_GT(a.total, 0u) << out;
  return a;
}

class Profile : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    dir_ = temp_dir("profile");
  }
  // Writes `profile` as the command does and reads it back.
  Annotated written(const CycleProfile& profile, const std::string& options) {
    const ElfImage& image = board().image();
    CallgrindProfile file = callgrind_profile(profile, image, LineTable::load(image.path()));
    file.command = image.path();
    const fs::path path = dir_ / "callgrind.out";
    write_callgrind_file(path, file);
    return annotate(path, options);
  }
  fs::path dir_;
};

// A host call of a function with no interrupts on: the function is the profile's root, and
// its inclusive cycles, its callees' among them, are every cycle the call took.
TEST_F(Profile, AFunctionsInclusiveCyclesAreThoseTheBoardCountedForItsCall) {
  call("lcd_init");
  CycleProfile profile(board(), board().clock().picoseconds(), kNever);
  const uint64_t before = board().clock().now();
  call("lcd_puts", {10, 20, 0xf, put_string("Profile")});
  const uint64_t spent = board().clock().now() - before;
  profile.stop();
  EXPECT_EQ(profile.total_cycles(), spent);
  const Annotated inclusive = written(profile, "--inclusive=yes");
  EXPECT_EQ(inclusive.total, spent);
  EXPECT_EQ(inclusive.functions.at("lcd_puts"), spent);
  EXPECT_GT(inclusive.functions.at("lcd_putchar"), spent / 2);
  const Annotated self = written(profile, "--inclusive=no");
  uint64_t sum = 0;
  for (const auto& [name, cycles] : self.functions) sum += cycles;
  EXPECT_EQ(sum, spent);
  EXPECT_LT(self.functions.at("lcd_puts"), spent / 10);
}

// A recording, which draws its counter: the clock's cycles are all in the profile; the sample
// handler is a root of its own (no call leads to it) and, with the pixels it draws (inlined in
// the text's functions), among the costliest functions.
TEST_F(Profile, ARecordingsSampleHandlerAndPixelsAreAmongTheTopFunctions) {
  run_for(1500 * kMs);  // the menu is up
  CycleProfile profile(board(), board().clock().picoseconds(), kNever);
  const uint64_t before = board().clock().now();
  press(keypad_key(1), 0, 100 * kMs);  // record
  run_for(1500 * kMs);
  profile.stop();
  const uint64_t spent = board().clock().now() - before;
  EXPECT_EQ(profile.total_cycles(), spent);
  const Annotated self = written(profile, "--inclusive=no");
  EXPECT_EQ(self.total, spent);
  const auto top = [](const Annotated& a) {
    return std::vector<std::string>(a.ranked.begin(),
                                    a.ranked.begin() + std::min<size_t>(8, a.ranked.size()));
  };
  const auto among = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_TRUE(among(top(self), "lcd_putpixel")) << ::testing::PrintToString(top(self));
  EXPECT_TRUE(among(top(self), "iis_getSample")) << ::testing::PrintToString(top(self));
  const Annotated inclusive = written(profile, "--inclusive=yes");
  EXPECT_TRUE(among(top(inclusive), "timer0_recording"))
      << ::testing::PrintToString(top(inclusive));
  const uint32_t handler = symbol("timer0_recording");
  for (const auto& [arc, calls] : profile.calls()) EXPECT_NE(arc.callee & ~1u, handler);
}

struct CommandRun {
  int status;
  std::string err;
};

CommandRun run_board(const std::string& arguments, const fs::path& dir) {
  CommandRun r{};
  output_of(std::string(S3CEV40_BIN) + " run " + FIRMWARE_ELF + " " + arguments + " </dev/null >" +
                (dir / "stdout").string() + " 2>" + (dir / "stderr").string(),
            r.status);
  r.err = read_file(dir / "stderr");
  return r;
}

// A second of the recorder's menu at 64 MHz, from half a second on.
TEST(ProfileCommand, TheWindowBoundsTheProfileInVirtualTime) {
  const fs::path dir = temp_dir("profile_window");
  const fs::path file = dir / "window.out";
  const CommandRun r = run_board(
      "--max-time 2s --profile " + file.string() + " --profile-from 500ms --profile-to 1500ms",
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("--profile: " + file.string() + ": "), std::string::npos) << r.err;
  const Annotated a = annotate(file, "");
  EXPECT_NEAR(static_cast<double>(a.total), 64e6, 1000);
  // The window's ends are where the runs stopped: within a block of the moments asked for.
  const std::regex window(
      std::to_string(a.total) +
      " cycles from (500ms|0\\.5000\\d+s) to (1\\.5s|1\\.5000\\d+s) of virtual time");
  EXPECT_TRUE(std::regex_search(r.err, window)) << r.err;
}

TEST(ProfileCommand, BadValuesAreRefusedWithOneLineAndNoFile) {
  const fs::path dir = temp_dir("profile_bad");
  const std::string file = (dir / "bad.out").string();
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"--profile-from 1s", "--profile-from and --profile-to go with --profile FILE"},
      {"--profile " + file + " --profile-from soon", "--profile-from: 'soon' is not a time"},
      {"--profile " + file + " --profile-to 5", "--profile-to: '5' is not a time"},
      {"--profile " + file + " --profile-from 2s --profile-to 1s",
       "--profile-to: '1s' is not later than --profile-from '2s'"},
      {"--profile " + dir.string(), "--profile: " + dir.string() + ": "},
      {"--max-time 100ms --profile " + file + " --profile-from 1s",
       "--profile: the run ended before --profile-from 1s: " + file + " not written"},
  };
  for (const auto& c : cases) {
    const CommandRun r = run_board(c.arguments, dir);
    EXPECT_EQ(r.status, 2) << c.arguments;
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("s3cev40: " + c.message, 0), 0u) << c.arguments << "\n" << r.err;
    if (c.arguments.find("--max-time") == std::string::npos)
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(file)) << c.arguments;
  }
}

}  // namespace
}  // namespace s3cev40::testing
