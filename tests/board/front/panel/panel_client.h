#pragma once
// A page's WebSocket to the panel's server, for tests: opened with the Origin and Host a test
// chooses, and its text messages read as JSON.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace s3cev40::testing {

struct PanelClient {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  bool open = false;

  // Sends one text message.
  void send(const nlohmann::json& message) {
    ws.text(true);
    ws.write(boost::asio::buffer(message.dump()));
  }

  // The next text message, parsed; binary messages are skipped. Empty on close.
  std::optional<nlohmann::json> next_json() {
    for (;;) {
      boost::beast::flat_buffer buffer;
      boost::beast::error_code ec;
      ws.read(buffer, ec);
      if (ec) return std::nullopt;
      if (ws.got_text())
        return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
    }
  }
};

// A WebSocket to the server on 127.0.0.1:`port`, with `origin` (none when empty) and `host`
// (127.0.0.1:PORT when empty); `open` says whether the server took it.
inline std::unique_ptr<PanelClient> connect_panel(uint16_t port, const std::string& origin,
                                                  std::string host = {}) {
  namespace websocket = boost::beast::websocket;
  auto client = std::make_unique<PanelClient>();
  client->ws.next_layer().connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  client->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
  }));
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  boost::beast::error_code ec;
  client->ws.handshake(host, "/ws", ec);
  client->open = !ec;
  return client;
}

}  // namespace s3cev40::testing
