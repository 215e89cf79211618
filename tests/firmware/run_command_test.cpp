// The s3cev40 command on bad input: every case is refused with one line and exit status 2
// before the run, and nothing a failing output does loses the run's result.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

// What one run of the command left behind: its exit status, or -1 when it did not exit normally (a
// signal ended it, say), and all it wrote to standard error.
struct Outcome {
  int status;
  std::string errors;
};

// Gives each test a fresh directory holding one of each awkward path: an empty directory, a FIFO
// and an oversized file. The command's own output goes there too, so removing the directory clears
// everything.
class RunCommand : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running at the same time apart. Tests within
  // one process reuse the name, hence the removal first, which also clears what a crashed run
  // left.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("run_command_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "directory");
    // Nothing ever opens the other end, so a command that simply opened this FIFO for reading
    // would block. The refusals expected below have to come from looking at the file's type first.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // 80 MiB is above all three limits the cases name (64, 4 and 1 MiB), so one file serves them
    // all.
    sparse(path("big"), 80u << 20);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Extending an empty file leaves a hole on file systems that support it, so the size costs
  // almost no disk space or time. The file is created first because resize_file needs one that
  // exists.
  static void sparse(const std::string& file, uintmax_t size) {
    std::ofstream(file).close();
    fs::resize_file(file, size);
  }
  // Runs `s3cev40 ARGUMENTS` (through the shell, after `prefix`), standard input from
  // `input`, standard output and error into files of the test.
  Outcome run(const std::string& arguments, const std::string& input = "/dev/null",
              const std::string& prefix = "") {
    // `exec` puts the command in the shell's place, so the status is the command's own, and limits
    // or ignored signals set by `prefix` carry over to it. Nothing is quoted here: '' in
    // `arguments` arrives as an empty argument, and a path with spaces would be split.
    const std::string command = prefix + "exec " + std::string(S3CEV40_BIN) + " " + arguments +
                                " <" + input + " >" + path("stdout") + " 2>" + path("stderr");
    // Returns only when the command has ended, so the error file is complete when it is read
    // below.
    const int status = std::system(command.c_str());
    std::ostringstream text;
    text << std::ifstream(path("stderr")).rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }
  std::string elf() const { return FIRMWARE_ELF; }

  fs::path dir;
};

TEST_F(RunCommand, BadInputsAreRefusedBeforeTheRunWithOneLine) {
  std::ofstream(path("writes-fifo.yaml")) << "- screenshot: fifo\n";
  std::ofstream(path("shot.yaml")) << "- wait: 1ms\n";
  // A name the file system takes, but not with the temporary's additions beside it: a place
  // that cannot be written, even by root.
  const std::string long_name = path(std::string(248, 'n'));
  std::ofstream(path("long-shot.yaml")) << "- wait: 1ms\n- screenshot: " << long_name << "\n";
  // One byte shorter than `long_name`, and this file exists: being able to open the target itself
  // must not be enough for it to be accepted.
  const std::string long_kept = path(std::string(247, 'k'));
  std::ofstream(long_kept).close();  // kept by an earlier run (its size is checked later)
  std::ofstream(path("spin.bin"), std::ios::binary) << "\xfe\xff\xff\xea";  // b .
  // The image loops forever, so the time limit ends the run should a case wrongly be let through.
  const std::string on_flash = "run --flash " + path("spin.bin") + " --max-time 10ms ";
  const std::string on_image = "run " + elf() + " --max-time 10ms ";
  // `arguments` is shell text; `error` is the line without the "s3cev40: " in front and the help
  // hint behind, which the loop adds.
  const struct {
    std::string arguments, error;
  } cases[] = {
      {"run " + path("directory"),
       path("directory") + ": cannot read: it is a directory, not a regular file"},
      {"run " + path("fifo"), path("fifo") + ": cannot read: it is a FIFO, not a regular file"},
      {"run " + path("big"), path("big") + ": larger than 64 MiB, more than this reads"},
      {"run ''", "IMAGE: an empty value is not allowed"},
      {on_image + "--scenario " + path("directory"),
       "--scenario: " + path("directory") + ": cannot read: it is a directory, not a regular file"},
      {on_image + "--scenario " + path("big"),
       "--scenario: " + path("big") + ": larger than 4 MiB, more than this reads"},
      {on_image + "--scenario " + path("writes-fifo.yaml"),
       "--scenario: " + path("writes-fifo.yaml") + ":1: screenshot: " + path("fifo") +
           ": cannot write: it is a FIFO"},
      {on_image + "--uart-in " + path("directory"),
       "--uart-in: " + path("directory") + ": cannot read: it is a directory, not a regular file"},
      {on_image + "--uart-in " + path("fifo"),
       "--uart-in: " + path("fifo") + ": cannot read: it is a FIFO, not a regular file"},
      {on_image + "--uart-in " + path("big"),
       "--uart-in: " + path("big") + ": larger than 1 MiB, more than this reads"},
      {on_image + "--mic " + path("fifo"),
       "--mic: " + path("fifo") + ": cannot read: it is a FIFO, not a regular file"},
      {on_image + "--screenshot " + path("fifo"),
       "--screenshot: " + path("fifo") + ": cannot write: it is a FIFO"},
      {on_image + "--screenshot " + path("directory"),
       "--screenshot: " + path("directory") + ": cannot write: it is a directory"},
      {on_image + "--speaker " + path("fifo"),
       "--speaker: " + path("fifo") + ": cannot write: it is a FIFO"},
      {on_image + "--max-time ''", "--max-time: an empty value is not allowed"},
      {on_image + "--uart-in ''", "--uart-in: an empty value is not allowed"},
      {on_image + "--mic ''", "--mic: an empty value is not allowed"},
      {on_image + "--speaker ''", "--speaker: an empty value is not allowed"},
      {on_image + "--screenshot ''", "--screenshot: an empty value is not allowed"},
      {on_image + "--scenario ''", "--scenario: an empty value is not allowed"},
      {"run --flash ''", "--flash: an empty value is not allowed"},
      {on_flash + "--flash-writes ''", "--flash-writes: an empty value is not allowed"},
      {on_image + "--screenshot " + long_name,
       "--screenshot: " + long_name + ": cannot write: File name too long"},
      {on_image + "--scenario " + path("long-shot.yaml"), "--scenario: " + path("long-shot.yaml") +
                                                              ":2: screenshot: " + long_name +
                                                              ": cannot write: File name too long"},
      {on_flash + "--flash-writes " + long_name,
       "--flash-writes: " + long_name + ": cannot write: File name too long"},
      {on_flash + "--flash-writes " + long_kept,
       "--flash-writes: " + long_kept + ": cannot write: File name too long"},
      {on_image + "--cpu arm9", "--cpu: arm9 is not a CPU engine (dynarmic or unicorn)"},
      {on_image + "--speed 20",
       "--speed: '20' is not a speed (0.25 to 10 virtual seconds per second, or max for as fast "
       "as possible)"},
      {on_image + "--speed 0.1x",
       "--speed: '0.1x' is not a speed (0.25 to 10 virtual seconds per second, or max for as "
       "fast as possible)"},
      {on_image + "--speed ''", "--speed: an empty value is not allowed"},
      {"serve " + elf() + " --port 0 --cpu ''", "--cpu: an empty value is not allowed"},
      {"serve " + path("directory") + " --port 0 --stop-after 1ms",
       path("directory") + ": cannot read: it is a directory, not a regular file"},
      {"serve " + elf() + " --port 0 --mic ''", "--mic: an empty value is not allowed"},
      {"serve " + elf() + " --port 0 --host ''", "--host: an empty value is not allowed"},
      {"serve " + elf() + " --port 0 --stop-after ''",
       "--stop-after: an empty value is not allowed"},
  };
  for (const auto& c : cases) {
    // Names the failing case; the checks in the loop are EXPECTs, so the remaining cases still
    // run.
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = run(c.arguments);
    // The command line's own errors point to the help.
    const std::string help =
        c.error.ends_with("an empty value is not allowed") || c.error.starts_with("--cpu:")
            ? " (s3cev40 --help lists the commands and options)"
            : "";
    // Compares the whole of standard error, so a second line or a stray warning fails the case as
    // well.
    EXPECT_EQ(outcome.errors, "s3cev40: " + c.error + help + "\n");
    EXPECT_EQ(outcome.status, 2);
  }
  // With "-" the data comes through standard input, and the error names that instead of a path.
  EXPECT_EQ(run(on_image + "--uart-in -", path("big")).errors,
            "s3cev40: --uart-in: standard input: larger than 1 MiB, more than this reads\n");
  // Output moved into place by a rename would have turned the FIFO into a regular file.
  EXPECT_TRUE(fs::is_fifo(path("fifo"))) << "no output replaced the FIFO";
  // The directory was also given as an output, and no temporary may be left inside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "directory"), {}), 0);
}

// A port another program listens on: the line says how to serve on another one.
TEST_F(RunCommand, ABusyPortIsRefusedWithTheWayToAnother) {
  // The port is left at 0, so the system picks a free one and the test cannot collide with another
  // program. The socket stays open until the command has ended, which keeps the port busy.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // Reads back the port the system chose, in network byte order.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // `--stop-after` bounds the server should it manage to listen after all.
  const Outcome busy = run("serve " + elf() + " --port " + port + " --stop-after 1ms");
  ::close(listener);
  EXPECT_EQ(busy.status, 2);
  EXPECT_EQ(busy.errors, "s3cev40: cannot listen on 127.0.0.1 port " + port +
                             ": Address already in use (another port: --port N, 0 for any free "
                             "one; make run: PORT=N make run)\n");
}

// A full disk under the speaker's file (a file size limit stands in for it): the run goes to
// its end, says so, and names the file that could not be written.
TEST_F(RunCommand, ASpeakerFileThatCannotBeWrittenEndsTheRunWithItsError) {
  // Five steps, as the expected "all 5 steps passed" counts them. The relative capture.wav is
  // looked for beside the scenario, not in the working directory.
  std::ofstream(path("capture.yaml"))
      << "- wait: 500ms\n- speaker: {start: capture.wav}\n- wait: 1s\n- speaker: stop\n"
         "- wait: 10ms\n";
  // Going over a file size limit normally kills the process with SIGXFSZ. An ignored signal stays
  // ignored across exec, so the write fails with an error the command can report. The limit of 16
  // blocks (8 KiB in POSIX's 512-byte units) also covers the files taking standard output and
  // error.
  const std::string limited = "trap '' XFSZ; ulimit -f 16; ";
  const Outcome plain =
      run("run " + elf() + " --max-time 1500ms --speaker " + path("out.wav"), "/dev/null", limited);
  EXPECT_EQ(plain.status, 2);
  // Searched for rather than compared whole, since other text surrounds it; 1500ms is printed as
  // 1.500000 s.
  EXPECT_NE(plain.errors.find("time limit reached at 1.500000 s\n"), std::string::npos)
      << plain.errors;
  EXPECT_NE(plain.errors.find("s3cev40: --speaker: " + path("out.wav") + ": write failed: "),
            std::string::npos)
      << plain.errors;
  // A failed write must not leave a cut-off recording under the requested name.
  EXPECT_FALSE(fs::exists(path("out.wav")));

  const Outcome scenario =
      run("run " + elf() + " --scenario " + path("capture.yaml"), "/dev/null", limited);
  // The steps all pass, yet the status is not 0: the lost recording still counts as a failure.
  EXPECT_EQ(scenario.status, 1);
  EXPECT_NE(scenario.errors.find(path("capture.yaml") + ": all 5 steps passed at "),
            std::string::npos)
      << scenario.errors;
  EXPECT_NE(scenario.errors.find("s3cev40: " + path("capture.wav") + ": write failed: "),
            std::string::npos)
      << scenario.errors;
  EXPECT_FALSE(fs::exists(path("capture.wav")));
}

}  // namespace
}  // namespace s3cev40::testing
