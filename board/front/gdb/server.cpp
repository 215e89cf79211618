#include "front/gdb/server.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>

#include "front/gdb/session.h"

namespace s3cev40::gdb {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class Connection;

// Debuggers that connect while one is attached wait for it to leave; beyond this many, they
// are refused.
constexpr size_t kMaxWaiting = 4;

// How long the end of the program waits for the last replies to go out.
constexpr auto kFinishTimeout = std::chrono::seconds(2);

// Replies waiting to go out beyond this many bytes hold back the debugger's next packets: the
// connection reads nothing more until they have gone (two of the largest replies).
constexpr size_t kSendBacklog = 2 * kPacketSize;

}  // namespace

struct ServerNetwork {
  ServerNetwork(Target& target, ServerOptions options)
      : target(target), options(std::move(options)) {}
  void accept();
  void attach_next();
  void say(const std::string& line) {
    if (options.log) options.log(line);
  }

  Target& target;
  ServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer deadline{io};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<Connection> connection;  // the debugger attached now, if any
  std::deque<tcp::socket> waiting;         // debuggers that attach once it has gone
  std::atomic<bool> attached = false;      // `connection` is set (read from any thread)
  std::atomic<unsigned> attachments = 0;
  bool stopping = false;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerNetwork& net, tcp::socket socket) : net_(net), socket_(std::move(socket)) {}

  void start() {
    // Replies are small and answer one request each: send them at once.
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    std::weak_ptr<Connection> self = weak_from_this();
    session_ = std::make_unique<Session>(
        net_.target,
        [self](std::string bytes) {
          if (auto connection = self.lock()) connection->send(std::move(bytes));
        },
        [this] { return queued_bytes_ > kSendBacklog; });
    read_if_wanted();
  }

  void on_stop(const StopEvent& stop) {
    if (closed_) return;
    session_->on_stop(stop);
    if (!close_if_finished()) read_if_wanted();
  }

  // The program ends: what was sent still goes, then the connection closes.
  void finish() {
    finishing_ = true;
    close_if_finished();
  }

 private:
  // Backpressure: nothing more is read while the session holds packets back.
  void read_if_wanted() {
    if (reading_ || closed_ || !session_->wants_input()) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->on_read(ec, n);
                            });
  }

  void on_read(boost::system::error_code ec, size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec) return gone();
    session_->receive(std::string_view(buffer_.data(), n));
    if (!close_if_finished()) read_if_wanted();
  }

  void send(std::string bytes) {
    if (closed_) return;
    queued_bytes_ += bytes.size();
    out_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        self->on_written(ec);
                      });
  }

  void on_written(boost::system::error_code ec) {
    queued_bytes_ -= out_.front().size();
    out_.pop_front();
    writing_ = false;
    if (closed_) return;
    if (ec) return gone();
    if (!out_.empty()) write_next();
    if (queued_bytes_ <= kSendBacklog) session_->drained();
    if (!close_if_finished()) read_if_wanted();
  }

  // After `D`, `k`, an exit or the end of the program, once everything sent has gone.
  bool close_if_finished() {
    if (closed_) return true;
    if (!session_->finished() && !finishing_) return false;
    if (writing_) return true;
    const std::string& reason = session_->disconnect_reason();
    net_.say(!reason.empty()
                 ? "the debugger was disconnected: " + reason + "; the target is stopped"
             : session_->finished() ? "the debugger detached"
                                    : "the debugger was disconnected");
    close();
    return true;
  }

  // The debugger went away without a word: the target stays stopped.
  void gone() {
    if (closed_) return;
    const bool running = session_->running();
    session_->disconnected();
    net_.say(running ? "the debugger went away; the target is stopped"
                     : "the debugger went away; the target stays stopped");
    close();
  }

  void close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (net_.stopping) net_.deadline.cancel();
    if (net_.connection.get() != this) return;
    net_.connection.reset();
    net_.attached = false;
    if (!net_.stopping) asio::post(net_.io, [net = &net_] { net->attach_next(); });
  }

  ServerNetwork& net_;
  tcp::socket socket_;
  std::unique_ptr<Session> session_;
  std::array<char, 16384> buffer_;
  std::deque<std::string> out_;
  size_t queued_bytes_ = 0;  // in out_
  bool writing_ = false;
  bool reading_ = false;
  bool finishing_ = false;
  bool closed_ = false;
};

tcp::endpoint resolve(asio::io_context& io, const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) return {address, port};
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty()) throw std::runtime_error(host + ": cannot resolve: " + ec.message());
  return *results.begin();
}

}  // namespace

void ServerNetwork::accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (!ec && waiting.size() < kMaxWaiting) {
      waiting.push_back(std::move(socket));
      attach_next();
    } else if (!ec) {
      say("a debugger was refused: too many are waiting to attach");
    }
    accept();
  });
}

void ServerNetwork::attach_next() {
  if (connection || waiting.empty()) return;
  tcp::socket socket = std::move(waiting.front());
  waiting.pop_front();
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return attach_next();  // gone while it waited
  connection = std::make_shared<Connection>(*this, std::move(socket));
  attached = true;
  ++attachments;
  connection->start();
  say("a debugger attached from " + peer.address().to_string() + ":" + std::to_string(peer.port()));
}

Server::Server(Target& target, ServerOptions options)
    : target_(target), net_(std::make_shared<ServerNetwork>(target, std::move(options))) {
  const tcp::endpoint at = resolve(net_->io, net_->options.host, net_->options.port);
  boost::system::error_code ec;
  net_->acceptor.open(at.protocol(), ec);
  if (!ec) net_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) net_->acceptor.bind(at, ec);
  if (!ec) net_->acceptor.listen(1, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + net_->options.host + " port " +
                             std::to_string(net_->options.port) + ": " + ec.message());
  port_ = net_->acceptor.local_endpoint().port();
  // Stops are posted to the network thread; a report after the server ended goes nowhere. The
  // listener and what it posts hold the network weakly: a report posted after the network
  // thread ended stays unrun in its queue, and must not keep the network alive.
  target_.set_stop_listener([weak = std::weak_ptr<ServerNetwork>(net_)](const StopEvent& stop) {
    const auto net = weak.lock();
    if (!net) return;
    asio::post(net->io, [weak, stop] {
      if (const auto net = weak.lock(); net && net->connection) net->connection->on_stop(stop);
    });
  });
}

Server::~Server() { stop(); }

bool Server::connected() const { return net_->attached; }
unsigned Server::attachments() const { return net_->attachments; }

void Server::start() {
  if (net_->thread.joinable()) return;
  net_->work.emplace(net_->io.get_executor());
  net_->accept();
  net_->thread = std::thread([net = net_.get()] { net->io.run(); });
}

void Server::stop() {
  if (!net_->thread.joinable()) return;
  asio::post(net_->io, [net = net_.get()] {
    net->stopping = true;
    boost::system::error_code ignored;
    net->acceptor.close(ignored);
    net->waiting.clear();
    if (net->connection) {
      net->deadline.expires_after(kFinishTimeout);
      net->deadline.async_wait([net](boost::system::error_code ec) {
        if (!ec) net->io.stop();
      });
      net->connection->finish();
    }
    net->work.reset();
  });
  net_->thread.join();
}

}  // namespace s3cev40::gdb
