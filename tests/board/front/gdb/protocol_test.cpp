// The stub over real loopback connections against a fake target: the handshake GDB makes,
// every command family, and the error paths (bad checksums, cut-off and oversized packets,
// malformed arguments, memory nothing answers at, debuggers that vanish mid-packet).
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <thread>

#include "fake_target.h"
#include "front/gdb/registers.h"
#include "front/gdb/server.h"
#include "front/gdb/session.h"
#include "gdb_client.h"

namespace s3cev40::gdb {
namespace {

using testing::FakeTarget;
using testing::GdbClient;

constexpr uint32_t kRam = FakeTarget::kBase;

// Numbers inside GDB packets are bare hex, without prefix or padding, so 256 becomes "100". Nine
// characters hold the eight digits of the largest uint32_t and the terminator.
std::string hex_number(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Gives each test its own fake target and a stub listening on a loopback port. Tests speak to the
// stub through clients and look into target_ directly to check what really happened there.
class ProtocolTest : public ::testing::Test {
 protected:
  // The server runs before the test body starts, so connect() can ask for its port at once.
  ProtocolTest() : server_(target_, ServerOptions{}) { server_.start(); }

  std::unique_ptr<GdbClient> connect() { return std::make_unique<GdbClient>(server_.port()); }

  // A client that has made GDB's opening moves.
  std::unique_ptr<GdbClient> attach() {
    // Naming swbreak and hwbreak here is what lets later stop replies carry those reasons.
    // Acknowledgements are then switched off, so tests that begin with attach() compare bare
    // packets without a '+' before each.
    auto client = connect();
    EXPECT_NE(client->ask("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+"), "");
    client->no_ack();
    return client;
  }

  // Declared before server_, which is built on it: members are destroyed in reverse order, so the
  // server goes first and does not outlive its target.
  FakeTarget target_;
  Server server_;
};

TEST_F(ProtocolTest, AnnouncesWhatGdbNeedsAndServesTheTargetDescription) {
  auto gdb = connect();
  const std::string features = gdb->ask("qSupported:swbreak+;hwbreak+");
  // Each feature is looked for separately, so their order in the reply does not matter. PacketSize
  // is hex: 0x20000 characters, which is 64 KiB of memory at two digits a byte.
  for (const char* feature : {"PacketSize=20000", "qXfer:features:read+", "QStartNoAckMode+",
                              "swbreak+", "hwbreak+", "vContSupported+"})
    EXPECT_NE(features.find(feature), std::string::npos) << feature << " in " << features;
  gdb->no_ack();

  std::string xml;  // read in small pieces, as GDB may
  // The offset of each request is the number of bytes decoded so far, and both offset and length
  // are hex, so ",100" asks for up to 256 bytes. A reply starting with 'm' means more follows, one
  // with 'l' ends the document.
  for (;;) {
    const std::string piece =
        gdb->ask("qXfer:features:read:target.xml:" + hex_number(xml.size()) + ",100");
    ASSERT_TRUE(piece[0] == 'm' || piece[0] == 'l') << piece;
    // The piece is unescaped before it is appended, because offsets count the bytes of the
    // document and not the characters on the wire.
    xml += *unescape_binary(piece.substr(1));
    if (piece[0] == 'l') break;
  }
  EXPECT_EQ(xml, target_description());
  EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
  EXPECT_NE(xml.find("<reg name=\"cpsr\""), std::string::npos);
  EXPECT_NE(xml.find("<reg name=\"sp_irq\""), std::string::npos);
  EXPECT_EQ(gdb->ask("qXfer:features:read:other.xml:0,100"), "E00");

  EXPECT_EQ(gdb->ask("qAttached"), "1");
  EXPECT_EQ(gdb->ask("qC"), "QC1");
  EXPECT_EQ(gdb->ask("qfThreadInfo"), "m1");
  EXPECT_EQ(gdb->ask("qsThreadInfo"), "l");
  EXPECT_EQ(gdb->ask("Hg0"), "OK");
  EXPECT_EQ(gdb->ask("vCont?"), "vCont;c;C;s;S;t");
  EXPECT_EQ(gdb->ask("?").substr(0, 3), "T05");
}

TEST_F(ProtocolTest, AcknowledgesAndRefusesBadChecksumsUntilAcksAreOff) {
  auto gdb = connect();
  // With acknowledgements on, a refused packet gets a lone '-' and no reply; the next byte read
  // after it must belong to the following request.
  gdb->send_raw("$qC#00");  // wrong checksum: refused, not executed
  EXPECT_EQ(gdb->next_byte(), '-');
  gdb->send("qC");
  EXPECT_EQ(gdb->next_byte(), '+');
  EXPECT_EQ(gdb->packet(), "QC1");
  gdb->send_raw("$qC#zz");  // checksum not even hex
  EXPECT_EQ(gdb->next_byte(), '-');

  // The refused packet just before has not replaced the reply kept for resending, so the answer to
  // the earlier qC comes back.
  gdb->send_raw("-");  // GDB's NAK: the last reply again
  EXPECT_EQ(gdb->packet(), "QC1");

  gdb->send_raw("+");
  gdb->no_ack();
  // Without acknowledgements there is no '-' to send, so the refusal has to be a reply of its own,
  // and the connection stays usable after it.
  gdb->send_raw("$qC#00");
  EXPECT_EQ(gdb->packet(), "E05");
  EXPECT_EQ(gdb->ask("qC"), "QC1");
}

// Each stream on a connection of its own, then `qfThreadInfo`: everything the stub sent before
// that one's answer is compared, so that a reply too many shows.
TEST_F(ProtocolTest, EveryWholePacketGetsOneAcknowledgementAndOneAnswer) {
  const std::string qc = frame_packet("qC"), answer = frame_packet("QC1");
  // A '$' in the middle of a packet starts a new one. The piece cut off before it is dropped
  // without a '-' or a reply, so these streams yield just what the whole packet in them earns.
  const struct {
    const char* what;
    bool ack;
    std::string bytes;
    std::string sent;
  } cases[] = {
      {"a packet", true, qc, "+" + answer},
      {"a bad checksum", true, "$qC#00", "-"},
      {"a bad checksum and the packet again", true, "$qC#00" + qc, "-+" + answer},
      {"cut off in its body", true, "$m0c000000,4" + qc, "+" + answer},
      {"cut off inside its checksum", true, "$qC#b" + qc, "+" + answer},
      {"no acks: a packet", false, qc, answer},
      {"no acks: a bad checksum", false, "$qC#00", frame_packet("E05")},
      {"no acks: cut off in its body", false, "$m0c000000,4" + qc, answer},
      {"no acks: cut off inside its checksum", false, "$qC#b" + qc, answer},
      {"no acks: cut off at its '#'", false, "$qC#" + qc, answer},
  };
  for (const auto& c : cases) {
    auto gdb = connect();
    if (!c.ack) gdb->no_ack();
    gdb->send_raw(c.bytes + frame_packet("qfThreadInfo"));
    // The closing qfThreadInfo is acknowledged too while acks are on, hence the extra '+' before
    // its "m1".
    EXPECT_EQ(gdb->bytes_until("m1"), c.sent + (c.ack ? "+" : "")) << c.what;
    gdb->close();
  }
}

TEST_F(ProtocolTest, UnknownPacketsGetTheEmptyReply) {
  auto gdb = attach();
  // An empty reply is how the protocol says "not supported". Z9 belongs here because its type is
  // unknown, while a known type with bad arguments gets an error in the next test.
  for (const char* packet : {"qNoSuchQuery", "vMustReplyEmpty", "!", "R00", "Z9,0,4", "x"})
    EXPECT_EQ(gdb->ask(packet), "") << packet;
}

TEST_F(ProtocolTest, MalformedPacketsGetAnErrorAndChangeNothing) {
  auto gdb = attach();
  const std::string before = gdb->ask("g");
  // The cases cover bad digits, missing parts, numbers over 32 bits, a range running past the top
  // of the address space (ffffffff plus 2), a read one byte over 64 KiB, data shorter than its
  // stated length, an escape with nothing after it, and a breakpoint at an odd address.
  struct Case {
    const char* packet;
    const char* reply;
  } cases[] = {
      {"m0c00000g,4", "E16"},
      {"m0c000000", "E16"},
      {"m0c000000,", "E16"},
      {"m123456789,4", "E16"},
      {"mffffffff,2", "E16"},
      {"m0c000000,10001", "E16"},
      {"M0c000000,2:12", "E16"},
      {"M0c000000,1:1x", "E16"},
      {"X0c000000,2:a", "E16"},
      {"X0c000000,1:}", "E16"},
      {"G0011", "E16"},
      {"p2c", "E16"},
      {"pzz", "E16"},
      {"P0=123", "E16"},
      {"P0", "E16"},
      {"Z0,0c000000", "E16"},
      {"z0,0c000000,4", "E16"},
      {"Z0,0c000001,4", "E16"},
      {"cxyz", "E16"},
      {"C;0c000000", "E16"},
      {"vCont;q", "E16"},
      {"vCont;", "E16"},
      {"qRcmd,7", "E16"},
      {"qXfer:features:read:target.xml:zz,10", "E16"},
      {"Hg2", "E16"},
  };
  // All go over one connection, so each answer also shows that the refusal before it left the stub
  // in step with the stream.
  for (const Case& c : cases) EXPECT_EQ(gdb->ask(c.packet), c.reply) << c.packet;
  EXPECT_EQ(gdb->ask("g"), before);
  EXPECT_EQ(target_.breakpoints(), 0u);
  EXPECT_FALSE(target_.running());
}

TEST_F(ProtocolTest, PacketsBeyondThePacketSizeAreReadToTheirEndAndRefused) {
  auto gdb = attach();
  // The twelve characters of the header come on top of kPacketSize data characters, so the body is
  // over the limit although the command asks for a single byte.
  gdb->send("X0c000000,1:" + std::string(kPacketSize, 'a'));
  EXPECT_EQ(gdb->packet(), "E07");
  // Had the stub stopped reading at the limit, the rest of the oversized body would be taken for
  // input here.
  EXPECT_EQ(gdb->ask("qC"), "QC1");
}

// Requests sent far faster than their replies are read: the stub holds the later ones back
// while the replies wait to go out, and answers each once, in order.
TEST_F(ProtocolTest, ReadsSentFasterThanTheirRepliesAreReadAreEachAnsweredOnceInOrder) {
  // A fixed seed keeps the contents the same from run to run. Random bytes make the two halves
  // differ, so a reply that is repeated, lost or out of order shows up as the wrong half.
  std::mt19937 random(3);
  for (uint32_t i = 0; i < FakeTarget::kSize; ++i) *target_.memory(kRam + i) = random();
  const std::string halves[] = {to_hex(std::span(target_.memory(kRam), 0x10000)),
                                to_hex(std::span(target_.memory(kRam + 0x10000), 0x10000))};
  constexpr int kReads = 200;  // 25 MiB of replies
  std::string requests;
  // Requests alternate between the halves: i % 2 is taken first and then multiplied, giving
  // offsets 0 and 0x10000.
  for (int i = 0; i < kReads; ++i)
    requests += frame_packet("m" + hex_number(kRam + i % 2 * 0x10000) + ",10000");
  auto gdb = connect();  // acknowledgements on: one `+` for each
  gdb->send_raw(requests + frame_packet("qC"));
  // ASSERT ends the test at the first mismatch, since one lost or extra byte would make each later
  // comparison fail as well.
  for (int i = 0; i < kReads; ++i) {
    ASSERT_EQ(gdb->next_byte(), '+') << i;
    ASSERT_EQ(gdb->next_byte(), '$') << i;
    ASSERT_EQ(gdb->rest_of_packet(), halves[i % 2]) << i;
  }
  // Just the '+' for qC may stand before its answer; a surplus reply to a read would appear here.
  EXPECT_EQ(gdb->bytes_until("QC1"), "+");
}

// Packets that come while the target runs wait for its stop, up to a bound in packets and in
// bytes; a debugger that sends more is told why and disconnected, the target left stopped.
TEST_F(ProtocolTest, PacketsSentWhileTheTargetRunsWaitForItsStopUpToABound) {
  const std::string small = "M0c000000,4:01020304";
  // 0xffec is 65516 bytes, so 131032 digits plus a header of 15 make 131047 characters. Four such
  // packets are 524188, just inside 512 KiB (524288), and a fifth goes over while the packet count
  // is still far from its own limit.
  const std::string large = "M0c000000,ffec:" + std::string(2 * 0xffec, 'a');
  ASSERT_LE(large.size(), kPacketSize);
  ASSERT_GT(5 * large.size(), kMaxWaitingBytes);
  const std::string said =
      "the debugger was disconnected: more than 64 packets or 512 KiB sent while the target ran";
  // Console text travels in an 'O' packet as hex, with the newline that ends the message.
  const std::string reason = "O" + to_hex(said + "\n");
  const struct {
    const char* what;
    const std::string& packet;
    size_t count;
    bool disconnected;
    bool ack = false;
  } cases[] = {
      {"as many packets as may wait", small, kMaxWaitingPackets, false},
      {"one packet more", small, kMaxWaitingPackets + 1, true},
      {"one packet more, acknowledged: all but the last", small, kMaxWaitingPackets + 1, true,
       true},
      {"as many bytes as may wait", large, 4, false},
      {"more bytes", large, 5, true},
  };
  for (const auto& c : cases) {
    auto gdb = c.ack ? connect() : attach();
    // Sent without waiting for a reply, as none comes before the target stops; the loop below
    // watches the target itself to learn that it runs.
    gdb->send("c");
    if (c.ack) EXPECT_EQ(gdb->next_byte(), '+');
    while (!target_.running()) std::this_thread::yield();
    std::string flood;
    for (size_t i = 0; i < c.count; ++i) flood += frame_packet(c.packet);
    gdb->send_raw(flood);
    if (c.disconnected) {
      // Packets that find room are acknowledged on arrival, and the one that breaks the bound is
      // not, so 64 '+' precede the message. Without acks the expected string is empty.
      EXPECT_EQ(gdb->bytes_until(reason), std::string(c.ack ? kMaxWaitingPackets : 0, '+'))
          << c.what;
      EXPECT_TRUE(gdb->closed()) << c.what;
      EXPECT_FALSE(target_.running()) << c.what;
      auto next = connect();
      EXPECT_EQ(next->ask("?").substr(0, 3), "T02") << c.what;
      next->close();
    } else {
      // The interrupt byte is acted on ahead of the packets that wait. The stop reply therefore
      // comes first, followed by one OK for each waiting write.
      gdb->send_raw("\x03");
      EXPECT_EQ(gdb->packet().substr(0, 3), "T02") << c.what;
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(gdb->packet(), "OK") << c.what << " " << i;
      EXPECT_EQ(gdb->ask("qC"), "QC1") << c.what;
    }
    gdb->close();
  }
}

// A target that does not stop when asked (a board stuck in its CPU engine): the debugger that
// leaves it goes, and the next one's packets wait for the stop and are answered then.
TEST_F(ProtocolTest, ATargetSlowToStopHoldsTheNextDebuggersPacketsUntilItStops) {
  auto first = attach();
  // From here a request to stop takes no effect until release(), so the target keeps running
  // through the interrupt, the leaving of the first client and the arrival of the second.
  target_.stop_late();
  first->send("c");
  while (!target_.running()) std::this_thread::yield();
  first->send_raw("\x03");  // not heard
  first->close();
  auto second = connect();
  second->send("qSupported:swbreak+");
  second->send("?");
  while (target_.halts() < 3) std::this_thread::yield();  // the attach, the leave, the attach
  // Still running after all the requests to halt, so the two packets of the second client are
  // waiting. Their replies follow release() in the order they were sent.
  EXPECT_TRUE(target_.running());
  target_.release();
  EXPECT_NE(second->packet().find("PacketSize="), std::string::npos);
  EXPECT_EQ(second->packet().substr(0, 3), "T02");
  EXPECT_EQ(second->ask("qC"), "QC1");
}

TEST_F(ProtocolTest, ReadsBeyondMappedMemoryFailAndLeaveTheTargetWhole) {
  auto gdb = attach();
  EXPECT_EQ(gdb->ask("M0c000000,4:11223344"), "OK");
  EXPECT_EQ(gdb->ask("m0c000000,4"), "11223344");
  // An address where nothing answers has an error code of its own, apart from the E16 of malformed
  // packets, for reads and writes alike.
  EXPECT_EQ(gdb->ask("m0,4"), "E0e");
  EXPECT_EQ(gdb->ask("m01d00000,4"), "E0e");
  EXPECT_EQ(gdb->ask("M0,4:00000000"), "E0e");
  // A read that runs off the end stops there.
  *target_.memory(kRam + FakeTarget::kSize - 1) = 0x5a;
  // Four bytes are asked for from the last one mapped, and the reply holds that single byte
  // instead of an error.
  EXPECT_EQ(gdb->ask("m" + hex_number(kRam + FakeTarget::kSize - 1) + ",4"), "5a");
  EXPECT_EQ(gdb->ask("m0c000000,4"), "11223344");
  EXPECT_EQ(gdb->ask("?").substr(0, 3), "T05");
}

TEST_F(ProtocolTest, A64KiBBinaryWriteArrivesWhole) {
  auto gdb = attach();
  std::string data(0x10000, '\0');
  std::mt19937 random(15);
  for (char& c : data) c = static_cast<char>(random());
  // Characters with a meaning in the framing are put in by hand, so that the test does not depend
  // on the random data containing them. Inside a packet, 0x03 has to count as data and not as an
  // interrupt.
  data[0] = '}', data[1] = '#', data[2] = '$', data[3] = '*', data[4] = '\x03';
  EXPECT_EQ(gdb->ask("X0c000000,0:"), "OK");  // GDB's probe for X
  // The length, 0x10000, counts the bytes after unescaping; the escaped text on the wire is
  // longer.
  EXPECT_EQ(gdb->ask("X0c000000,10000:" + escape_binary(data)), "OK");
  EXPECT_EQ(std::memcmp(target_.memory(kRam), data.data(), data.size()), 0);
  const auto back = from_hex(gdb->ask("m0c000000,10000"));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), data);
}

TEST_F(ProtocolTest, RegistersOneByOneAndAllAtOnce) {
  auto gdb = attach();
  const std::string all = gdb->ask("g");
  // Eight digits a register, so a register's text starts at its number times eight.
  ASSERT_EQ(all.size(), kGeneralRegisters * 8u);
  // Read back to front by bytes, this is 0x600000d3.
  EXPECT_EQ(all.substr(kCpsr * 8), "d3000060");  // least significant byte first
  EXPECT_EQ(gdb->ask("P1=78563412"), "OK");
  EXPECT_EQ(gdb->ask("p1"), "78563412");
  // Banked registers are reached by number as well; the expected value is 0x1000 plus that number.
  EXPECT_EQ(gdb->ask("p" + hex_number(register_number("sp_irq"))),
            register_hex(0x1000 + register_number("sp_irq")));
  std::string changed = all;
  // Replaces the first eight digits, which are r0, with 0xdeadbeef and sends the others back as
  // they were read.
  changed.replace(0, 8, "efbeadde");
  EXPECT_EQ(gdb->ask("G" + changed), "OK");
  EXPECT_EQ(gdb->ask("p0"), "efbeadde");
}

TEST_F(ProtocolTest, BreakpointsAndWatchpointsStopWithTheirReason) {
  auto gdb = attach();
  EXPECT_EQ(gdb->ask("Z0,0c000100,4"), "OK");
  const std::string stop = gdb->ask("c");
  EXPECT_EQ(stop.substr(0, 12), "T05swbreak:;") << stop;
  // Register 0f is the PC, and 0001000c is 0x0c000100 with its least significant byte first: the
  // address of the breakpoint.
  EXPECT_NE(stop.find("0f:0001000c;"), std::string::npos) << stop;
  EXPECT_EQ(gdb->ask("z0,0c000100,4"), "OK");
  EXPECT_EQ(gdb->ask("z0,0c000100,4"), "E16");  // not there any more

  EXPECT_EQ(gdb->ask("Z1,0c000200,4"), "OK");
  EXPECT_EQ(gdb->ask("vCont;c").substr(0, 12), "T05hwbreak:;");
  EXPECT_EQ(gdb->ask("z1,0c000200,4"), "OK");

  const struct {
    char type;
    const char* reason;
  } watches[] = {{'2', "watch"}, {'3', "rwatch"}, {'4', "awatch"}};
  for (const auto& w : watches) {
    EXPECT_EQ(gdb->ask(std::string("Z") + w.type + ",0c000400,4"), "OK");
    const std::string stop = gdb->ask("c");
    // The watched address is written without its leading zero, so 0c000400 comes back as c000400.
    EXPECT_TRUE(stop.starts_with(std::string("T05") + w.reason + ":c000400;")) << stop;
    // Taken out before the next round, so that a stop can have one cause only.
    EXPECT_EQ(gdb->ask(std::string("z") + w.type + ",0c000400,4"), "OK");
  }
  EXPECT_EQ(target_.breakpoints(), 0u);
}

TEST_F(ProtocolTest, AStopReplyOnlyNamesWhatGdbSaidItUnderstands) {
  auto gdb = connect();
  // Neither swbreak nor hwbreak is offered here, unlike in attach(). After T05 the reply goes
  // straight on to a register number, whose first digit is the 0 expected below.
  gdb->ask("qSupported:multiprocess+");
  gdb->no_ack();
  gdb->ask("Z0,0c000100,4");
  EXPECT_EQ(gdb->ask("c").substr(0, 4), "T050");  // registers follow at once
}

TEST_F(ProtocolTest, StepsAndTheInterruptByte) {
  auto gdb = attach();
  EXPECT_EQ(gdb->ask("p f"), "E16");
  EXPECT_EQ(gdb->ask("pf"), "0000000c");
  EXPECT_EQ(gdb->ask("s").substr(0, 3), "T05");
  EXPECT_EQ(gdb->ask("pf"), "0400000c");
  // The first action that fits a thread counts: thread 1 steps, and the plain 'c' is left for
  // other threads, of which there are none. The PC moves on by one ARM instruction, four bytes.
  EXPECT_EQ(gdb->ask("vCont;s:1;c").substr(0, 3), "T05");
  EXPECT_EQ(gdb->ask("pf"), "0800000c");
  EXPECT_EQ(gdb->ask("vCont;s:2;t").substr(0, 3), "T00");  // the step names another thread

  gdb->send("c");
  gdb->send("qC");  // arrives while the target runs: answered after the stop
  while (!target_.running()) std::this_thread::yield();
  gdb->send_raw("\x03");
  EXPECT_EQ(gdb->packet().substr(0, 3), "T02");
  EXPECT_EQ(gdb->packet(), "QC1");
  EXPECT_FALSE(target_.running());
  gdb->send("c0c000040");  // runs again from the address
  while (!target_.running()) std::this_thread::yield();
  gdb->send_raw("\x03");
  EXPECT_EQ(gdb->packet().substr(0, 3), "T02");
  // The PC is 0x0c000040, so the address given with 'c' was used.
  EXPECT_EQ(gdb->ask("pf"), "4000000c");
}

TEST_F(ProtocolTest, AHaltIsShownWithItsMessageBeforeTheStop) {
  auto gdb = attach();
  target_.stop_next_continue_with(
      {.signal = Signal::kSegv, .message = "halted in isr_undef (pc 0x0c100010) at 1.5 s"});
  gdb->send("c");
  // The message goes out as console text, with a newline added, before the stop reply; signal 11
  // is 0b in hex.
  EXPECT_EQ(gdb->packet(), "O" + to_hex("halted in isr_undef (pc 0x0c100010) at 1.5 s\n"));
  EXPECT_EQ(gdb->packet().substr(0, 3), "T0b");
  // Asking again repeats the stop reason without sending the message a second time.
  EXPECT_EQ(gdb->ask("?").substr(0, 3), "T0b");
}

TEST_F(ProtocolTest, MonitorCommandsAnswerInOneLine) {
  auto gdb = attach();
  // Both the command and its output are hex text inside the packet.
  EXPECT_EQ(gdb->ask("qRcmd," + to_hex("time")), to_hex("monitor heard 'time'\n"));
}

TEST_F(ProtocolTest, ADebuggerLostMidPacketLeavesTheTargetStoppedForTheNext) {
  {
    auto gdb = attach();
    EXPECT_EQ(gdb->ask("Z0,0c000100,4"), "OK");
    // No '#' ever arrives, so the stub is left in the middle of a packet when the connection
    // closes.
    gdb->send_raw("$m0c000000,");  // and gone
    gdb->close();
  }
  auto gdb = connect();  // attaches once the first one is gone
  // The target was already stopped, so its reason is still T05 and not the T02 of an interrupted
  // run. The lost debugger's breakpoint must be gone, or the next one would stop at it unawares.
  EXPECT_EQ(gdb->ask("?").substr(0, 3), "T05");
  EXPECT_EQ(target_.breakpoints(), 0u);
  EXPECT_FALSE(target_.running());
  EXPECT_EQ(gdb->ask("m0c000000,2"), "0000");
}

TEST_F(ProtocolTest, ADebuggerLostWhileTheTargetRunsLeavesItStopped) {
  {
    auto gdb = attach();
    gdb->send("c");
    while (!target_.running()) std::this_thread::yield();
    gdb->close();
  }
  auto gdb = connect();
  // The target ran when its debugger vanished, so the stub stopped it, and that reads as an
  // interrupt.
  EXPECT_EQ(gdb->ask("?").substr(0, 3), "T02");
  EXPECT_FALSE(target_.running());
}

TEST_F(ProtocolTest, DetachLetsTheTargetRunAndAnotherDebuggerStopsIt) {
  auto first = attach();
  EXPECT_EQ(first->ask("Z0,0c000100,4"), "OK");
  // Unlike a lost connection, a detach sets the target running, after clearing the breakpoints
  // that nobody would be there to handle.
  EXPECT_EQ(first->ask("D"), "OK");
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(target_.running());
  EXPECT_EQ(target_.breakpoints(), 0u);
  EXPECT_EQ(target_.detaches(), 1);

  auto second = connect();
  EXPECT_EQ(second->ask("qC"), "QC1");
  EXPECT_FALSE(target_.running());
  EXPECT_EQ(second->ask("?").substr(0, 3), "T02");
}

TEST_F(ProtocolTest, ASecondDebuggerWaitsForTheFirstToLeave) {
  auto first = attach();
  auto second = connect();
  second->send("qC");
  EXPECT_EQ(first->ask("Z0,0c000100,4"), "OK");
  EXPECT_EQ(first->ask("c").substr(0, 3), "T05");
  // One halt so far: the second client is connected and has sent a packet, but its session has not
  // begun and has not disturbed the first.
  EXPECT_EQ(target_.halts(), 1);  // only the first has attached
  first->close();
  // This client never turned acknowledgements off, so a '+' comes before its answer.
  EXPECT_EQ(second->next_byte(), '+');
  EXPECT_EQ(second->packet(), "QC1");
  EXPECT_EQ(target_.breakpoints(), 0u);
}

TEST_F(ProtocolTest, KillAndExit) {
  auto gdb = attach();
  target_.stop_next_continue_with({.kind = StopKind::kExited, .exit_code = 0, .message = ""});
  // An exit is reported as W with the exit code in hex in place of a stop, and the stub then
  // closes the connection.
  EXPECT_EQ(gdb->ask("c"), "W00");
  EXPECT_TRUE(gdb->closed());

  auto next = attach();
  // A kill has no reply, so the test sends it without waiting for one and looks for the closed
  // connection instead.
  next->send("k");
  EXPECT_TRUE(next->closed());
  EXPECT_TRUE(target_.killed());
}

}  // namespace
}  // namespace s3cev40::gdb
