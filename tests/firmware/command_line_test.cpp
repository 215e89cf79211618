// The s3cev40 command as a user meets it: its version, the names it suggests for a mistyped
// command or option, and a run stopped by a signal, whose outputs are completed as at its
// time limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/png.h"
#include "io/screen_text.h"
#include "machine/board.h"
#include "test_files.h"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return v;
}

// The frames a WAV file's header says its data chunk holds, checked against the file's
// length: -1 when the RIFF size or the data chunk's size does not match what is there.
int64_t wav_frames_checked(const std::string& wav) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || u32(wav, 4) != wav.size() - 8) return -1;
  uint32_t block_align = 0;
  for (size_t at = 12; at + 8 <= wav.size();) {
    const std::string id = wav.substr(at, 4);
    const uint32_t size = u32(wav, at + 4);
    if (id == "fmt ") block_align = static_cast<uint8_t>(wav[at + 20]);
    if (id == "data") {
      if (at + 8 + size != wav.size() || block_align == 0) return -1;
      return size / block_align;
    }
    at += 8 + size + (size & 1);
  }
  return -1;
}

// The size of the output `file` being written: its temporary, ".NAME.*.part" beside it.
uintmax_t growing_size(const fs::path& file) {
  const std::string prefix = "." + file.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec))
    if (entry.path().filename().string().starts_with(prefix)) return entry.file_size(ec);
  return 0;
}

TEST(CommandLine, ASignalEndsARunWithItsStatusLineACompleteWavAndTheScreenshot) {
  const struct {
    int signal;
    int status;
    const char* name;
    bool scenario;  // the press and a long wait from a scenario
  } cases[] = {{SIGINT, 130, "SIGINT", false},
               {SIGTERM, 143, "SIGTERM", false},
               {SIGINT, 130, "SIGINT", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.scenario ? " in a scenario" : ""));
    const fs::path dir = temp_dir(std::string("signal_") + c.name + (c.scenario ? "_s" : ""));
    const fs::path wav = dir / "speaker.wav", png = dir / "shot.png";
    // Key 1 starts a recording, which goes on for far longer than the test waits.
    std::vector<std::string> args{"run",       FIRMWARE_ELF, "--mic",        "tone:440",
                                  "--speaker", wav.string(), "--screenshot", png.string()};
    if (c.scenario) {
      std::ofstream(dir / "long.yaml") << "- wait-text: {text: Salir, x: 60, y: 100, timeout: 3s}\n"
                                          "- press: 1\n"
                                          "- wait: 10min\n";
      args.insert(args.end(), {"--scenario", (dir / "long.yaml").string()});
    } else {
      args.insert(args.end(), {"--press", "1@1s"});
    }
    const Command run(args, dir);
    // The speaker's file grows with every frame (as a temporary beside it until it is
    // complete): 2 s of them are past the press.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (growing_size(wav) < 2 * 15625 * 4 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.signal(c.signal);
    ASSERT_EQ(run.wait(), c.status) << run.errors();
    EXPECT_TRUE(run.errors().find(std::string("stopped by ") + c.name) != std::string::npos)
        << run.errors();
    // With no time limit and nothing typed to end it, the run says how to stop it.
    EXPECT_EQ(run.errors().find("s3cev40: --speaker: " + wav.string() +
                                " grows for as long as the run goes, which has no --max-time: "
                                "Ctrl-C (or SIGTERM) ends it and completes the file\n") !=
                  std::string::npos,
              !c.scenario)
        << run.errors();

    const int64_t frames = wav_frames_checked(read_file(wav));
    EXPECT_GE(frames, 2 * 15625) << "the header matches the data, and holds every frame";

    Board board;
    board.boot(ElfImage::load(FIRMWARE_ELF));
    const ScreenText screen(load_png(png.string()), firmware_font(board.image()));
    EXPECT_FALSE(screen.find("GRABANDO:", TextSize::kDouble).empty())
        << "the screenshot shows the recording under way";
    fs::remove_all(dir);
  }
}

// The firmware's console ends its first lines without a line feed ("***  Tirvanel"): a status
// line written to the same file starts on a line of its own; to separate files, both are
// written as they are.
TEST(CommandLine, StatusLinesStartOnALineOfTheirOwn) {
  const fs::path dir = temp_dir("status_lines");
  std::ofstream(dir / "shot.yaml") << "- wait: 1s\n- screenshot: shot.png\n";
  const std::string shot = (dir / "shot.png").string();
  const struct {
    std::vector<std::string> args;
    std::string after_console;
  } cases[] = {
      {{"run", FIRMWARE_ELF, "--max-time", "1s"}, "time limit reached at 1.000000 s\n"},
      {{"run", FIRMWARE_ELF, "--scenario", (dir / "shot.yaml").string()},
       "scenario: wrote " + shot + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Command joined(c.args, dir, Command::kJoined);
    ASSERT_EQ(joined.wait(), 0);
    const std::string both = joined.output();
    EXPECT_NE(both.find("Tirvanel\n" + c.after_console), std::string::npos) << both;

    const Command separate(c.args, dir);
    ASSERT_EQ(separate.wait(), 0);
    EXPECT_TRUE(separate.output().ends_with("Tirvanel")) << separate.output();
    EXPECT_TRUE(separate.errors().starts_with(c.after_console)) << separate.errors();
  }
  fs::remove_all(dir);
}

TEST(CommandLine, AMistypedCommandOrOptionIsNamedWithTheNearestOne) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"rnu", "x.elf"},
       "s3cev40: unknown command 'rnu'; did you mean 'run'? (s3cev40 --help lists the commands "
       "and options)\n"},
      {{"run", "x.elf", "--max-tim", "1s"},
       "s3cev40: unknown option '--max-tim' for 'run'; did you mean '--max-time'? (s3cev40 run "
       "--help lists the options)\n"},
      {{"serve", "x.elf", "--prot=80"},
       "s3cev40: unknown option '--prot' for 'serve'; did you mean '--port'? (s3cev40 serve "
       "--help lists the options)\n"},
      {{"run", "x.elf", "--colour"},
       "s3cev40: unknown option '--colour' for 'run' (s3cev40 run --help lists the options)\n"},
      {{"serve", "x.elf", "--port", "99999"},
       "s3cev40: --port: 99999 is out of range (0 to 65535) (s3cev40 --help lists the commands "
       "and options)\n"},
      {{"serve", "x.elf", "--port", ""},
       "s3cev40: --port: an empty value is not allowed (s3cev40 --help lists the commands and "
       "options)\n"},
  };
  const fs::path dir = temp_dir("command_line");
  for (const auto& c : cases) {
    const Command command(c.args, dir);
    EXPECT_EQ(command.wait(), 2);
    EXPECT_EQ(command.errors(), c.error);
  }
  fs::remove_all(dir);
}

TEST(CommandLine, VersionAndHelpSayWhatTheyShould) {
  const fs::path dir = temp_dir("version");
  const Command version({"--version"}, dir);
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.output().rfind("s3cev40 ", 0), 0u) << version.output();

  const Command help({"run", "--help"}, dir);
  EXPECT_EQ(help.wait(), 0);
  for (const char* shown : {"--max-time DURATION", "--speaker FILE", "--hold KEY@TIME",
                            "--speed X|max", "Ctrl-] then q"})
    EXPECT_NE(help.output().find(shown), std::string::npos) << shown;
  const Command serve_help({"serve", "--help"}, dir);
  EXPECT_EQ(serve_help.wait(), 0);
  EXPECT_NE(serve_help.output().find("--port PORT"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace s3cev40::testing
