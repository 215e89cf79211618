#pragma once
// A small remote-protocol client for tests: sends packets (or raw bytes) to a stub over TCP
// and reads its acknowledgements and replies, checking every reply's checksum.
#include <poll.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "front/gdb/packet.h"

namespace s3cev40::gdb::testing {

class GdbClient {
 public:
  explicit GdbClient(uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  void send_raw(std::string_view bytes) {
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()));
  }
  void send(std::string_view payload) { send_raw(frame_packet(payload)); }

  // The next byte outside a packet: '+', '-', or '$' when a packet starts.
  char next_byte() {
    if (next_ == buffered_) {
      wait_readable();
      buffered_ = socket_.read_some(boost::asio::buffer(buffer_));
      next_ = 0;
    }
    return buffer_[next_++];
  }

  // Every byte up to the reply `payload` (sent framed), which is read too but not returned.
  std::string bytes_until(std::string_view payload) {
    const std::string end = frame_packet(payload);
    std::string bytes;
    while (!bytes.ends_with(end)) bytes += next_byte();
    return bytes.substr(0, bytes.size() - end.size());
  }

  // The next packet's payload, skipping acknowledgements; throws on a bad checksum.
  std::string packet() {
    char c;
    while ((c = next_byte()) != '$') {
      if (c != '+') throw std::runtime_error(std::string("unexpected byte ") + c);
    }
    return rest_of_packet();
  }

  // The payload of a packet whose `$` has been read.
  std::string rest_of_packet() {
    char c;
    std::string payload;
    while ((c = next_byte()) != '#') payload += c;
    std::string sum{next_byte(), next_byte()};
    if (frame_packet(payload) != "$" + payload + "#" + sum)
      throw std::runtime_error("bad checksum on " + payload);
    return payload;
  }

  // A packet sent, its reply read.
  std::string ask(std::string_view payload) {
    send(payload);
    return packet();
  }

  // Turns acknowledgements off, as GDB does at once.
  void no_ack() {
    if (ask("QStartNoAckMode") != "OK") throw std::runtime_error("QStartNoAckMode refused");
  }

  // True once the stub has closed the connection.
  bool closed() {
    if (next_ < buffered_) return false;
    wait_readable();
    char c;
    boost::system::error_code ec;
    boost::asio::read(socket_, boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // A stub that never answers fails the test instead of hanging it.
  void wait_readable() {
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    if (::poll(&readable, 1, 20'000) != 1) throw std::runtime_error("no answer in 20 s");
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::array<char, 65536> buffer_;
  size_t next_ = 0, buffered_ = 0;
};

}  // namespace s3cev40::gdb::testing
