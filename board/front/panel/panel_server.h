#pragma once
// The front panel's server: HTTP for the page (from the embedded files) and one WebSocket,
// /ws, per open page, over which the board's picture, sound, console and state go out and the
// operator's inputs come in (messages in panel_protocol.h). All network work runs on one
// thread, the one that calls run(); the board runs on the BoardRunner's thread.
//
// A WebSocket whose Origin is not the panel's own is refused with 403, as is any request that
// names the server by a name it does not answer to (host_origin_check.h). A message that is too
// large or malformed closes its own connection, with the reason, and nothing else. A failed
// accept (no descriptors left) is tried again after a moment; beyond kMaxConnections a new
// connection is closed at once.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "front/panel/board_runner.h"
#include "front/panel/host_origin_check.h"
#include "front/panel/panel_board.h"

namespace s3cev40 {

// Connections open at once, HTTP and WebSocket together; more are closed as they arrive
// (README, "Limits").
inline constexpr size_t kMaxConnections = 64;

struct PanelServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8040;  // 0: any free port (see PanelServer::port)
  RunMode mode = RunMode::kRealTime;
  // Stop by itself after this much wall-clock time (scripts and tests).
  std::optional<std::chrono::milliseconds> stop_after;
  bool stop_on_signals = false;  // SIGINT and SIGTERM end run()
  // An image file to watch: a change on disk is booted (a rebuild); empty for none.
  std::string watch;
  // A debugger beside the page (serve --gdb), or none; it holds the board through session().
  DebuggerView debugger;
};

class WsSession;

// The panel's port is in use by another program (std::runtime_error's line names it).
class PortInUseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PanelServer : private PanelListener {
 public:
  // Listens at once; throws std::runtime_error (one line naming host and port) when it cannot,
  // PortInUseError when another program listens there.
  PanelServer(PanelBoard& board, PanelServerOptions options);
  ~PanelServer() override;

  uint16_t port() const { return port_; }
  // The board's thread, where a debugger registers before run().
  Session& session() { return runner_.session(); }
  std::string url() const;

  // Runs the board and serves until stop(), a signal or the stop_after time.
  void run();
  // Ends run(); may be called from any thread.
  void stop();

 private:
  friend class WsSession;
  friend class HttpSession;
  struct Outgoing;

  void accept();
  void accept_later();
  void shutdown();
  bool debugger_connected() const {
    return options_.debugger.connected && options_.debugger.connected();
  }
  void watch();
  void reload_watched();
  static std::string file_stamp(const std::string& path);

  // --- PanelListener, called from the board's thread: each posts to the network thread.
  void on_booted() override;
  void on_console(std::string bytes) override;
  void on_picture(GreyImage picture) override;
  void on_audio(std::vector<StereoFrame> frames, double frame_rate) override;
  void on_state(PanelState state) override;
  void on_image(std::string name, std::string built) override;
  void on_download(std::string name, std::string content_type, std::string bytes) override;
  void on_notice(std::string message) override;

  // --- Network thread.
  void broadcast(std::shared_ptr<const Outgoing> message);
  void join(const std::shared_ptr<WsSession>& session);
  void leave(WsSession* session);
  void post_to_network(std::function<void()> work);

  PanelBoard& board_;
  PanelServerOptions options_;
  std::unique_ptr<boost::asio::io_context> io_;
  struct Network;
  std::unique_ptr<Network> net_;
  uint16_t port_ = 0;
  HostOriginCheck origin_check_;
  BoardRunner runner_;
  std::string hello_;

  // Network thread only: open sessions and what a new one is sent first.
  std::set<std::shared_ptr<WsSession>> sessions_;
  std::shared_ptr<const Outgoing> last_picture_, last_state_;
  std::string console_history_;
  // The latest file of each name made for the pages to save (a few names, a few MB each).
  struct Download {
    std::string content_type, bytes;
  };
  std::map<std::string, Download> downloads_;
  std::string watched_, settling_;  // the watched file's size and time, seen and changing
  bool watch_deferred_ = false;     // a change waits for the debugger to detach
};

}  // namespace s3cev40
