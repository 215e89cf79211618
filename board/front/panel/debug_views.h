#pragma once
// The panel's debug views: the CPU's registers, memory in hex and ASCII, and a disassembly
// around the pc with the image's symbols. Each is read from the board on its own thread
// between slices (as the debugger's accesses are), only when the page asks for it, and
// changes nothing: memory and device registers are peeked (Board::peek), so the run goes on
// cycle for cycle as it would with the views closed.
//
// The replies (words as "0x%08x"; a PSR as {"value","mode","flags":"nZCv","irq_disabled",
// "fiq_disabled","thumb"}):
//   {"type":"cpu","id":N,"registers":[r0..r15],"cpsr":PSR,"where":"main"[,"banks":[{"mode":
//    "user/system"|"FIQ"|"IRQ"|"supervisor"|"abort"|"undefined","registers":[["r13",W],...]
//    [,"spsr":PSR]},...]]}
//   {"type":"memory","id":N,"address":W,"where":"font+0x10","bytes":[0..255 or null],
//    "labels":[{"address":W,"name":"font"},...],"device":"UART0"}
//   {"type":"disassembly","id":N,"pc":W,"thumb":b,"lines":[{"address":W,"bytes":"e3a00001",
//    "mnemonic":"mov","operands":"r0, #1","label":"main","comment":"<helper>"},...]}
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/board.h"

namespace s3cev40 {

inline constexpr uint32_t kMaxMemoryViewBytes = 4096;
inline constexpr int kMaxDisassemblyLines = 256;

// r0..r15 and the CPSR of the current mode; with `banked`, every mode's own registers too.
struct CpuView {
  std::array<uint32_t, 16> r{};
  uint32_t cpsr = 0;
  std::string where;  // the function the pc is in
  struct Bank {
    std::string mode;
    std::vector<std::pair<std::string, uint32_t>> registers;  // "r13" -> value, as banked
    std::optional<uint32_t> spsr;                             // none in user/system mode
  };
  std::vector<Bank> banks;
};
CpuView cpu_view(Board& board, bool banked);
std::string cpu_message(int64_t id, const CpuView& view);

// A symbol starting at `address`.
struct Label {
  uint32_t address;
  std::string name;
};

struct MemoryView {
  uint32_t address = 0;
  std::string where;                          // what the first byte is: "font+0x10", or empty
  std::vector<std::optional<uint8_t>> bytes;  // none where nothing answers
  std::vector<Label> labels;                  // symbols that start within the bytes
  std::string device;                         // the model answering there, empty for memory
};
// An address written as hex ("0x0c100000", "c100000"), a symbol ("font") or a symbol with an
// offset ("font+0x40"). Throws std::runtime_error (one line) for a name the image lacks.
uint32_t resolve_address(const Board& board, std::string_view text);
// `length` bytes (1..kMaxMemoryViewBytes) from `address`; device windows are read a word at
// a time, as the CPU reads a register.
MemoryView memory_view(Board& board, uint32_t address, uint32_t length);
std::string memory_message(int64_t id, const MemoryView& view);

struct DisassemblyLine {
  uint32_t address = 0;
  std::string bytes;  // as hex, the instruction's word or halfword(s); empty when unreadable
  std::string mnemonic, operands;
  std::string label;    // a symbol starting here
  std::string comment;  // a branch's target or a literal's value, named by the symbols
};
struct DisassemblyView {
  uint32_t pc = 0;
  bool thumb = false;
  std::vector<DisassemblyLine> lines;
};
// `before` instructions before `address` and `after` from it on, in the CPU's current state
// (ARM or Thumb), decoded with Capstone.
DisassemblyView disassembly_view(Board& board, uint32_t address, int before, int after);
// The same of raw code, for tests: `code` is placed at `address`; symbols from `image`.
DisassemblyView disassemble(const std::vector<uint8_t>& code, uint32_t address, bool thumb,
                            const ElfImage* image);
std::string disassembly_message(int64_t id, const DisassemblyView& view);

}  // namespace s3cev40
