/*
 * Turns payloads into framed packets and takes the incoming byte stream apart again. Outgoing text
 * gets its checksum in frame_packet, with binary data escaped by the caller beforehand. Incoming
 * bytes pass one at a time through the state machine in PacketReader::feed, whose state lives in
 * the reader, so a packet may be split over several calls at any byte. The hex parsers answer
 * nullopt for malformed input instead of a partial value.
 */
#include "front/gdb/packet.h"

namespace s3cev40::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

bool reserved(char c) { return c == '#' || c == '$' || c == '}' || c == '*'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the high digit first, in lower case and with a leading zero: 0x0a becomes "0a".
void append_hex(std::string& out, uint8_t byte) {
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

// The sum wraps at 256 because it is a uint8_t: "OK" adds 0x4f and 0x4b to 0x9a and goes out as
// "$OK#9a".
std::string frame_packet(std::string_view payload) {
  uint8_t sum = 0;
  for (char c : payload) sum += static_cast<uint8_t>(c);
  std::string out;
  out.reserve(payload.size() + 4);
  out.append("$").append(payload).append("#");
  append_hex(out, sum);
  return out;
}

std::string escape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (reserved(c)) {
      out += '}';
      // The flipped bit turns '#' (0x23) into 0x03, so the receiver does not take data for the end
      // of the packet.
      c = static_cast<char>(c ^ 0x20);
    }
    out += c;
  }
  return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out += data[i];
      continue;
    }
    // Steps on to the escaped byte; a marker with no byte after it has nothing to decode.
    if (++i == data.size()) return std::nullopt;
    out += static_cast<char>(data[i] ^ 0x20);
  }
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) append_hex(out, b);
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(hex[2 * i]), low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

std::optional<uint32_t> parse_hex32(std::string_view hex) {
  // More than 8 digits would push the top ones out of the 32-bit value unnoticed.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : hex) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

// The low byte is written first: 0x00008000 becomes "00800000".
std::string register_hex(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) append_hex(out, static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

std::optional<uint32_t> parse_register_hex(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  uint32_t value = 0;
  // Starts from the last byte, the most significant one, undoing the order of register_hex().
  for (int i = 3; i >= 0; --i) value = value << 8 | (*bytes)[i];
  return value;
}

void PacketReader::start_packet() {
  state_ = State::kBody;
  payload_.clear();
  too_long_ = false;
  sum_ = 0;
}

void PacketReader::end_packet(std::vector<Event>& events) {
  state_ = State::kIdle;
  const int high = hex_digit(checksum_[0]), low = hex_digit(checksum_[1]);
  // The checksum is judged before the length, so a damaged long packet counts as damaged. A
  // non-hex digit gives -1 and has to be caught before the shift.
  if (high < 0 || low < 0 || (high << 4 | low) != sum_)
    events.push_back({Event::kBadChecksum, {}});
  else if (too_long_)
    events.push_back({Event::kTooLong, {}});
  else
    events.push_back({Event::kPacket, std::move(payload_)});
  payload_.clear();
}

void PacketReader::feed(std::string_view bytes, std::vector<Event>& events) {
  for (char c : bytes) {
    switch (state_) {
      case State::kIdle:
        if (c == '$')
          start_packet();
        else if (c == '\x03')
          events.push_back({Event::kInterrupt, {}});
        else if (c == '+')
          events.push_back({Event::kAck, {}});
        else if (c == '-')
          events.push_back({Event::kNak, {}});
        break;  // anything else between packets is line noise
      case State::kBody:
        if (c == '#') {
          state_ = State::kChecksumHigh;
        } else if (c == '$') {
          start_packet();
        } else {
          // Bytes beyond the limit still count in the sum, though they are not stored; otherwise
          // an overlong packet would be reported as having a bad checksum.
          sum_ += static_cast<uint8_t>(c);
          if (payload_.size() < max_payload_)
            payload_ += c;
          else
            too_long_ = true;
        }
        break;
      case State::kChecksumHigh:
        if (c == '$') {
          start_packet();
          break;
        }
        checksum_[0] = c;
        state_ = State::kChecksumLow;
        break;
      case State::kChecksumLow:
        if (c == '$') {
          start_packet();
          break;
        }
        checksum_[1] = c;
        end_packet(events);
        break;
    }
  }
}

}  // namespace s3cev40::gdb
