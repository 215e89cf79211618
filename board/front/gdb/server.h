#pragma once
// The debugger's TCP endpoint: one connection at a time (another that connects meanwhile is
// held, unanswered, until the first has gone), each a Session with the target, on a network
// thread of its own. A debugger that
// goes away without detaching leaves the target stopped; the next one attaches to it there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "front/gdb/target.h"

namespace s3cev40::gdb {

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see Server::port)
  // Told when a debugger attaches or leaves, from the network thread (may be empty).
  std::function<void(const std::string& line)> log;
};

struct ServerNetwork;

class Server {
 public:
  // Listens at once; throws std::runtime_error (one line naming host and port) when it cannot.
  Server(Target& target, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // True while a debugger is attached (any thread).
  bool connected() const;
  // How many debuggers have attached so far.
  unsigned attachments() const;
  // Serves on the network thread until stop().
  void start();
  // Lets what was sent go out, closes the connection and ends the thread.
  void stop();

 private:
  Target& target_;
  // The stop listener the target holds sees it weakly: it may report after the server ends.
  std::shared_ptr<ServerNetwork> net_;
  uint16_t port_ = 0;
};

}  // namespace s3cev40::gdb
