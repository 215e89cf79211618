// The panel's server over real loopback connections: the page's files and nothing else, the
// Origin check of the WebSocket, and malformed messages closing only their own connection.
#include "front/panel/panel_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "panel_client.h"
#include "front/panel/image_info.h"

namespace s3cev40 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// A program that counts down forever, so the board keeps running.
ElfImage spinning_program() {
  constexpr uint32_t kCode = 0x0c100000;
  return ElfImage::from_code(kCode, {0xe2500001 /* subs r0, r0, #1 */, 0xeafffffd /* b . - 4 */},
                             {{"main", kCode, 8, true}});
}

PanelServerOptions fast_on_any_port() {
  PanelServerOptions options;
  options.port = 0;
  options.mode = RunMode::kFast;
  return options;
}

class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest()
      : board_(spinning_program(), "silence"),
        server_(board_, fast_on_any_port()),
        thread_([this] { server_.run(); }) {}

  ~WebServerTest() override {
    server_.stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string origin() const { return "http://" + host(); }

  http::response<http::string_body> get(const std::string& target,
                                        http::verb method = http::verb::get,
                                        std::string host_header = {}) {
    return exchange(http::request<http::string_body>{method, target, 11}, host_header);
  }

  http::response<http::string_body> exchange(http::request<http::string_body> req,
                                             const std::string& host_header) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.port()));
    req.set(http::field::host, host_header.empty() ? host() : host_header);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }

  // The server's answer to a WebSocket handshake from `origin_header`.
  http::status upgrade_status(const std::string& origin_header, std::string host_header = {}) {
    http::request<http::string_body> req{http::verb::get, "/ws", 11};
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    if (!origin_header.empty()) req.set(http::field::origin, origin_header);
    return exchange(req, host_header).result();
  }

  using Client = testing::PanelClient;

  std::unique_ptr<Client> connect(const std::string& origin_header, std::string host_header = {}) {
    return testing::connect_panel(server_.port(), origin_header, std::move(host_header));
  }

  static std::optional<json> next_json(Client& c) { return c.next_json(); }

  // The first state message that shows a virtual time later than `after`.
  static double time_after(Client& c, double after) {
    for (;;) {
      const auto m = next_json(c);
      if (!m) return -1;
      if ((*m)["type"] == "state" && (*m)["time"].get<double>() > after)
        return (*m)["time"].get<double>();
    }
  }

  // Sends `message` and reads until the server closes; the close code and reason.
  static websocket::close_reason closed_after(Client& c, const std::string& message,
                                              bool binary = false) {
    c.ws.binary(binary);
    c.ws.write(asio::buffer(message));
    while (next_json(c)) {
    }
    return c.ws.reason();
  }

  PanelBoard board_;
  PanelServer server_;
  std::thread thread_;
};

TEST_F(WebServerTest, ServesThePanelsFilesAndRefusesEveryOtherPath) {
  const auto page = get("/");
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page.body().find("<canvas id=\"lcd\""), std::string::npos);
  EXPECT_EQ(get("/panel.js?v=1")[http::field::content_type], "text/javascript; charset=utf-8");

  struct Case {
    std::string target;
    http::status status;
  };
  for (const Case& c : std::vector<Case>{{"/../../../../etc/passwd", http::status::bad_request},
                                         {"/%2e%2e/%2e%2e/etc/passwd", http::status::not_found},
                                         {"/static/../index.html", http::status::bad_request},
                                         {"/..%5c..%5cetc%5cpasswd", http::status::bad_request},
                                         {"/etc/passwd", http::status::not_found},
                                         {"etc/passwd", http::status::bad_request},
                                         {"/board_runner.cpp", http::status::not_found}}) {
    const auto res = get(c.target);
    EXPECT_EQ(res.result(), c.status) << c.target;
    EXPECT_EQ(res.body().find("root:"), std::string::npos) << c.target;
  }
  EXPECT_EQ(get("/", http::verb::post).result(), http::status::method_not_allowed);
  EXPECT_EQ(get("/", http::verb::get, "rebound.example:" + std::to_string(server_.port())).result(),
            http::status::forbidden);
}

TEST_F(WebServerTest, AcceptsAWebSocketOnlyFromThePanelsOwnOrigin) {
  auto own = connect(origin());
  ASSERT_TRUE(own->open);
  const auto hello = next_json(*own);
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["type"], "hello");
  EXPECT_EQ((*hello)["mic"], "silence");

  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string origin, host;
  };
  for (const Case& c :
       std::vector<Case>{{"http://evil.example", ""},
                         {"", ""},
                         {"null", ""},
                         {"http://127.0.0.1:1", ""},
                         {"https://127.0.0.1:" + port, ""},
                         {"http://localhost:" + port, ""},  // not the Host
                         {"http://rebound.example:" + port, "rebound.example:" + port}}) {
    EXPECT_FALSE(connect(c.origin, c.host)->open) << "Origin " << c.origin;
    EXPECT_EQ(upgrade_status(c.origin, c.host), http::status::forbidden) << "Origin " << c.origin;
  }
  EXPECT_TRUE(connect("http://localhost:" + port, "localhost:" + port)->open);
  EXPECT_EQ(upgrade_status(origin()), http::status::switching_protocols);
}

TEST_F(WebServerTest, AMalformedMessageClosesOnlyItsOwnConnection) {
  auto witness = connect(origin());
  ASSERT_TRUE(witness->open);
  struct Case {
    std::string message;
    bool binary;
    websocket::close_code code;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"{\"type\":", false, websocket::close_code::policy_error, "not a JSON text"},
      {"[1,2]", false, websocket::close_code::policy_error, "not a JSON object"},
      {R"({"type":"key","key":16,"down":true})", false, websocket::close_code::policy_error,
       "\"key\" is out of range 0..15"},
      {R"({"type":"warp"})", false, websocket::close_code::policy_error,
       "unknown message type \"warp\""},
      {std::string("\x09\0\0\0\0\0\0\0", 8), true, websocket::close_code::bad_payload,
       "binary message of unknown kind 9"},
      {std::string(kMaxMessageBytes + 1, ' '), false, websocket::close_code::too_big,
       "message of 65537 bytes, more than 65536"},
  };
  for (const Case& c : cases) {
    auto client = connect(origin());
    ASSERT_TRUE(client->open);
    const websocket::close_reason reason = closed_after(*client, c.message, c.binary);
    EXPECT_EQ(reason.code, c.code) << c.reason;
    EXPECT_EQ(std::string(reason.reason.c_str()), c.reason);
  }
  // The other page is still served and the board still runs.
  const double now = time_after(*witness, 0);
  ASSERT_GT(now, 0);
  EXPECT_GT(time_after(*witness, now), now);
}

TEST_F(WebServerTest, TakesAnImageOnlyFromThePanelsPageAndRefusesWhatCannotBoot) {
  auto upload = [&](std::string body, const std::string& origin_header) {
    http::request<http::string_body> req{http::verb::post, "/image?name=..%2Fsecret%2Fx.bin", 11};
    if (!origin_header.empty()) req.set(http::field::origin, origin_header);
    req.set(http::field::content_type, "application/octet-stream");
    req.body() = std::move(body);
    req.prepare_payload();
    return exchange(req, {});
  };
  const std::string elf_magic =
      "\x7f"
      "ELF";
  EXPECT_EQ(upload(elf_magic, "http://evil.example").result(), http::status::forbidden);
  EXPECT_EQ(upload(elf_magic, "").result(), http::status::forbidden);
  const auto refused = upload("not an image", origin());
  EXPECT_EQ(refused.result(), http::status::unprocessable_entity);
  // One line naming the file by its plain name, and why.
  EXPECT_EQ(refused.body().rfind("x.bin: not a valid ARM ELF image: ", 0), 0u) << refused.body();
  EXPECT_EQ(refused.body().find('\n'), refused.body().size() - 1);

  // Every other request keeps its small body limit.
  http::request<http::string_body> large{http::verb::post, "/", 11};
  large.body() = std::string(64 * 1024, 'x');
  large.prepare_payload();
  EXPECT_EQ(exchange(large, {}).result(), http::status::payload_too_large);
}

TEST_F(WebServerTest, AnswersAReadBackOnTheConnectionThatAsked) {
  auto client = connect(origin());
  ASSERT_TRUE(client->open);
  client->ws.text(true);
  client->ws.write(asio::buffer(std::string(R"({"type":"find_text","id":7,"text":"Grabar"})")));
  for (auto m = next_json(*client); m; m = next_json(*client)) {
    if ((*m)["type"] == "state" || (*m)["type"] == "hello" || (*m)["type"] == "booted") continue;
    EXPECT_EQ((*m)["type"], "error");  // this program has no font table to read text with
    EXPECT_EQ((*m)["id"], 7);
    return;
  }
  FAIL() << "the connection closed without an answer";
}

// Open descriptors of this process.
size_t open_descriptors() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

std::unique_ptr<tcp::socket> raw_connection(asio::io_context& io, uint16_t port) {
  auto socket = std::make_unique<tcp::socket>(io);
  socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

// Whether the server answers on `socket` (or closes it) within a generous while: a failed
// test rather than a hang when it never does.
bool answers(tcp::socket& socket) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 10'000) == 1;
}

// Whether the server closes `socket` at once (reading gives the end of the stream).
bool closed_by_server(tcp::socket& socket) {
  if (!answers(socket)) return false;
  char byte;
  beast::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

// Lowers this process's descriptor limit to `room` more than it has open, until destroyed.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(size_t room) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = open_descriptors() + room;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(WebServerTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
#ifdef S3CEV40_SANITIZE
  // UBSan's vptr check probes an object's vtable by writing it into a pipe it opens then: in a
  // process with no descriptor left it fails, and every check that misses its cache reports a
  // sound object as having an invalid vptr and aborts. Its suppression file is read at the first
  // report, so nothing can suppress them either. The normal build runs this test.
  GTEST_SKIP() << "a process out of descriptors defeats UBSan's vptr check";
#endif
  // The server and its board's thread are up before the descriptors run out.
  ASSERT_EQ(get("/").result(), http::status::ok);
  asio::io_context io;
  auto starved = std::make_unique<tcp::socket>(io);  // its reactor made while there is room
  {
    const DescriptorLimit limit(8);
    // Every descriptor taken but one, which the connection takes: the server's accept fails.
    std::vector<int> taken;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    beast::error_code ec;
    starved->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.port()), ec);
    EXPECT_FALSE(ec) << ec.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server meets EMFILE
    for (int fd : taken) ::close(fd);
  }
  starved.reset();
  auto later = raw_connection(io, server_.port());
  http::request<http::string_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, host());
  http::write(*later, req);
  ASSERT_TRUE(answers(*later)) << "the server no longer accepts";
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(*later, buffer, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result(), http::status::ok);
}

// The server's answer to `head` followed by `body` sent raw, both written whole before the
// answer is read; 0 when the connection closed without one.
unsigned raw_answer(uint16_t port, const std::string& head, const std::string& body = {}) {
  asio::io_context io;
  auto socket = raw_connection(io, port);
  beast::error_code ec;
  asio::write(*socket, asio::buffer(head), ec);
  if (!ec) asio::write(*socket, asio::buffer(body), ec);
  if (!answers(*socket)) return 0;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(*socket, buffer, res, ec);
  return ec ? 0 : res.result_int();
}

TEST_F(WebServerTest, AnswersABadOrOversizedUploadInsteadOfDroppingIt) {
  const std::string upload =
      "POST /image?name=x.elf HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() + "\r\n";
  for (const char* length : {"-1", "18446744073709551616", "10, 20", "ten"}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(raw_answer(server_.port(), upload + "Content-Length: " + length + "\r\n\r\n"), 400u);
  }
  // Chunks of 1 MiB, one more than the limit allows.
  std::string chunks;
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
  for (size_t sent = 0; sent <= kMaxImageBytes; sent += 1 << 20) chunks += chunk;
  chunks += "0\r\n\r\n";
  EXPECT_EQ(raw_answer(server_.port(), upload + "Transfer-Encoding: chunked\r\n\r\n", chunks),
            413u);
  // Declared over the limit, with the body sent all the same.
  EXPECT_EQ(
      raw_answer(server_.port(),
                 upload + "Content-Length: " + std::to_string(kMaxImageBytes + 1) + "\r\n\r\n",
                 std::string(kMaxImageBytes + 1, 'x')),
      413u);
}

TEST_F(WebServerTest, TurnsAwayConnectionsBeyondItsCapAndTakesThemAgainOnceOthersClose) {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (size_t i = 0; i < kMaxConnections; ++i) held.push_back(raw_connection(io, server_.port()));
  auto beyond = raw_connection(io, server_.port());
  EXPECT_TRUE(closed_by_server(*beyond));
  held.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server sees them close
  EXPECT_EQ(get("/").result(), http::status::ok);
}

}  // namespace
}  // namespace s3cev40
