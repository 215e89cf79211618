#include "machine/idle/poll_loop.h"

namespace s3cev40 {

namespace {

constexpr uint32_t kAlways = 0xe;
constexpr unsigned kPc = 15;

struct Effect {
  bool allowed = false;
  uint16_t reads = 0;   // registers read
  uint16_t writes = 0;  // registers written
};

uint16_t reg(uint32_t insn, unsigned shift) { return uint16_t(1u << ((insn >> shift) & 0xf)); }
bool bit(uint32_t insn, unsigned n) { return (insn >> n) & 1; }

// LDRH/LDRSB/LDRSH with pre-indexing and no write-back.
Effect halfword_load(uint32_t insn) {
  if (!bit(insn, 20) || !bit(insn, 24) || bit(insn, 21)) return {};
  Effect e{true, reg(insn, 16), reg(insn, 12)};
  if (!bit(insn, 22)) e.reads |= reg(insn, 0);
  return e;
}

// LDR/LDRB with pre-indexing and no write-back.
Effect word_load(uint32_t insn) {
  if (!bit(insn, 20) || !bit(insn, 24) || bit(insn, 21)) return {};
  if (bit(insn, 25) && bit(insn, 4)) return {};  // undefined
  Effect e{true, reg(insn, 16), reg(insn, 12)};
  if (bit(insn, 25)) e.reads |= reg(insn, 0);
  return e;
}

// Data processing without carry in: the flags it reads would be the previous pass's.
Effect data_processing(uint32_t insn) {
  const unsigned opcode = (insn >> 21) & 0xf;
  const bool compare = opcode >= 8 && opcode <= 11;
  if (compare && !bit(insn, 20)) return {};   // MRS, MSR and the like
  if (opcode >= 5 && opcode <= 7) return {};  // ADC, SBC, RSC
  Effect e{true, 0, compare ? uint16_t(0) : reg(insn, 12)};
  if (opcode != 13 && opcode != 15) e.reads |= reg(insn, 16);  // all but MOV, MVN
  if (!bit(insn, 25)) {
    e.reads |= reg(insn, 0);
    if (bit(insn, 4)) {
      e.reads |= reg(insn, 8);
    } else if (((insn >> 5) & 3) == 3 && ((insn >> 7) & 0x1f) == 0) {
      return {};  // RRX reads the carry
    }
  }
  return e;
}

Effect effect_of(uint32_t insn) {
  if ((insn >> 28) != kAlways) return {};
  switch ((insn >> 26) & 3) {
    case 0:
      if ((insn & 0x0fc000f0) == 0x00000090) return {};  // multiplies
      if ((insn & 0x0e000090) == 0x00000090)             // swaps and halfword transfers
        return (insn & 0x60) ? halfword_load(insn) : Effect{};
      return data_processing(insn);
    case 1:
      return word_load(insn);
    default:
      return {};
  }
}

bool branches_back_to(uint32_t insn, uint32_t insn_address, uint32_t start) {
  if ((insn & 0x0f000000) != 0x0a000000) return false;  // B, not BL
  const int32_t offset = static_cast<int32_t>(insn << 8) >> 6;
  return insn_address + 8 + static_cast<uint32_t>(offset) == start;
}

}  // namespace

bool is_pure_poll_loop(const uint32_t* words, size_t count, uint32_t address) {
  if (count < 2 || !branches_back_to(words[count - 1], address + 4 * uint32_t(count - 1), address))
    return false;
  Effect effects[64];
  if (count - 1 > 64) return false;
  uint16_t written_by_loop = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    effects[i] = effect_of(words[i]);
    if (!effects[i].allowed || (effects[i].writes & (1u << kPc))) return false;
    written_by_loop |= effects[i].writes;
  }
  // A register read before this pass writes it carries state from the pass before.
  uint16_t written = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (effects[i].reads & written_by_loop & ~written) return false;
    written |= effects[i].writes;
  }
  return true;
}

}  // namespace s3cev40
