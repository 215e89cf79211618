#pragma once
// A debugger's connection made of raw bytes over loopback, for tests of the stub through the
// command: clients that send and do not read, and short exchanges of whole packets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace s3cev40::testing {

// A debugger's connection made of raw bytes, for clients that send and do not read.
class RawClient {
 public:
  explicit RawClient(const std::string& port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~RawClient() { close(); }
  bool connected() const { return connected_; }

  // Sends `unit` up to `count` times, as fast as the stub takes it, and says how many times
  // it went whole: fewer when the stub closes, or takes nothing more for a second (it holds
  // back what it was sent).
  size_t flood(const std::string& unit, size_t count) {
    for (size_t sent = 0; sent < count; ++sent)
      if (!send(unit)) return sent;
    return count;
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      pollfd writable{fd_, POLLOUT, 0};
      if (::poll(&writable, 1, 1000) != 1 || !(writable.revents & POLLOUT)) return false;
    }
    return true;
  }
  // The stub's next packet (acknowledgements before it skipped); empty when none comes within
  // a minute (a guard against a hang only).
  std::string packet() {
    std::string payload;
    bool body = false;
    for (char c; read_byte(c);) {
      if (!body) {
        body = c == '$';
      } else if (c == '#') {
        char sum[2];
        return read_byte(sum[0]) && read_byte(sum[1]) ? payload : "";
      } else {
        payload += c;
      }
    }
    return "";
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool read_byte(char& c) {
    pollfd readable{fd_, POLLIN, 0};
    return ::poll(&readable, 1, 60'000) == 1 && ::recv(fd_, &c, 1, 0) == 1;
  }

  int fd_;
  bool connected_ = false;
};

inline std::string framed(const std::string& payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xff);
  return "$" + payload + "#" + checksum;
}

}  // namespace s3cev40::testing
