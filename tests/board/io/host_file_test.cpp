/*
 * Checks on a real temporary directory what an OutputFile may replace, how its data reaches the
 * target, and what read_regular_file agrees to read. An output is constructed, written and then
 * committed, which put does in one go; one destroyed before commit must leave nothing at its path.
 * Tests compare the number of directory entries as well as contents, so a forgotten temporary file
 * shows up as one entry too many.
 */
#include "io/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace s3cev40 {
namespace {

namespace fs = std::filesystem;

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("host_file_test_" + std::to_string(::getpid()));
    // Leftovers of an earlier run with the same process id would upset the exact entry counts.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  static std::string contents(const std::string& file) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
  }
  void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }
  // Writes `text` to `target` as an output file.
  static void put(const std::string& target, const std::string& text) {
    OutputFile out(target);
    out.write(text.data(), text.size());
    out.commit();
  }
  // Counts names and does not follow links, so a dangling link counts as one entry.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
  }

  fs::path dir;
};

TEST_F(HostFileTest, OutputsReplaceOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "directory");
  fs::create_symlink(path("fifo"), path("to-fifo"));
  fs::create_symlink(path("directory"), path("to-directory"));
  // The target is never created, which makes this link dangle.
  fs::create_symlink(path("nothing"), path("dangling"));
  const struct {
    const char* name;
    const char* problem;
  } refused[] = {
      {"fifo", "cannot write: it is a FIFO"},
      {"directory", "cannot write: it is a directory"},
      {"to-fifo", "cannot write: a symbolic link to a FIFO"},
      {"to-directory", "cannot write: a symbolic link to a directory"},
      {"dangling", "cannot write: a symbolic link to nothing"},
      {"missing/out.png", "cannot write: no directory "},
  };
  // Taken once the five entries above exist, so that each refused write can be shown to add or
  // remove none.
  const size_t before = entries();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with the
    // problem. Some messages go on, for example with the name of the absent directory.
    // output_problem gives the bare problem, while the exception puts the path in front of it.
    EXPECT_EQ(output_problem(path(c.name)).rfind(c.problem, 0), 0u) << output_problem(path(c.name));
    try {
      put(path(c.name), "data");
      ADD_FAILURE() << "written";
    } catch (const HostFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path(c.name) + ": " + c.problem, 0), 0u) << e.what();
    }
    EXPECT_EQ(entries(), before) << "nothing is left behind";
  }
  // Had an output been renamed over these names, they would now be regular files.
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  EXPECT_TRUE(fs::is_symlink(path("to-fifo")));
}

TEST_F(HostFileTest, OutputsGoWholeToANewFileARegularOneOrWhereALinkPoints) {
  put(path("new"), "first");
  EXPECT_EQ(contents(path("new")), "first");
  put(path("new"), "second");
  EXPECT_EQ(contents(path("new")), "second");
  write(path("victim"), "kept");
  fs::create_symlink(path("target"), path("link"));
  write(path("target"), "old");
  // The data must land in the target while the link stays a link; replacing the link itself would
  // leave "old" in the target.
  put(path("link"), "through the link");
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(contents(path("target")), "through the link");
  // A temporary name planted beside the output is never followed.
  fs::create_symlink(path("victim"), path("out.part"));
  fs::create_symlink(path("victim"), path(".out.part"));
  put(path("out"), "out");
  EXPECT_EQ(contents(path("victim")), "kept");
  EXPECT_EQ(contents(path("out")), "out");
  {
    // Leaving the scope without commit destroys the output, so neither its file nor a temporary
    // may remain.
    OutputFile abandoned(path("abandoned"));
    abandoned.write("x", 1);
  }
  EXPECT_FALSE(fs::exists(path("abandoned")));
  // The seven are new, victim, target, link, out.part, .out.part and out.
  EXPECT_EQ(entries(), 7u) << "no temporary is left";
}

TEST_F(HostFileTest, InputsAreRegularFilesWithinTheirCap) {
  write(path("small"), "12345");
  // The cap is inclusive: five bytes pass with a cap of 5 and are refused below with a cap of 4.
  EXPECT_EQ(read_regular_file(path("small"), 5), "12345");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: opening must not block
  fs::create_directories(dir / "directory");
  const struct {
    std::string file;
    size_t cap;
    std::string problem;
  } refused[] = {
      {"small", 4, "larger than 4 bytes"},
      {"fifo", 100, "cannot read: it is a FIFO, not a regular file"},
      {"directory", 100, "cannot read: it is a directory, not a regular file"},
      {"missing", 100, "cannot open: No such file or directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    try {
      read_regular_file(path(c.file), c.cap);
      ADD_FAILURE() << "read";
    } catch (const HostFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path(c.file) + ": " + c.problem, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace s3cev40
