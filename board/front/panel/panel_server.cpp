/*
 * Serves the panel page over HTTP and links open pages to the board over WebSocket. accept() gives
 * a connection to an HttpSession, which answers requests for files, downloads and image uploads,
 * or passes its socket to a WsSession on an upgrade. A WsSession turns the page's messages into
 * commands for the runner. The board's thread reports back through the on_...() methods, which
 * post to the network thread, where broadcast() reaches the joined sessions. Sessions, console
 * history, last picture and state, and downloads are used on that thread alone and so need no
 * lock.
 */
#include "front/panel/panel_server.h"

#include <array>
#include <bitset>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <deque>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "front/panel/embedded_files.h"
#include "front/panel/image_info.h"
#include "machine/board.h"
#include "machine/boot_monitor.h"

namespace s3cev40 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// How much of the newest console output is kept for pages that open later; on_console() trims it
// and join() sends it.
constexpr size_t kConsoleHistoryBytes = 64 * 1024;
// A page that falls this far behind loses sound and intermediate pictures; one that falls
// much further behind is not reading at all and is closed.
constexpr size_t kBacklogBytes = 2 * 1024 * 1024;
constexpr size_t kAbandonBytes = 32 * 1024 * 1024;
// Beast itself refuses messages beyond this (close code 1009, no text); the server refuses
// those beyond kMaxMessageBytes with its own reason.
constexpr size_t kTransportMessageLimit = 1024 * 1024;
// Set once per request in HttpSession::read(), so the header, the body and the answer share it. A
// kept-alive connection that sends no further request ends after the same time.
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr auto kShutdownGrace = std::chrono::milliseconds(300);
// How long a refused request's remaining body is read and dropped before the connection closes.
constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr size_t kMaxRequestBody = 16 * 1024;  // of any request but an image upload
constexpr auto kWatchInterval = std::chrono::milliseconds(300);
// After a failed accept (out of descriptors, say) the server waits this long and tries again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// Beast's string_view is not std::string_view in every Boost version, so the view is rebuilt from
// pointer and length. It borrows the characters and must not outlive them.
std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// "/image?name=a" gives "/image". With neither mark present find_first_of() returns npos, and
// substr() then keeps the whole target.
std::string strip_query(std::string_view target) {
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// The value of `key` in the target's query, percent-decoded; empty when absent.
std::string query_value(std::string_view target, std::string_view key) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // Drops the pair together with the '&' behind it. The last pair has none, and min() then keeps
    // the step within the view: "a=1" has 3 characters, where pair.size() + 1 is 4.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    // A key without '=' is passed over as if absent, and of several pairs with the same key the
    // first one counts.
    if (pair.substr(0, pair.find('=')) != key || pair.find('=') == std::string_view::npos) continue;
    std::string value;
    const std::string_view raw = pair.substr(pair.find('=') + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      // A '%' without two hex digits behind it is kept as it stands, so stoi() gets valid digits
      // only and cannot throw: "%41" gives "A", while "%4" stays "%4".
      if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<uint8_t>(raw[i + 1])) &&
          std::isxdigit(static_cast<uint8_t>(raw[i + 2]))) {
        value.push_back(
            static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        value.push_back(raw[i] == '+' ? ' ' : raw[i]);
      }
    }
    return value;
  }
  return {};
}

// Judges the path as it was sent, without percent-decoding. file_response() passes the same
// undecoded string to its lookups; decoding it after this check would let ".." through as
// "%2e%2e".
bool safe_path(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find("..") == std::string::npos &&
         path.find('\\') == std::string::npos && path.find('\0') == std::string::npos;
}

// Version and keep-alive follow the request, and respond() later reads from the answer whether the
// connection goes on. prepare_payload() has to come after the body is set, because it derives
// Content-Length from it.
http::response<http::string_body> text_response(const http::request<http::string_body>& req,
                                                http::status status, std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body) + "\n";
  res.prepare_payload();
  return res;
}

}  // namespace

// A message ready to be sent. It is shared as const between the sessions, so a broadcast to ten
// pages holds its bytes once. The kind decides between a text and a binary frame in write_next(),
// and what send() may hold back or drop.
struct PanelServer::Outgoing {
  enum class Kind { kText, kPicture, kAudio };
  std::string data;
  Kind kind = Kind::kText;
};

// The Asio objects bound to the server's io_context, which has to outlive them. The connection
// count is shared, so that a slot destroyed after this object can still count down.
struct PanelServer::Network {
  explicit Network(asio::io_context& io)
      : acceptor(io), signals(io), stop_timer(io), watch_timer(io), accept_timer(io) {}
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer stop_timer;
  asio::steady_timer watch_timer;
  asio::steady_timer accept_timer;
  // Open connections, HTTP or WebSocket: each holds a slot, given back when it closes.
  std::shared_ptr<size_t> connections = std::make_shared<size_t>(0);
};

// One open connection's place among kMaxConnections.
class ConnectionSlot {
 public:
  // Counts up here and down in the destructor, and cannot be copied, so one slot counts once.
  // Sessions hold it through a shared_ptr: on an upgrade the HttpSession shares it with the
  // WsSession, and the place is free again when both are gone. The counter is not atomic, so
  // sessions must be destroyed on the network thread while the loop runs.
  explicit ConnectionSlot(std::shared_ptr<size_t> count) : count_(std::move(count)) { ++*count_; }
  ~ConnectionSlot() { --*count_; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::shared_ptr<size_t> count_;
};

// ---------------------------------------------------------------- WebSocket session

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  using Outgoing = PanelServer::Outgoing;

  WsSession(tcp::socket socket, PanelServer& server, std::shared_ptr<ConnectionSlot> slot)
      : ws_(std::move(socket)), server_(server), slot_(std::move(slot)) {}

  // HttpSession has already read the upgrade request, so the handshake is completed from it and
  // not read from the socket.
  void start(http::request<http::string_body> request) {
    // The WebSocket stream has timeouts of its own, set on the next line; a deadline on the TCP
    // stream below it would interfere with them.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kTransportMessageLimit);
    // The handler's shared_ptr keeps the session alive while the operation is pending, as in the
    // other handlers here. After a failed handshake nothing holds the session any more: it has not
    // joined the server, so there is nothing to leave, and its destruction closes the socket.
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->on_open();
    });
  }

  // The limits are compared with what is already waiting, so one more message can carry the queue
  // past them. With 3 MiB waiting, text is still queued, sound is lost, and of three pictures in a
  // row just the third remains in held_picture_. Beyond kAbandonBytes even text is refused and the
  // page is closed.
  void send(std::shared_ptr<const Outgoing> message) {
    if (closing_ || finished_) return;
    if (queued_bytes_ > kAbandonBytes)
      return close_with(websocket::close_code::policy_error, "the page does not keep up");
    if (queued_bytes_ > kBacklogBytes && message->kind != Outgoing::Kind::kText) {
      if (message->kind == Outgoing::Kind::kPicture) held_picture_ = std::move(message);
      return;  // sound is dropped; the newest picture goes out once the backlog is sent
    }
    enqueue(std::move(message));
  }

  // The server is going away.
  void shut_down() { close_with(websocket::close_code::going_away, "the server stops"); }

 private:
  // Joining comes before reading, so the hello is queued ahead of any answer to the page's own
  // commands.
  void on_open() {
    server_.join(shared_from_this());
    read();
  }

  void read() {
    ws_.async_read(
        buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();  // closed by the page, a transport error, or Beast's own limit
    const std::string data = beast::buffers_to_string(buffer_.data());
    // data is a copy, so the buffer can be emptied at once. Left full, it would have the next
    // message appended to this one.
    buffer_.consume(buffer_.size());
    if (data.size() > kMaxMessageBytes)
      return close_with(websocket::close_code::too_big,
                        "message of " + std::to_string(data.size()) + " bytes, more than " +
                            std::to_string(kMaxMessageBytes));
    try {
      handle(ws_.got_text() ? parse_text_message(data) : parse_binary_message(data));
    } catch (const ProtocolError& e) {
      // Returning without read() stops the handling of further messages; the end of the close then
      // leads to finish().
      return close_with(
          ws_.got_text() ? websocket::close_code::policy_error : websocket::close_code::bad_payload,
          e.what());
    }
    read();
  }

  void handle(Command command) {
    track_held(command);
    BoardRunner::Reply reply;
    if (std::holds_alternative<ReadTextCommand>(command) ||
        std::holds_alternative<FindTextCommand>(command) ||
        std::holds_alternative<SoundCaptureCommand>(command) ||
        std::holds_alternative<RegistersCommand>(command) ||
        std::holds_alternative<RecordScenarioCommand>(command) || is_debug_view(command)) {
      // The reply may be called on another thread, so it does no more than post to the network
      // thread, where the queue is used. It holds the session weakly: a page that has closed in
      // the meantime is not kept alive for its answer, which is then dropped.
      reply = [weak = weak_from_this(), &server = server_](std::string message) {
        server.post_to_network([weak, message = std::move(message)]() mutable {
          if (auto self = weak.lock())
            self->send(std::make_shared<const Outgoing>(Outgoing{std::move(message)}));
        });
      };
    }
    // Three refusals in a row give the page one notice. An accepted command clears dropping_, so a
    // later refusal is reported again.
    if (server_.runner_.submit(std::move(command), std::move(reply))) {
      dropping_ = false;
    } else if (!std::exchange(dropping_, true)) {  // one word per run of dropped commands
      send(std::make_shared<const Outgoing>(Outgoing{notice_message(
          "the board is busy: commands are dropped until it has applied the waiting ones")}));
    }
  }

  // Inputs this page holds are let go when it goes away, so no key stays stuck.
  void track_held(const Command& command) {
    // held_ follows the last thing the page said about an input. It is noted before submit(),
    // since the command is moved away there.
    if (const auto* change = std::get_if<InputCommand>(&command))
      held_[index_of(change->input)] = change->down;
  }

  void release_held() {
    // A bit's position is the input's number, so index_of() in track_held() and the cast here have
    // to agree.
    for (size_t i = 0; i < kInputCount; ++i)
      if (held_[i]) server_.runner_.submit(InputCommand{static_cast<Input>(i), false});
    held_.reset();
  }

  // The bytes added here are taken off again in on_written() or close_with(); send() compares the
  // sum with its limits. While a write is under way the message just waits in the queue.
  void enqueue(std::shared_ptr<const Outgoing> message) {
    queued_bytes_ += message->data.size();
    queue_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  // The message stays at the front of the queue until on_written(), because async_write() merely
  // refers to its bytes; popping it here could free them during the write.
  void write_next() {
    writing_ = true;
    const Outgoing& message = *queue_.front();
    ws_.text(message.kind == Outgoing::Kind::kText);
    ws_.async_write(
        asio::buffer(message.data),
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_written(ec); });
  }

  void on_written(beast::error_code ec) {
    queued_bytes_ -= queue_.front()->data.size();
    queue_.pop_front();
    writing_ = false;
    if (ec) return finish();
    if (closing_) return do_close();
    if (queue_.empty() && held_picture_) enqueue(std::move(held_picture_));
    if (!queue_.empty()) write_next();
  }

  // The first call decides code and reason; later calls do nothing, and send() takes no more
  // messages. A message being written stays in the queue, as its bytes are still in use, and
  // on_written() then goes on to do_close(). With no write under way the close starts at once.
  void close_with(websocket::close_code code, std::string reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    if (reason.size() > 120) reason.resize(120);  // a close frame's reason fits 123 bytes
    close_reason_ = websocket::close_reason(code, reason);
    // Nothing more goes out but the message being written and the close frame.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_bytes_ -= queue_.back()->data.size();
      queue_.pop_back();
    }
    held_picture_.reset();
    if (!writing_) do_close();
  }

  void do_close() {
    ws_.async_close(close_reason_,
                    [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  // A failed read, a failed write and the end of a close can each lead here, one after another, so
  // finished_ lets the clean-up run once. The object outlives leave(), which drops the server's
  // reference, because the calling handler still holds one.
  void finish() {
    if (finished_) return;
    finished_ = true;
    release_held();
    server_.leave(this);
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  PanelServer& server_;
  std::deque<std::shared_ptr<const Outgoing>> queue_;
  std::shared_ptr<const Outgoing> held_picture_;
  // The bytes of the messages in queue_, the one being written included; held_picture_ is not
  // counted.
  size_t queued_bytes_ = 0;
  // In turn: a write is in flight, a close has been asked for, the session has left the server.
  bool writing_ = false, closing_ = false, finished_ = false;
  websocket::close_reason close_reason_;
  std::bitset<kInputCount> held_;  // by Input
  // Kept for its destructor, which gives the connection's place back when the session goes.
  std::shared_ptr<ConnectionSlot> slot_;
  bool dropping_ = false;
};

// ---------------------------------------------------------------- HTTP session

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, PanelServer& server, std::shared_ptr<ConnectionSlot> slot)
      : stream_(std::move(socket)), server_(server), slot_(std::move(slot)) {}

  void start() { read(); }

 private:
  void read() {
    // A Beast parser takes a single message, so a kept-alive connection needs a new one for each
    // request. buffer_ is kept, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    // The parser checks a declared length against this limit with the header already;
    // on_header holds every request but an image upload to the small one.
    parser_->body_limit(kMaxImageBytes);
    stream_.expires_after(kHttpTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  // Only an image upload from the panel's own page may bring a large body; anything else
  // keeps the small limit, and a forbidden upload is refused before its body is read.
  void on_header(beast::error_code ec) {
    // on_read() also chooses the answers for errors in the header, so both stages report them
    // alike.
    if (ec) return on_read(ec);
    const auto& request = parser_->get();
    if (image_upload(request)) {
      const std::string host(view(request[http::field::host]));
      // image_response() does not repeat these two checks and relies on their having been made
      // here.
      if (!server_.origin_check_.host_allowed(host) ||
          !server_.origin_check_.origin_allowed(view(request[http::field::origin]), host))
        return refuse(http::status::forbidden, "forbidden");
    } else {
      const auto length = parser_->content_length();
      // A chunked body announces no length, so it is refused outright here. A request without a
      // body has no declared length either, but is not chunked and passes.
      if (parser_->chunked() || (length && *length > kMaxRequestBody))
        return refuse(http::status::payload_too_large, "request body too large");
      parser_->body_limit(kMaxRequestBody);
    }
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  // Decides the body limit in on_header() as well as the handler in on_read(), so both stages
  // agree on what counts as an upload.
  static bool image_upload(const http::request<http::string_body>& request) {
    return request.method() == http::verb::post && strip_query(view(request.target())) == "/image";
  }

  // A request the parser refused gets its answer: 413 for a body over the limit, declared or
  // sent in chunks, 400 for a malformed request (a bad Content-Length among them). A peer that
  // went away or fell silent gets none.
  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      if (image_upload(parser_->get()))
        return refuse(http::status::payload_too_large,
                      "an image may have at most " + std::to_string(kMaxImageBytes) + " bytes");
      return refuse(http::status::payload_too_large, "request body too large");
    }
    if (ec == http::error::header_limit)
      return refuse(http::status::request_header_fields_too_large, "request header too large");
    // The category of one HTTP error stands for the whole group; timeouts and socket errors belong
    // to other categories and get no answer. end_of_stream and partial_message are in the group
    // but mean that the peer closed the connection, so they are taken out.
    if (ec && ec.category() == http::make_error_code(http::error::bad_content_length).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(http::status::bad_request, "bad request: " + ec.message());
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    http::request<http::string_body> request = parser_->release();
    if (websocket::is_upgrade(request)) return upgrade(std::move(request));
    if (image_upload(request)) return respond(image_response(request));
    respond(file_response(request));
  }

  // Answers and closes the connection; what the peer still sends is read and dropped for a
  // moment, so that closing does not reset the connection before the answer is read.
  void refuse(http::status status, std::string why) {
    // The request may be no more than half parsed at this point, so the answer is built for a
    // plain HTTP/1.1 request (11 in Beast's notation).
    http::request<http::string_body> request{http::verb::get, "/", 11};
    auto refusal = text_response(request, status, std::move(why));
    // Makes need_eof() true in respond(), which then shuts the sending side and, with draining_
    // set, starts drain().
    refusal.keep_alive(false);
    draining_ = true;
    respond(std::move(refusal));
  }

  void upgrade(http::request<http::string_body> request) {
    const std::string host(view(request[http::field::host]));
    if (strip_query(view(request.target())) != "/ws")
      return respond(text_response(request, http::status::not_found, "not found"));
    // Browsers let a page open a WebSocket to another site, so it is up to the server to compare
    // Host and Origin before it hands over a connection that can drive the board.
    if (!server_.origin_check_.host_allowed(host))
      return respond(text_response(request, http::status::forbidden, "forbidden host"));
    if (!server_.origin_check_.origin_allowed(view(request[http::field::origin]), host))
      return respond(text_response(request, http::status::forbidden, "forbidden origin"));
    // The socket moves to the new session, so stream_ must not be used after this. No further read
    // is started here, and this session ends when its handler returns.
    std::make_shared<WsSession>(stream_.release_socket(), server_, slot_)
        ->start(std::move(request));
  }

  // An image from the page: checked as the run command checks one, booted when it is good;
  // the answer is one line. The image stays in memory only.
  http::response<http::string_body> image_response(const http::request<http::string_body>& req) {
    const std::string target(view(req.target()));
    const std::string name = upload_name(query_value(target, "name"));
    const std::string modified = query_value(target, "modified");
    // Only digits, and at most 15 of them, reach stoll(), so it can neither fail nor overflow. The
    // number is divided by 1000, so "5999" gives 5. Any other value leaves the build time empty
    // and does not fail the upload.
    const std::string built = !modified.empty() && modified.size() < 16 &&
                                      modified.find_first_not_of("0123456789") == std::string::npos
                                  ? time_text(std::stoll(modified) / 1000)
                                  : "";
    if (req.body().empty()) return text_response(req, http::status::bad_request, "no image sent");
    if (server_.debugger_connected())
      return text_response(req, http::status::conflict,
                           "a debugger is attached, with the running image's symbols: detach it "
                           "before loading another image");
    // Parsing and checking come before submit(), so an ElfError thrown by them leaves the running
    // image untouched and becomes a 422 with the error's own text.
    try {
      auto image = std::make_shared<const ElfImage>(
          ElfImage::parse(std::vector<uint8_t>(req.body().begin(), req.body().end()), name));
      check_image_fits(*image);
      if (!server_.runner_.submit(LoadImageCommand{std::move(image), name, built}))
        return text_response(req, http::status::service_unavailable,
                             "the board is busy: send the image again in a moment");
    } catch (const ElfError& e) {
      return text_response(req, http::status::unprocessable_entity, e.what());
    }
    return text_response(req, http::status::ok, "booted " + name);
  }

  // A file the board's thread made for the page (a sound, a scenario), from memory only.
  http::response<http::string_body> download_response(const http::request<http::string_body>& req,
                                                      const std::string& name) {
    // The name is a key into downloads_ and not a path on disk. Past this lookup it is known to be
    // one of the names given to on_download(), and it goes into the header below as such.
    const auto it = server_.downloads_.find(name);
    if (it == server_.downloads_.end())
      return text_response(req, http::status::not_found, "not found");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, it->second.content_type);
    res.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::get) res.body() = it->second.bytes;
    // A HEAD request gets the length that a GET would have but no body, so the length is set by
    // hand; prepare_payload() would derive 0 from the empty body.
    res.content_length(it->second.bytes.size());
    return res;
  }

  // Host, method and path are checked in this order before anything is looked up, and paths under
  // /downloads/ are taken before the embedded files are searched.
  http::response<http::string_body> file_response(const http::request<http::string_body>& req) {
    if (!server_.origin_check_.host_allowed(view(req[http::field::host])))
      return text_response(req, http::status::forbidden, "forbidden host");
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return text_response(req, http::status::method_not_allowed, "method not allowed");
    const std::string path = strip_query(view(req.target()));
    if (!safe_path(path)) return text_response(req, http::status::bad_request, "bad path");
    // rfind() with position 0 is a test for the prefix, whose length is 11: "/downloads/sound.wav"
    // looks up "sound.wav".
    if (path.rfind("/downloads/", 0) == 0) return download_response(req, path.substr(11));
    const EmbeddedFile* file = find_embedded_file(path);
    if (!file) return text_response(req, http::status::not_found, "not found");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(content_type(file->path)));
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    // Holds the page to its own origin. As no 'unsafe-inline' is given, browsers also block inline
    // scripts and styles, so the page's code has to live in files of its own.
    res.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
            "connect-src 'self'");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::get) res.body() = std::string(file->content);
    res.content_length(file->content.size());
    return res;
  }

  void respond(http::response<http::string_body> response) {
    // async_write() merely refers to the response, so the handler holds it in a shared_ptr until
    // the write is over.
    auto res = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec) return;
                        // The answer ends the connection. Only the sending side is shut, so the
                        // peer reads the whole answer and then the end of the stream. Without
                        // draining, the session ends with this handler.
                        if (res->need_eof()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          if (self->draining_) self->drain();
                          return;
                        }
                        // The next request is read once the answer has been written, so pipelined
                        // requests are answered in order.
                        self->read();
                      });
  }

  // Reads and drops what the peer sends after the last answer, until it closes or
  // kDrainTime has passed.
  void drain() {
    // The deadline is set on the first call alone. Renewed on each call, it would let a peer that
    // keeps sending hold the connection and its slot without end.
    if (!drain_started_) {
      drain_started_ = true;
      stream_.expires_after(kDrainTime);
    }
    stream_.async_read_some(asio::buffer(drained_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->drain();
                            });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool draining_ = false;  // the answer is a refusal: what follows it is drained
  bool drain_started_ = false;
  std::array<char, 16 * 1024> drained_;
  PanelServer& server_;
  std::shared_ptr<ConnectionSlot> slot_;
};

// ---------------------------------------------------------------- server

namespace {

// A literal address is used as it is, without a lookup. For a name the first result is taken; that
// lookup blocks, which holds up no connection because the constructor calls it before the loop
// runs.
tcp::endpoint resolve(asio::io_context& io, const std::string& host, uint16_t port) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) return {address, port};
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty())
    throw std::runtime_error("--host " + host + ": cannot resolve: " + ec.message());
  return *results.begin();
}

}  // namespace

// Opens the port here, so that a port that cannot be had is reported before run(). Connections are
// accepted and the runner is started in run() and not before.
PanelServer::PanelServer(PanelBoard& board, PanelServerOptions options)
    : board_(board),
      options_(std::move(options)),
      io_(std::make_unique<asio::io_context>(1)),
      net_(std::make_unique<Network>(*io_)),
      origin_check_(options_.host, options_.port),
      runner_(board, *this, options_.mode, RunnerTiming{}, options_.debugger),
      hello_(hello_message(board.image_name(), board.image_built(), board.microphone_kind())) {
  const tcp::endpoint endpoint = resolve(*io_, options_.host, options_.port);
  beast::error_code ec;
  tcp::acceptor& acceptor = net_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // A step runs only if the one before it succeeded, so ec keeps the first failure for the message
  // below. reuse_address lets a restarted server bind while old connections are still in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string problem = "cannot listen on " + options_.host + " port " +
                                std::to_string(options_.port) + ": " + ec.message();
    if (ec == asio::error::address_in_use) throw PortInUseError(problem);
    throw std::runtime_error(problem);
  }
  // With a requested port of 0 the system picks one, so the real number is read back.
  // origin_check_ was first built with the requested port and is replaced to match the real one.
  port_ = acceptor.local_endpoint().port();
  origin_check_ = HostOriginCheck(options_.host, port_);
}

// The runner has to stop before members are destroyed, as the board's thread posts to *io_ through
// the on_...() methods. After run() this is a second stop().
PanelServer::~PanelServer() { runner_.stop(); }

// A wildcard address can be listened on but is not one to open in a browser, so the loopback
// address of the same family takes its place. The brackets for IPv6 come last: "::" becomes "::1"
// and then "[::1]".
std::string PanelServer::url() const {
  std::string host = options_.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

// Blocks in io_->run(), which makes the calling thread the network thread until shutdown() stops
// the loop. The pending accept keeps the loop from running out of work.
void PanelServer::run() {
  runner_.start();
  if (options_.stop_after) {
    net_->stop_timer.expires_after(*options_.stop_after);
    net_->stop_timer.async_wait([this](beast::error_code ec) {
      if (!ec) shutdown();
    });
  }
  if (options_.stop_on_signals) {
    net_->signals.add(SIGINT);
    net_->signals.add(SIGTERM);
    net_->signals.async_wait([this](beast::error_code ec, int) {
      if (!ec) shutdown();
    });
  }
  if (!options_.watch.empty()) {
    // The stamp taken here stands for the running image, so that the first look does not take the
    // file for a change.
    watched_ = file_stamp(options_.watch);
    watch();
  }
  accept();
  io_->run();
  runner_.stop();
}

// Can be called from another thread: it only posts, and shutdown() then runs on the network thread
// like the rest.
void PanelServer::stop() {
  asio::post(*io_, [this] { shutdown(); });
}

// --- Watching the image on disk: a change that has settled (the same size and time at two
// looks in a row) is loaded and booted; one that cannot be booted is reported and the running
// image stays.

std::string PanelServer::file_stamp(const std::string& path) {
  // An error gives an empty stamp, which watch() passes over, so a file that is missing for a
  // moment during a rebuild is neither loaded nor reported.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return {};
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

void PanelServer::watch() {
  net_->watch_timer.expires_after(kWatchInterval);
  net_->watch_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;  // shut down
    const std::string stamp = file_stamp(options_.watch);
    // A look that finds a new stamp B stores it in settling_; if the next look, 300 ms later,
    // finds B again, the file is loaded. Had it found C instead, C would be stored and the wait
    // would start over, so a file still being written is left alone.
    if (!stamp.empty() && stamp != watched_) {
      // While a debugger is attached watched_ keeps its old value, so each look comes back to this
      // branch until it has detached. watch_deferred_ limits the message to one per wait.
      if (stamp == settling_ && debugger_connected()) {
        if (!std::exchange(watch_deferred_, true))
          std::cerr << "s3cev40: --watch: " << options_.watch
                    << " changed; it boots once the debugger has detached\n";
      } else if (stamp == settling_) {
        // Noted before the attempt, so an image that cannot be booted is reported once and not at
        // each look; the next try comes when the file changes again.
        watched_ = stamp;
        watch_deferred_ = false;
        reload_watched();
      } else {
        settling_ = stamp;
      }
    }
    watch();
  });
}

void PanelServer::reload_watched() {
  try {
    auto image = std::make_shared<const ElfImage>(ElfImage::load(options_.watch));
    check_image_fits(*image);
    const std::string name = std::filesystem::path(options_.watch).filename().string();
    const std::string built = modification_time(options_.watch);
    const bool queued = runner_.submit(LoadImageCommand{std::move(image), name, built},
                                       [path = options_.watch, built](const std::string&) {
                                         std::cerr << "s3cev40: --watch: booted " + path +
                                                          " (built " + built + ")\n";
                                       });
    if (queued)
      broadcast(std::make_shared<const Outgoing>(Outgoing{image_notice_message(
          name + " changed on disk: booted the new image (built " + built + ")")}));
  } catch (const ElfError& e) {
    std::cerr << "s3cev40: --watch: " << e.what() << "; the running image stays\n";
    broadcast(std::make_shared<const Outgoing>(Outgoing{image_error_message(e.what())}));
  }
}

void PanelServer::accept() {
  net_->acceptor.async_accept(
      asio::make_strand(*io_), [this](beast::error_code ec, tcp::socket socket) {
        if (!net_->acceptor.is_open()) return;  // closed by shutdown()
        if (ec) return accept_later();          // out of descriptors, say: try again in a moment
        if (*net_->connections >= kMaxConnections) {
          beast::error_code ignored;
          socket.close(ignored);  // full: this one is turned away, the others go on
        } else {
          auto slot = std::make_shared<ConnectionSlot>(net_->connections);
          std::make_shared<HttpSession>(std::move(socket), *this, std::move(slot))->start();
        }
        // Apart from a closed acceptor, each outcome leads to another accept(), here or through
        // accept_later(). A path without it would leave the server running but taking no
        // connections.
        accept();
      });
}

// An immediate retry could fail again for the same reason and keep the loop spinning. The acceptor
// may have been closed during the wait, hence the second look at is_open().
void PanelServer::accept_later() {
  net_->accept_timer.expires_after(kAcceptRetry);
  net_->accept_timer.async_wait([this](beast::error_code ec) {
    if (!ec && net_->acceptor.is_open()) accept();
  });
}

void PanelServer::shutdown() {
  beast::error_code ignored;
  net_->acceptor.close(ignored);
  net_->accept_timer.cancel();
  net_->signals.cancel(ignored);
  // Walks a copy of the set, because leave() erases from sessions_; the copy also holds a
  // reference to each session during the loop.
  for (const auto& session : std::set(sessions_)) session->shut_down();
  // Pages get a moment to see the close; HTTP sessions and the rest are then abandoned.
  net_->stop_timer.expires_after(kShutdownGrace);
  // Setting the new expiry has cancelled a pending stop_after wait, whose handler sees the error
  // and does not call shutdown() again. io_->stop() lets run() return even if connections are
  // still open.
  net_->stop_timer.async_wait([this](beast::error_code) { io_->stop(); });
}

// The way from the board's thread to the server's state. asio::post() may be called from any
// thread and does not run the work inside the call, so a caller already on the network thread is
// not re-entered.
void PanelServer::post_to_network(std::function<void()> work) { asio::post(*io_, std::move(work)); }

// Hands the same message to each session, and send() decides for its own page whether to queue,
// hold or drop it.
void PanelServer::broadcast(std::shared_ptr<const Outgoing> message) {
  for (const auto& session : std::set(sessions_)) session->send(message);
}

// Brings a new page up to date: the hello first, then the console so far, the last picture and the
// last state. This runs as one step on the network thread, so no broadcast can fall between
// joining and these messages, and console text is neither missed nor sent twice.
void PanelServer::join(const std::shared_ptr<WsSession>& session) {
  sessions_.insert(session);
  auto text = [](std::string s) {
    return std::make_shared<const Outgoing>(Outgoing{std::move(s)});
  };
  session->send(text(hello_));
  if (!console_history_.empty()) session->send(text(console_message(console_history_)));
  if (last_picture_) session->send(last_picture_);
  if (last_state_) session->send(last_state_);
}

// Compares raw pointers, as finish() passes this. The return right after erase() matters, since
// the iterator is no longer valid then.
void PanelServer::leave(WsSession* session) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
    if (it->get() == session) {
      sessions_.erase(it);
      return;
    }
}

// --- From the board's thread.

void PanelServer::on_booted() {
  // The history is cleared in the same step as the broadcast, so a page that joins afterwards does
  // not get the output of the previous boot.
  post_to_network([this] {
    console_history_.clear();
    broadcast(std::make_shared<const Outgoing>(Outgoing{booted_message()}));
  });
}

void PanelServer::on_console(std::string bytes) {
  post_to_network([this, bytes = std::move(bytes)] {
    console_history_ += bytes;
    // Drops the oldest bytes: 65000 kept and 1000 new make 66000, so the first 464 go. Open pages
    // get just the new bytes, as they have the earlier ones already.
    if (console_history_.size() > kConsoleHistoryBytes)
      console_history_.erase(0, console_history_.size() - kConsoleHistoryBytes);
    broadcast(std::make_shared<const Outgoing>(Outgoing{console_message(bytes)}));
  });
}

void PanelServer::on_picture(GreyImage picture) {
  // The picture is encoded on the calling thread, before the post, so the network thread handles
  // no more than a pointer. on_audio() and on_state() do the same.
  auto message = std::make_shared<const Outgoing>(
      Outgoing{picture_message(picture), Outgoing::Kind::kPicture});
  post_to_network([this, message] {
    // Kept so that join() can show a new page the screen at once, without waiting for the next
    // picture.
    last_picture_ = message;
    broadcast(message);
  });
}

void PanelServer::on_audio(std::vector<StereoFrame> frames, double frame_rate) {
  auto message = std::make_shared<const Outgoing>(
      Outgoing{audio_message(frames, frame_rate), Outgoing::Kind::kAudio});
  // Sound is not kept for later pages, unlike the picture and the state.
  post_to_network([this, message] { broadcast(message); });
}

void PanelServer::on_image(std::string name, std::string built) {
  post_to_network([this, name = std::move(name), built = std::move(built)] {
    // hello_ is replaced as well as sent, so that pages joining later are told the new image too.
    hello_ = hello_message(name, built, board_.microphone_kind());
    broadcast(std::make_shared<const Outgoing>(Outgoing{hello_}));
  });
}

void PanelServer::on_download(std::string name, std::string content_type, std::string bytes) {
  post_to_network([this, name = std::move(name), content_type = std::move(content_type),
                   bytes = std::move(bytes)]() mutable {
    // A second file of the same name replaces the first. The lambda is mutable so that the strings
    // can be moved into the map and not copied.
    downloads_[name] = Download{std::move(content_type), std::move(bytes)};
  });
}

void PanelServer::on_notice(std::string message) {
  auto outgoing = std::make_shared<const Outgoing>(Outgoing{notice_message(message)});
  post_to_network([this, outgoing] { broadcast(outgoing); });
}

void PanelServer::on_state(PanelState state) {
  auto message = std::make_shared<const Outgoing>(Outgoing{state_message(state)});
  post_to_network([this, message] {
    // join() sends this to a new page, which would otherwise show nothing until the next state
    // arrives.
    last_state_ = message;
    broadcast(message);
  });
}

}  // namespace s3cev40
