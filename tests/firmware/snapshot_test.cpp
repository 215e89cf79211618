// run --save-state and --load-state: a run restored from a snapshot ends as the uninterrupted
// run does, and a snapshot that does not belong is refused with one line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "io/elf.h"
#include "io/snapshot_file.h"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ostringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("snapshots_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  // `s3cev40 run IMAGE ARGUMENTS`: the exit status; stdout and stderr in files NAME.out/.err.
  int run(const std::string& name, const std::string& arguments) {
    const std::string command = std::string(S3CEV40_BIN) + " run " + FIRMWARE_ELF + " " +
                                arguments + " </dev/null >" + path(name + ".out") + " 2>" +
                                path(name + ".err");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A run pressing keys 2 (a menu) and 0, with the outputs NAME.out and NAME.png.
  std::string recorder_run(const std::string& name, const std::string& more) {
    return "--max-time 4s --press 2@1.8s --press 0@2.7s --mic tone:440 --screenshot " +
           path(name + ".png") + " " + more;
  }

  fs::path dir;
};

TEST_F(Snapshots, ARestoredRunEndsAsTheUninterruptedRun) {
  ASSERT_EQ(run("whole", recorder_run("whole", "")), 0);
  ASSERT_EQ(run("saving", recorder_run("saving", "--save-state " + path("a") + "@1.5s" +
                                                     " --save-state " + path("b") + "@2.25s")),
            0);
  EXPECT_EQ(contents(path("saving.out")), contents(path("whole.out")));
  EXPECT_EQ(contents(path("saving.png")), contents(path("whole.png")));
  for (const std::string snapshot : {"a", "b"}) {
    // Keys and microphone after the moment come from the snapshot, not the command line.
    ASSERT_EQ(run(snapshot, "--max-time 4s --mic tone:440 --screenshot " + path(snapshot + ".png") +
                                " --load-state " + path(snapshot)),
              0)
        << contents(path(snapshot + ".err"));
    EXPECT_EQ(contents(path(snapshot + ".png")), contents(path("whole.png"))) << snapshot;
    EXPECT_EQ(contents(path(snapshot + ".err")), contents(path("whole.err"))) << snapshot;
    // The console from the moment on: the tail of the whole run's.
    const std::string whole = contents(path("whole.out")), rest = contents(path(snapshot + ".out"));
    ASSERT_LE(rest.size(), whole.size());
    EXPECT_EQ(whole.substr(whole.size() - rest.size()), rest) << snapshot;
  }
}

TEST_F(Snapshots, ASnapshotThatDoesNotBelongIsRefusedWithOneLine) {
  ASSERT_EQ(run("saving", "--max-time 1s --save-state " + path("good") + "@500ms"), 0);
  const std::string good = contents(path("good"));
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  };
  std::string flipped = good, newer = good;
  flipped[good.size() / 2] ^= 0x10;
  newer[8] = static_cast<char>(kSnapshotFormat + 1);
  const struct {
    std::string name, file, says;
  } cases[] = {
      {"truncated", write("truncated", good.substr(0, good.size() - 100)), "truncated"},
      {"flipped", write("flipped", flipped), "damaged"},
      {"newer", write("newer", newer), "newer than this board reads"},
      {"not", write("not", "hello"), "not a snapshot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.name, "--max-time 1s --load-state " + c.file), 2) << c.name;
    const std::string errors = contents(path(c.name + ".err"));
    EXPECT_NE(errors.find(c.says), std::string::npos) << c.name << ": " << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << c.name << ": " << errors;
  }
}

}  // namespace
}  // namespace s3cev40::testing
