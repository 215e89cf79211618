/*
 * Turns the board's registers, memory and code into plain view structs, and those structs into
 * JSON messages carrying the caller's id. The view functions read the board; the message functions
 * only format what they are given and need no board. Both disassembly functions share one decoder,
 * which sees memory solely through a byte-reading callback and so works on live memory as well as
 * on a buffer. resolve_address turns address text into a number and throws when it cannot. Nothing
 * is kept between calls.
 */
#include "front/panel/debug_views.h"

#include <capstone/capstone.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/hex.h"
#include "front/panel/panel_protocol.h"

namespace s3cev40 {

namespace {

using nlohmann::json;

struct ModeInfo {
  CpuMode mode;
  const char* name;
  int first_banked;  // the lowest register the mode banks (r8 for FIQ, r13 for the others)
};
// User mode starts at r8 as well, since FIQ mode has its own r8 to r12 that hide user mode's.
// System mode is here for mode_name.
constexpr ModeInfo kModes[] = {
    {CpuMode::kUser, "user", 8},      {CpuMode::kFiq, "FIQ", 8},
    {CpuMode::kIrq, "IRQ", 13},       {CpuMode::kSupervisor, "supervisor", 13},
    {CpuMode::kAbort, "abort", 13},   {CpuMode::kUndefined, "undefined", 13},
    {CpuMode::kSystem, "system", 13},
};

// Mode bits that match no entry give "invalid", so a status word holding garbage can still be
// shown.
const char* mode_name(uint32_t cpsr) {
  for (const ModeInfo& m : kModes)
    if (static_cast<uint32_t>(m.mode) == (cpsr & kPsrModeMask)) return m.name;
  return "invalid";
}

// "NzCv": a capital for each flag that is set.
std::string flags(uint32_t cpsr) {
  // N, Z, C and V are bits 31 down to 28, so letter i tests bit 31 - i: 0x60000000 gives "nZCv".
  std::string out = "nzcv";
  for (int i = 0; i < 4; ++i)
    if (cpsr & (0x80000000u >> i)) out[i] = static_cast<char>(out[i] - 'a' + 'A');
  return out;
}

// Serves the CPSR and the saved SPSRs alike, which share one layout.
json psr(uint32_t value) {
  return {{"value", hex_word(value)},
          {"mode", mode_name(value)},
          {"flags", flags(value)},
          {"irq_disabled", (value & kPsrIrqMask) != 0},
          {"fiq_disabled", (value & kPsrFiqMask) != 0},
          {"thumb", (value & kPsrThumb) != 0}};
}

// "name" or "name+0x10" for an address at or inside a symbol's extent; empty elsewhere (the
// nearest symbol below a stack or a device window would only mislead).
std::string symbolic(const ElfImage& image, uint32_t address) {
  const ElfSymbol* s = image.containing(address);
  // A symbol of size zero matches at its own address alone, since any offset is then at or past
  // its size.
  if (!s || s->name.empty() || (address != s->address && address - s->address >= s->size))
    return {};
  if (s->address == address) return s->name;
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", address - s->address);
  return s->name + offset;
}

// from_chars takes no 0x prefix, so it is cut off first. Eight digits at most always fit 32 bits.
// The parse must use up the whole text: "12g" is refused, and so is a bare "0x", where it stops at
// the x.
std::optional<uint32_t> parse_hex(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strips spaces only. The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// What a decoder reads: a byte of the board's memory, or none where nothing answers.
using ByteReader = std::function<std::optional<uint8_t>(uint32_t address)>;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. One missing byte voids the whole word.
std::optional<uint32_t> read_word(const ByteReader& read, uint32_t address) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const auto byte = read(address + i);
    if (!byte) return std::nullopt;
    value |= uint32_t{*byte} << (8 * i);
  }
  return value;
}

// Owns a Capstone handle and a single instruction buffer that decode overwrites, so a returned
// instruction is good only until the next decode.
class Capstone {
 public:
  explicit Capstone(bool thumb) {
    if (cs_open(CS_ARCH_ARM, thumb ? CS_MODE_THUMB : CS_MODE_ARM, &handle_) != CS_ERR_OK)
      throw std::runtime_error("the disassembler (Capstone) could not be opened");
    // comment() reads operands and groups, which Capstone fills in only with detail on. This must
    // precede cs_malloc, which makes room for the detail only if the option is already set.
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    insn_ = cs_malloc(handle_);
  }
  ~Capstone() {
    cs_free(insn_, 1);
    cs_close(&handle_);
  }
  // A copy would free the buffer and close the handle a second time.
  Capstone(const Capstone&) = delete;
  Capstone& operator=(const Capstone&) = delete;

  // The instruction at `address` in `code`, or null when the bytes decode to none.
  const cs_insn* decode(const uint8_t* code, size_t size, uint32_t address) {
    // cs_disasm_iter moves the pointer, size and address forward. These are local copies, so the
    // caller has to advance by the instruction's size itself.
    uint64_t at = address;
    return cs_disasm_iter(handle_, &code, &size, &at, insn_) ? insn_ : nullptr;
  }
  bool in_group(const cs_insn* insn, uint8_t group) const {
    return cs_insn_group(handle_, insn, group);
  }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

// A branch's target, or a pc-relative load's address and the word there, named by symbols.
std::string comment(Capstone& cs, const cs_insn* insn, bool thumb, const ByteReader& read,
                    const ElfImage* image) {
  const cs_arm& arm = insn->detail->arm;
  auto name = [&](uint32_t address) {
    const std::string s = image ? symbolic(*image, address) : std::string();
    return s.empty() ? std::string() : "<" + s + ">";
  };
  // The group test keeps out other instructions with a lone immediate, such as svc, whose number
  // is not an address.
  if (arm.op_count == 1 && arm.operands[0].type == ARM_OP_IMM &&
      (cs.in_group(insn, CS_GRP_JUMP) || cs.in_group(insn, CS_GRP_CALL)))
    return name(static_cast<uint32_t>(arm.operands[0].imm));
  for (int i = 0; i < arm.op_count; ++i) {
    const cs_arm_op& op = arm.operands[i];
    if (op.type != ARM_OP_MEM || op.mem.base != ARM_REG_PC || op.mem.index != ARM_REG_INVALID)
      continue;
    // The pc reads two instructions ahead; Thumb loads take it word-aligned.
    const uint32_t pc = thumb ? (static_cast<uint32_t>(insn->address) + 4) & ~3u
                              : static_cast<uint32_t>(insn->address) + 8;
    // An ARM load at 0x1000 with displacement 0x10 reads 0x1018; a Thumb load at 0x1002 counts
    // from 0x1004.
    const uint32_t address = pc + static_cast<uint32_t>(op.mem.disp);
    const auto value = read_word(read, address);
    if (!value) return {};
    std::string out = "=" + hex_word(*value);
    // The loaded word is often an address itself, so it is looked up too; without a symbol the
    // bare value remains.
    if (const std::string target = name(*value); !target.empty()) out += " " + target;
    return out;
  }
  return {};
}

// An ARM instruction is printed as one word, Thumb code as halfwords in memory order: the bytes 00
// f0 01 f8 read "f000 f801".
std::string hex_bytes(const uint8_t* bytes, size_t size, bool thumb) {
  std::string out;
  char text[12];
  if (!thumb && size == 4) {
    uint32_t v = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
  }
  for (size_t i = 0; i + 1 < size; i += 2) {
    std::snprintf(text, sizeof text, "%s%04x", out.empty() ? "" : " ",
                  bytes[i] | bytes[i + 1] << 8);
    out += text;
  }
  return out;
}

// Unlike symbolic, this names only the exact start of a symbol, so the lines inside a function
// carry no label.
std::string label_at(const ElfImage* image, uint32_t address) {
  if (!image) return {};
  const ElfSymbol* s = image->containing(address);
  return s && s->address == address ? s->name : std::string();
}

// Produces `count` lines, however many bytes they cover. The address moves on by the instruction's
// size, or by one unit where nothing decodes, so neither a hole nor data ends the listing early.
DisassemblyView decode(const ByteReader& read, uint32_t start, int count, bool thumb,
                       const ElfImage* image) {
  DisassemblyView view;
  view.thumb = thumb;
  Capstone cs(thumb);
  const uint32_t unit = thumb ? 2 : 4;
  uint32_t address = start;
  for (int n = 0; n < count; ++n) {
    DisassemblyLine line;
    line.address = address;
    line.label = label_at(image, address);
    uint8_t code[4];
    size_t have = 0;
    // Four bytes are fetched even for Thumb, where an instruction may take two or four. A hole
    // after the first two still leaves a 16-bit instruction to decode.
    for (; have < 4; ++have) {
      const auto byte = read(address + static_cast<uint32_t>(have));
      if (!byte) break;
      code[have] = *byte;
    }
    if (have < unit) {
      line.mnemonic = "??";
      line.operands = "(nothing answers here)";
      view.lines.push_back(std::move(line));
      address += unit;
      continue;
    }
    const size_t size = thumb ? have : 4;
    if (const cs_insn* insn = cs.decode(code, size, address)) {
      line.bytes = hex_bytes(code, insn->size, thumb);
      line.mnemonic = insn->mnemonic;
      line.operands = insn->op_str;
      line.comment = comment(cs, insn, thumb, read, image);
      address += insn->size;
    } else {
      // Bytes that form no instruction are shown as data, one unit at a time, and decoding is
      // tried again right after them.
      line.bytes = hex_bytes(code, unit, thumb);
      line.mnemonic = thumb ? ".hword" : ".word";
      line.operands = "0x" + line.bytes;
      address += unit;
    }
    view.lines.push_back(std::move(line));
  }
  return view;
}

}  // namespace

// ---------------------------------------------------------------- registers

CpuView cpu_view(Board& board, bool banked) {
  CpuView v;
  for (int n = 0; n < 16; ++n) v.r[static_cast<size_t>(n)] = board.reg(n);
  v.cpsr = board.reg(Board::kCpsrIndex);
  v.where = board.describe(v.r[15]);
  if (!banked) return v;
  for (const ModeInfo& m : kModes) {
    if (m.mode == CpuMode::kSystem) continue;  // user mode's registers
    CpuView::Bank bank{m.mode == CpuMode::kUser ? "user/system" : m.name, {}, std::nullopt};
    const uint32_t mode = static_cast<uint32_t>(m.mode);
    // FIQ yields r8 to r14, IRQ only r13 and r14. User mode has no SPSR, so its bank leaves that
    // empty.
    for (int n = m.first_banked; n <= 14; ++n)
      bank.registers.emplace_back("r" + std::to_string(n), board.banked_reg(mode, n));
    if (m.mode != CpuMode::kUser) bank.spsr = board.spsr(mode);
    v.banks.push_back(std::move(bank));
  }
  return v;
}

// Names pass through latin1_to_utf8 because dump() throws on text that is not valid UTF-8. The
// "banks" key is present only when the view has banks.
std::string cpu_message(int64_t id, const CpuView& v) {
  json registers = json::array();
  for (const uint32_t r : v.r) registers.push_back(hex_word(r));
  json message{{"type", "cpu"},
               {"id", id},
               {"registers", registers},
               {"cpsr", psr(v.cpsr)},
               {"where", latin1_to_utf8(v.where)}};
  if (!v.banks.empty()) {
    json banks = json::array();
    for (const CpuView::Bank& b : v.banks) {
      // Name and value pairs go in an array because a JSON object sorts its keys as text, which
      // would put "r13" before "r8".
      json regs = json::array();  // in order, r8 before r13
      for (const auto& [name, value] : b.registers) regs.push_back({name, hex_word(value)});
      json bank{{"mode", b.mode}, {"registers", regs}};
      if (b.spsr) bank["spsr"] = psr(*b.spsr);
      banks.push_back(std::move(bank));
    }
    message["banks"] = std::move(banks);
  }
  return message.dump();
}

// ---------------------------------------------------------------- memory

uint32_t resolve_address(const Board& board, std::string_view text) {
  text = trim(text);
  if (text.empty()) throw std::runtime_error("no address given: a hex address or a symbol");
  std::string_view name = text, offset_text;
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    name = trim(text.substr(0, plus));
    offset_text = trim(text.substr(plus + 1));
  }
  // A symbol of the image first: a name such as "add" also reads as hex.
  const auto symbol = board.image().find(std::string(name));
  std::optional<uint32_t> base = symbol ? std::optional(symbol->address) : parse_hex(name);
  if (!base) {
    // Cut to 64 characters so that a long input does not come back whole in the error.
    const std::string shown(name.substr(0, 64));
    throw std::runtime_error("\"" + shown +
                             "\" is neither a hex address nor a symbol of the image");
  }
  // Tells "main" from "main+": the second also has an empty offset, but goes on to parse_hex and
  // is refused.
  if (offset_text.empty() && text.find('+') == std::string_view::npos) return *base;
  const auto offset = parse_hex(offset_text);
  if (!offset) throw std::runtime_error("the offset after '+' is not a hex number");
  // The sum wraps at 32 bits, so an offset of fffffffc means four bytes below the base.
  return *base + *offset;
}

MemoryView memory_view(Board& board, uint32_t address, uint32_t length) {
  MemoryView v;
  v.address = address;
  length = std::min(std::max(length, 1u), kMaxMemoryViewBytes);
  // The entries start out empty, and one that stays empty means no value was read for that
  // address.
  v.bytes.resize(length);
  const ElfImage& image = board.image();
  v.where = symbolic(image, address);
  if (const Device* device = board.bus().device_at(address)) v.device = device->name();
  // Word by word from the aligned word below, so that a device register is read whole.
  const uint32_t first = address & ~3u;
  // For address 0x1002 and length 4 this reads the words at 0x1000 and 0x1004. Comparing distances
  // from `first` rather than addresses keeps the loop right when `at` wraps past the top of
  // memory.
  for (uint32_t at = first; at - first < length + (address - first); at += 4) {
    const auto value = board.peek(at, 4);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t index = at + i - address;
      // Drops the bytes before the asked range, those after it, and those wrapped round to address
      // zero, which stay empty.
      if (at + i < address || index >= length) continue;
      if (value) v.bytes[index] = static_cast<uint8_t>(*value >> (8 * i));
    }
  }
  // The unsigned difference is huge for a symbol below the range, so one comparison checks both
  // ends.
  for (const ElfSymbol& s : image.symbols())
    if (!s.name.empty() && s.address - address < length) v.labels.push_back({s.address, s.name});
  return v;
}

std::string memory_message(int64_t id, const MemoryView& v) {
  json bytes = json::array();
  // An unread byte is sent as null, so a byte's place in the array is still its offset from the
  // address.
  for (const auto& b : v.bytes) bytes.push_back(b ? json(*b) : json(nullptr));
  json labels = json::array();
  for (const Label& l : v.labels)
    labels.push_back({{"address", hex_word(l.address)}, {"name", latin1_to_utf8(l.name)}});
  return json{{"type", "memory"},
              {"id", id},
              {"address", hex_word(v.address)},
              {"where", latin1_to_utf8(v.where)},
              {"bytes", bytes},
              {"labels", labels},
              {"device", v.device}}
      .dump();
}

// ---------------------------------------------------------------- disassembly

DisassemblyView disassembly_view(Board& board, uint32_t address, int before, int after) {
  // The processor's present state decides how the code is decoded, whatever address is asked for.
  const bool thumb = (board.reg(Board::kCpsrIndex) & kPsrThumb) != 0;
  const uint32_t unit = thumb ? 2 : 4;
  address &= ~(unit - 1);
  // `before` counts units, not instructions: in ARM state 4 starts 16 bytes earlier. In Thumb
  // state a 4-byte instruction fills two units, so fewer lines may precede the address.
  const uint32_t start = address - unit * static_cast<uint32_t>(before);
  auto read = [&board](uint32_t a) -> std::optional<uint8_t> {
    const auto v = board.peek(a, 1);
    return v ? std::optional<uint8_t>(static_cast<uint8_t>(*v)) : std::nullopt;
  };
  DisassemblyView view = decode(read, start, before + after, thumb, &board.image());
  // The board's own pc, which need not lie among the lines.
  view.pc = board.reg(15);
  return view;
}

// Decodes a buffer as if it were loaded at `address`. A pc-relative load whose word lies outside
// the buffer gets no comment, since the reader has nothing there.
DisassemblyView disassemble(const std::vector<uint8_t>& code, uint32_t address, bool thumb,
                            const ElfImage* image) {
  auto read = [&](uint32_t a) -> std::optional<uint8_t> {
    if (a - address >= code.size()) return std::nullopt;
    return code[a - address];
  };
  // The most lines the code can need, reached when each instruction takes one unit.
  const int count = static_cast<int>(code.size() / (thumb ? 2 : 4));
  DisassemblyView view = decode(read, address, count, thumb, image);
  // Wide Thumb instructions use up the code in fewer lines, and the rest run past its end. Eight
  // bytes holding two 4-byte instructions give a count of 4, of which the last two lines are
  // removed here.
  std::erase_if(view.lines,
                [&](const DisassemblyLine& l) { return l.address - address >= code.size(); });
  view.pc = address;
  return view;
}

std::string disassembly_message(int64_t id, const DisassemblyView& v) {
  json lines = json::array();
  for (const DisassemblyLine& l : v.lines)
    lines.push_back({{"address", hex_word(l.address)},
                     {"bytes", l.bytes},
                     {"mnemonic", l.mnemonic},
                     {"operands", l.operands},
                     {"label", latin1_to_utf8(l.label)},
                     {"comment", latin1_to_utf8(l.comment)}});
  return json{{"type", "disassembly"},
              {"id", id},
              {"pc", hex_word(v.pc)},
              {"thumb", v.thumb},
              {"lines", lines}}
      .dump();
}

}  // namespace s3cev40
