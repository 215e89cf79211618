// The panel's debug views: the register snapshot, memory with the image's symbols and device
// registers read without side effects, and the disassembly of known code.
#include "front/panel/debug_views.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "front/panel/panel_protocol.h"

namespace s3cev40 {
namespace {

using nlohmann::json;

constexpr uint32_t kCode = 0x0c100000;

// main: mov r0, #1; bl helper; ldr r1, [pc, #4]; b .   helper: bx lr   table: .word helper
const std::vector<uint32_t> kProgram = {0xe3a00001, 0xeb000001, 0xe59f1004,
                                        0xeafffffe, 0xe12fff1e, 0x0c100010};

// The extents matter to the tests: main covers 16 bytes, helper and table 4 each, so the names end
// at kCode + 24.
ElfImage program() {
  return ElfImage::from_code(kCode, kProgram,
                             {{"main", kCode, 16, true},
                              {"helper", kCode + 16, 4, true},
                              {"table", kCode + 20, 4, false}});
}

class DebugViewsTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly booted board, whose PC is at main.
  void SetUp() override { board.boot(program()); }
  Board board;
};

TEST_F(DebugViewsTest, TheRegisterSnapshotHasTheCurrentModeAndOnDemandEveryBank) {
  // Each register gets a value that tells its number, and r15 keeps what the boot gave it. The
  // banked values set next must not show up among these.
  for (int n = 0; n < 15; ++n) board.set_reg(n, 0x1000u + static_cast<uint32_t>(n));
  board.set_banked_reg(0x12, 13, 0x0c7ff000);  // IRQ's stack pointer
  board.set_banked_reg(0x11, 8, 0xf1f1f1f1);   // FIQ's own r8
  board.set_spsr(0x12, 0x60000010);
  const CpuView plain = cpu_view(board, false);
  EXPECT_EQ(plain.r[3], 0x1003u);
  EXPECT_EQ(plain.r[15], kCode);
  EXPECT_EQ(plain.where, "main");
  EXPECT_TRUE(plain.banks.empty());

  // Goes through the JSON text that the page receives, so the snapshot and its encoding are
  // checked together.
  const json m = json::parse(cpu_message(7, cpu_view(board, true)));
  EXPECT_EQ(m["type"], "cpu");
  EXPECT_EQ(m["id"], 7);
  EXPECT_EQ(m["registers"][8], "0x00001008");
  EXPECT_EQ(m["cpsr"]["mode"], "supervisor");
  // Bit 7 of the CPSR masks IRQs; it is compared with the board's own value and not with a fixed
  // one.
  EXPECT_EQ(m["cpsr"]["irq_disabled"], (board.reg(Board::kCpsrIndex) & 0x80) != 0);
  // The list of banks is turned into a map so that the checks below can look registers up by name.
  // The order within a bank is lost by this and is checked on the message itself.
  std::map<std::string, json> banks;  // mode -> its registers by name, and its SPSR
  for (const json& b : m["banks"]) {
    json bank{{"registers", json::object()}};
    for (const json& r : b["registers"]) bank["registers"][r[0].get<std::string>()] = r[1];
    if (b.contains("spsr")) bank["spsr"] = b["spsr"];
    banks[b["mode"]] = bank;
  }
  EXPECT_EQ(m["banks"][1]["registers"][0][0], "r8");  // FIQ's, in order
  // User and system share one bank; the other five are FIQ, IRQ, supervisor, abort and undefined.
  ASSERT_EQ(banks.size(), 6u);
  EXPECT_EQ(banks["IRQ"]["registers"]["r13"], "0x0c7ff000");
  EXPECT_EQ(banks["IRQ"]["spsr"]["value"], "0x60000010");
  // The top digit of 0x60000010 is 0110 in binary: N clear, Z and C set, V clear, with capitals
  // for the set flags. The low five bits, 0x10, are user mode.
  EXPECT_EQ(banks["IRQ"]["spsr"]["flags"], "nZCv");
  EXPECT_EQ(banks["IRQ"]["spsr"]["mode"], "user");
  EXPECT_EQ(banks["FIQ"]["registers"]["r8"], "0xf1f1f1f1");
  EXPECT_EQ(banks["user/system"]["registers"]["r8"], "0x00001008");  // not FIQ's
  // User and system mode have no saved status register on ARM, so the key is left out.
  EXPECT_FALSE(banks["user/system"].contains("spsr"));
  EXPECT_EQ(banks["supervisor"]["registers"]["r13"], "0x0000100d");  // the current mode's
}

TEST_F(DebugViewsTest, AnAddressIsHexASymbolOrASymbolWithAnOffset) {
  struct Case {
    const char* text;
    uint32_t address;
  };
  // Numbers are hex with or without 0x, also after the plus sign, so "+10" adds 16. Spaces around
  // the parts are ignored.
  for (const Case& c :
       {Case{"0x0c100010", kCode + 16}, Case{"c100004", kCode + 4}, Case{"helper", kCode + 16},
        Case{" table + 0x2 ", kCode + 22}, Case{"0x0c100000+10", kCode + 16}})
    EXPECT_EQ(resolve_address(board, c.text), c.address) << c.text;
  // Refused are an empty text, an unknown name, an offset that is missing or not hex, and a number
  // over 32 bits.
  for (const char* bad : {"", "nowhere", "table+", "table+zz", "0x123456789"})
    EXPECT_THROW(resolve_address(board, bad), std::runtime_error) << bad;
}

TEST_F(DebugViewsTest, MemoryShowsTheBytesTheSymbolsInThemAndNothingWhereNothingAnswers) {
  // Ten bytes from kCode + 14 take in the last two of main, the four of helper and the four of
  // table.
  const MemoryView v = memory_view(board, kCode + 14, 10);  // from inside main into table
  EXPECT_EQ(v.where, "main+0xe");
  ASSERT_EQ(v.bytes.size(), 10u);
  // The word 0xeafffffe lies in memory as fe ff ff ea, and the view starts at its third byte.
  EXPECT_EQ(v.bytes[0], uint8_t{0xff});  // the top half of "b ."
  EXPECT_EQ(v.bytes[2], uint8_t{0x1e});  // helper's first byte
  EXPECT_EQ(v.bytes[9], uint8_t{0x0c});  // table's last
  // main begins before the view, so it is named in `where` and gets no label.
  ASSERT_EQ(v.labels.size(), 2u);
  EXPECT_EQ(v.labels[0].name, "helper");
  EXPECT_EQ(v.labels[1].address, kCode + 20);
  EXPECT_TRUE(v.device.empty());

  EXPECT_EQ(memory_view(board, kCode + 24, 4).where, "");  // past table's extent: no name
  const MemoryView hole = memory_view(board, 0x40000000, 8);
  // Bytes that nothing answers for are empty optionals and not zeros, so the page can tell them
  // apart; in JSON they become null.
  for (const auto& b : hole.bytes) EXPECT_FALSE(b.has_value());
  const json m = json::parse(memory_message(3, hole));
  EXPECT_TRUE(m["bytes"][0].is_null());
}

// The UART's receive register shows the next character without taking it, and a view of
// every device window leaves the log as it was.
TEST_F(DebugViewsTest, DeviceRegistersAreReadWithoutSideEffects) {
  constexpr uint32_t kUart0 = 0x01d00000;
  board.write32(kUart0 + 0x00, 0x03);  // ULCON: 8 bits
  board.write32(kUart0 + 0x04, 0x05);  // UCON: receive and transmit by polling
  board.write32(kUart0 + 0x28, 34);    // UBRDIV: 115200 baud at 64 MHz
  board.chip().uart0().push_rx("AB");
  // At 115200 baud a character takes under 0.1 ms, so a millisecond is ample for the first to
  // arrive.
  board.run_devices_for_ns(1'000'000);
  const size_t log_lines = board.log().lines().size();

  const MemoryView uart = memory_view(board, kUart0, 0x30);
  EXPECT_EQ(uart.device, "UART0");
  EXPECT_EQ(uart.bytes[0x24], uint8_t{'A'});       // URXH
  EXPECT_EQ(uart.bytes[0x10].value_or(0) & 1, 1);  // UTRSTAT: a character is ready
  // Visits 0x01c00000 to 0x02000000 in steps of 0x4000, 256 views in all, for their effect on the
  // log alone.
  for (uint32_t base = 0x01c00000; base < 0x02000000; base += 0x4000)
    (void)memory_view(board, base, 256);
  EXPECT_EQ(board.log().lines().size(), log_lines);
  // Taken after all the views: had one of them consumed the character, 'A' would be gone by now.
  EXPECT_EQ(board.read8(kUart0 + 0x24), 'A');  // the CPU's read still takes the first
  board.run_devices_for_ns(1'000'000);         // and the next comes in behind it
  EXPECT_EQ(board.read8(kUart0 + 0x24), 'B');
}

TEST(Disassembly, KnownWordsDecodeWithTheirSymbols) {
  const ElfImage image = program();
  std::vector<uint8_t> code;
  for (const uint32_t w : kProgram)
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(w >> (8 * i)));
  // The code is passed as bytes, least significant first, with its address, the Thumb flag and the
  // image that supplies the names.
  const DisassemblyView v = disassemble(code, kCode, false, &image);
  ASSERT_EQ(v.lines.size(), kProgram.size());
  struct Line {
    const char *bytes, *mnemonic, *operands, *label, *comment;
  };
  // In ARM state the PC reads as the instruction's address plus 8. The ldr at kCode + 8 thus loads
  // from kCode + 8 + 8 + 4, which is table, and the comment shows the word found there, helper's
  // address.
  const Line expected[] = {
      {"e3a00001", "mov", "r0, #1", "main", ""},
      {"eb000001", "bl", "#0xc100010", "", "<helper>"},
      {"e59f1004", "ldr", "r1, [pc, #4]", "", "=0x0c100010 <helper>"},
      {"eafffffe", "b", "#0xc10000c", "", "<main+0xc>"},
      {"e12fff1e", "bx", "lr", "helper", ""},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v.lines[i].address, kCode + 4 * i);
    EXPECT_EQ(v.lines[i].bytes, expected[i].bytes);
    EXPECT_EQ(v.lines[i].mnemonic, expected[i].mnemonic);
    EXPECT_EQ(v.lines[i].operands, expected[i].operands);
    EXPECT_EQ(v.lines[i].label, expected[i].label);
    EXPECT_EQ(v.lines[i].comment, expected[i].comment);
  }
  // The sixth word is data, so its label is checked and its decoding is not.
  EXPECT_EQ(v.lines[5].label, "table");

  // Thumb: movs r0, #1; bx lr.
  const DisassemblyView t = disassemble({0x01, 0x20, 0x70, 0x47}, kCode, true, nullptr);
  // Thumb instructions here take two bytes each, and with no image given they decode without
  // names.
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_EQ(t.lines[0].mnemonic, "movs");
  EXPECT_EQ(t.lines[1].address, kCode + 2);
  EXPECT_EQ(t.lines[1].mnemonic, "bx");
}

TEST_F(DebugViewsTest, TheDisassemblyIsAroundThePcAndMarksWhatCannotBeRead) {
  board.set_reg(15, kCode + 8);
  // Two instructions before the PC and three from it on make five lines. They start at kCode, so
  // the PC's own instruction has index 2.
  const json m = json::parse(disassembly_message(1, disassembly_view(board, kCode + 8, 2, 3)));
  EXPECT_EQ(m["pc"], "0x0c100008");
  ASSERT_EQ(m["lines"].size(), 5u);
  EXPECT_EQ(m["lines"][0]["address"], "0x0c100000");
  EXPECT_EQ(m["lines"][2]["mnemonic"], "ldr");

  const DisassemblyView hole = disassembly_view(board, 0x40000000, 0, 1);
  EXPECT_EQ(hole.lines[0].mnemonic, "??");
  EXPECT_TRUE(hole.lines[0].bytes.empty());
}

TEST(DebugViewMessages, AreParsedWithTheirBounds) {
  const Command memory =
      parse_text_message(R"({"type":"memory","id":4,"address":"font+0x10","length":256})");
  ASSERT_TRUE(std::holds_alternative<MemoryViewCommand>(memory));
  EXPECT_EQ(std::get<MemoryViewCommand>(memory).address, "font+0x10");
  // The address may be left out of a disassembly request and then comes out empty; a memory
  // request without one is refused below.
  const Command around =
      parse_text_message(R"({"type":"disassembly","id":5,"before":4,"after":8})");
  EXPECT_TRUE(std::get<DisassemblyViewCommand>(around).address.empty());
  EXPECT_TRUE(std::get<CpuViewCommand>(parse_text_message(R"({"type":"cpu","id":1,"banked":true})"))
                  .banked);
  // A length of 4097 and a `before` of 129 are out of range, and `banked` must be a JSON boolean,
  // so 1 will not do.
  for (const char* bad : {R"({"type":"memory","id":1,"address":"0","length":4097})",
                          R"({"type":"memory","id":1,"length":4})",
                          R"({"type":"disassembly","id":1,"before":129,"after":1})",
                          R"({"type":"cpu","id":1,"banked":1})"})
    EXPECT_THROW(parse_text_message(bad), ProtocolError) << bad;
}

}  // namespace
}  // namespace s3cev40
