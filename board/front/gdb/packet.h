#pragma once
// The remote protocol's framing: `$payload#cs` packets with a modulo-256 checksum in two hex
// digits, `+`/`-` acknowledgements, the interrupt byte 0x03 between packets, and the `}`
// escape of binary data (`X` packets, `qXfer` replies); plus the hex helpers the commands use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace s3cev40::gdb {

// `$payload#cs`. The payload is sent as it is: binary data in it must be escaped already.
std::string frame_packet(std::string_view payload);

// Binary data as a packet may carry it: `#`, `$`, `}` and `*` become `}` and the byte ^ 0x20.
std::string escape_binary(std::string_view data);
// The reverse; nullopt for a `}` at the very end.
std::optional<std::string> unescape_binary(std::string_view data);

std::string to_hex(std::span<const uint8_t> bytes);
std::string to_hex(std::string_view text);
// Pairs of hex digits; nullopt for an odd length or a character that is no hex digit.
std::optional<std::vector<uint8_t>> from_hex(std::string_view hex);
// A number written in 1 to 8 hex digits (addresses, lengths, register numbers).
std::optional<uint32_t> parse_hex32(std::string_view hex);
// A register's value as it goes on the wire: 8 hex digits, least significant byte first.
std::string register_hex(uint32_t value);
std::optional<uint32_t> parse_register_hex(std::string_view hex);

// Splits the debugger's byte stream into what it holds. A `$` always starts a packet: one cut
// off by it (in its body or its checksum) is dropped without an event, so that the debugger's
// next packet is the only one answered. A packet longer than the limit is still read to its
// end (so the stream stays in step) and reported as too long.
class PacketReader {
 public:
  struct Event {
    enum Kind {
      kPacket,       // a whole packet with a good checksum: payload
      kBadChecksum,  // a whole packet whose checksum does not match (or is not hex)
      kTooLong,      // a whole packet, good checksum, longer than the limit
      kInterrupt,    // 0x03 between packets
      kAck,
      kNak,
    } kind;
    std::string payload;
  };

  explicit PacketReader(size_t max_payload) : max_payload_(max_payload) {}
  // Reads the bytes, adding an event for every packet or byte they complete.
  void feed(std::string_view bytes, std::vector<Event>& events);

 private:
  enum class State { kIdle, kBody, kChecksumHigh, kChecksumLow };
  void start_packet();
  void end_packet(std::vector<Event>& events);

  size_t max_payload_;
  State state_ = State::kIdle;
  std::string payload_;
  bool too_long_ = false;
  uint8_t sum_ = 0;
  char checksum_[2] = {};
};

}  // namespace s3cev40::gdb
