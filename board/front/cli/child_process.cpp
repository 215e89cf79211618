/*
 * Spawns a program with its output on two pipes, keeps the tail of each stream and reduces the way
 * it ended to one number. The members double as state: a descriptor of -1 is a closed stream and a
 * pid_ of -1 a child already reaped, and the destructor cleans up whatever is left.
 */
#include "front/cli/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

extern char** environ;

namespace s3cev40 {

namespace {

[[noreturn]] void fail(const char* what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// A pipe whose ends are closed unless taken (set to -1).
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    // dup2 clears close-on-exec on its copies, so the child keeps only descriptors 1 and 2 and
    // none of the pipes' original ends.
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe", errno);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// Appends, keeping the last kKeptBytes.
void keep(std::string& kept, const char* bytes, size_t size) {
  kept.append(bytes, size);
  // Trimming waits until the text passes twice kKeptBytes, so each erase moves 1 MiB after at
  // least as much was appended, not on every read.
  if (kept.size() > 2 * ChildProcess::kKeptBytes)
    kept.erase(0, kept.size() - ChildProcess::kKeptBytes);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  Pipe out, err;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out.write, 1);
  posix_spawn_file_actions_adddup2(&files, err.write, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int error = posix_spawn(&pid_, argv.at(0).c_str(), &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  // posix_spawn returns its error number and does not report it through errno.
  if (error != 0) {
    pid_ = -1;
    fail(argv[0].c_str(), error);
  }
  // Only the read ends are taken. The parent's write ends close as out and err leave scope; while
  // one stayed open, read would never report the end.
  out_fd_ = std::exchange(out.read, -1);
  err_fd_ = std::exchange(err.read, -1);
}

ChildProcess::~ChildProcess() {
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::poll_fds(std::vector<pollfd>& fds) const {
  for (const int fd : {out_fd_, err_fd_})
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
}

void ChildProcess::take_output(int fd) {
  // A closed stream's member is -1, so a negative fd has to be refused before the comparison.
  // Descriptors of others are ignored, so a caller may pass on whatever poll() reports.
  if (fd < 0 || (fd != out_fd_ && fd != err_fd_)) return;
  int& own = fd == out_fd_ ? out_fd_ : err_fd_;
  std::string& kept = fd == out_fd_ ? out_ : err_;
  char buffer[16384];
  // One read per call: after poll() reports the pipe ready it does not block, while a second one
  // could.
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    keep(kept, buffer, static_cast<size_t>(n));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  close(own);
  own = -1;
}

int ChildProcess::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid", errno);
  }
  // The system may reuse a reaped pid, so it is forgotten here and neither send_signal nor the
  // destructor can hit a stranger.
  pid_ = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void ChildProcess::send_signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

std::string describe_exit(int status) {
  // 137 reads as signal 9, while 128 itself counts as an ordinary status. A program that itself
  // exits with 137 reads the same as a killed one.
  if (status > 128 && status < 128 + NSIG)
    return "ended by signal " + std::to_string(status - 128) + " (" + strsignal(status - 128) + ")";
  return "exited with status " + std::to_string(status);
}

}  // namespace s3cev40
