// The framing of the debugger's byte stream: what each stream is split into, fed whole and
// byte by byte, with packets cut off in their body or their checksum by the next `$`.
#include "front/gdb/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace s3cev40::gdb {
namespace {

using Event = PacketReader::Event;

std::string describe(const std::vector<Event>& events) {
  static const char* const kNames[] = {"packet",    "bad-checksum", "too-long",
                                       "interrupt", "ack",          "nak"};
  std::string out;
  for (const Event& e : events) {
    out += kNames[e.kind];
    if (e.kind == Event::kPacket) out += "(" + e.payload + ")";
    out += " ";
  }
  return out;
}

// The test reader's limit: a payload of 8 bytes is the longest taken.
constexpr size_t kLimit = 8;

TEST(PacketReader, SplitsTheStreamIntoPacketsAndSingleBytes) {
  const std::string qc = frame_packet("qC"), g = frame_packet("g");
  const struct {
    const char* what;
    std::string bytes;
    const char* events;
  } cases[] = {
      {"a packet", qc, "packet(qC) "},
      {"a bad checksum", "$qC#00", "bad-checksum "},
      {"a checksum that is no hex", "$qC#zz", "bad-checksum "},
      {"acknowledgements and the interrupt", "+-\x03", "ack nak interrupt "},
      {"noise between packets", "xyz#" + qc + "\r\n", "packet(qC) "},
      {"cut off in its body", "$m0c000000,4" + qc, "packet(qC) "},
      {"cut off at its '#'", "$qC#" + qc, "packet(qC) "},
      {"cut off inside its checksum", "$qC#b" + qc, "packet(qC) "},
      {"cut off twice", "$m$qC#b" + g, "packet(g) "},
      {"0x03 and '+' inside a body are data", frame_packet("X0,2:\x03+"), "packet(X0,2:\x03+) "},
      {"the longest payload", frame_packet("12345678"), "packet(12345678) "},
      {"one byte beyond it, read to its end", frame_packet("123456789") + g, "too-long packet(g) "},
      {"too long and cut off", "$123456789" + g, "packet(g) "},
      {"an empty packet", "$#00", "packet() "},
  };
  for (const auto& c : cases) {
    PacketReader whole(kLimit);
    std::vector<Event> events;
    whole.feed(c.bytes, events);
    EXPECT_EQ(describe(events), c.events) << c.what;

    PacketReader bytewise(kLimit);
    events.clear();
    for (char b : c.bytes) bytewise.feed(std::string_view(&b, 1), events);
    EXPECT_EQ(describe(events), c.events) << c.what << ", byte by byte";
  }
}

}  // namespace
}  // namespace s3cev40::gdb
