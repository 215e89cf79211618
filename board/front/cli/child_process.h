#pragma once
// A program run as a child process, its standard output and error collected through pipes.
// Standard input is empty. The caller polls the pipes (poll_fds) and hands back what is ready
// (take_output), then reaps the child once both are closed.
#include <poll.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace s3cev40 {

class ChildProcess {
 public:
  // Each stream keeps at most this much of its end.
  static constexpr size_t kKeptBytes = 1u << 20;

  // Starts `argv[0]` (a path) with the arguments; throws std::system_error.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills and reaps a child still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Adds the pipes still open, to wait for with poll().
  void poll_fds(std::vector<pollfd>& fds) const;
  // Reads what `fd` has when it is one of this child's pipes; closes it at its end.
  void take_output(int fd);
  bool outputs_closed() const { return out_fd_ < 0 && err_fd_ < 0; }
  // Waits for the child to end: its exit status, or 128 + the signal that ended it.
  int wait();
  void send_signal(int signal) const;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

// The exit status's meaning in words: "exited with status 3", "ended by signal 9 (Killed)".
std::string describe_exit(int status);

}  // namespace s3cev40
