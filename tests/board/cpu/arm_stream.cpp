/*
 * Builds a random ARM program from a seed, with the registers, flags and data it starts from.
 * Registers have fixed roles: r0 to r7 take results, r8 to r11 point into the data, and r12 holds
 * a constant index. The generator draws one instruction at a time; the loop drops unwanted words,
 * reloads the pointers at intervals and closes with a branch to itself.
 */
#include "arm_stream.h"

#include "cpu/armv4t.h"
#include "support/lockstep.h"

namespace s3cev40 {

namespace {

class Generator {
 public:
  Generator(uint32_t seed, uint32_t base, bool multiply_flags)
      : rng_(seed), base_(base), multiply_flags_(multiply_flags) {}

  uint32_t next(size_t remaining) {
    // Condition 15 is left out: later architectures decode that space as other instructions.
    const uint32_t cond = pick(0, 14) << 28;
    const uint32_t kind = pick(0, 99);
    if (kind < 40) return cond | data_processing();
    if (kind < 50) return cond | multiply();
    if (kind < 68) return cond | single_transfer();
    if (kind < 75) return cond | halfword_transfer();
    if (kind < 78) return cond | swap();
    if (kind < 88) return cond | block_transfer();
    return cond | branch(remaining);
  }
  // mov rB, #base's top byte; orr its bits 19..12; orr its bits 11..4 (bits 23..20 are 0).
  std::vector<uint32_t> reset_base(unsigned rb) const {
    // The rotate field counts pairs of bits: 4 is a rotation right by 8, the same as << 24. A base
    // of 0x0c012340 is built from 0x0c000000, 0x12000 and 0x340; its bits 3..0 must be 0 too.
    return {0xe3a00000u | rb << 12 | 0x400 | (base_ >> 24),  // mov rb, #top << 24
            0xe3800000u | rb << 16 | rb << 12 | 0xa00 | ((base_ >> 12) & 0xff),  // orr #.. << 12
            0xe3800000u | rb << 16 | rb << 12 | 0xe00 | ((base_ >> 4) & 0xff)};  // orr #.. << 4
  }
  uint32_t pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  std::mt19937& rng() { return rng_; }

 private:
  uint32_t low() { return pick(0, 7); }
  uint32_t base() { return pick(8, 11); }

  uint32_t data_processing() {
    const uint32_t opcode = pick(0, 15);
    const bool test = opcode >= 8 && opcode <= 11;
    // With S clear, these four opcodes encode status register transfers and other instructions.
    const uint32_t s = test ? 1 : pick(0, 1);
    const uint32_t rn = opcode == 13 || opcode == 15 ? 0 : pick(0, 12);  // MOV, MVN: no Rn
    const uint32_t rd = test ? 0 : low();                                // TST..CMN: no Rd
    uint32_t operand;
    switch (pick(0, 2)) {
      case 0:  // immediate
        operand = 1u << 25 | pick(0, 15) << 8 | pick(0, 255);
        break;
      case 1:  // register, shifted by an immediate
        operand = pick(0, 31) << 7 | pick(0, 3) << 5 | pick(0, 12);
        break;
      default:  // register, shifted by a register
        operand = low() << 8 | pick(0, 3) << 5 | 1u << 4 | low();
    }
    return opcode << 21 | s << 20 | rn << 16 | rd << 12 | operand;
  }
  uint32_t multiply() {
    // On ARMv4 a flag-setting multiply leaves C meaningless, so the caller decides whether S may
    // appear.
    const uint32_t s = multiply_flags_ ? pick(0, 1) : 0;
    uint32_t rd = low(), rm = low();
    while (rm == rd) rm = low();
    if (pick(0, 1)) {  // MUL, MLA (MUL's Rn field is zero)
      const uint32_t accumulate = pick(0, 1);
      return accumulate << 21 | s << 20 | rd << 16 | (accumulate ? low() : 0) << 12 | low() << 8 |
             0x90 | rm;
    }
    uint32_t hi = low();  // UMULL, UMLAL, SMULL, SMLAL: RdHi, RdLo and Rm distinct
    while (hi == rd || hi == rm) hi = low();
    return 1u << 23 | pick(0, 3) << 21 | s << 20 | hi << 16 | rd << 12 | low() << 8 | 0x90 | rm;
  }
  uint32_t single_transfer() {
    const uint32_t load = pick(0, 1), byte = pick(0, 1), up = pick(0, 1);
    // Writeback only by whole words, so that the bases stay aligned.
    const uint32_t pre = byte ? 1 : pick(0, 3) != 0;
    // Post-indexing writes the base back by itself; W set there would select LDRT or STRT.
    const uint32_t writeback = pre && !byte ? pick(0, 3) == 0 : 0;
    const uint32_t rn = base(), rd = low();
    uint32_t offset;
    if (pick(0, 3) == 0)  // r12 (16), shifted left by 0..2
      offset = 1u << 25 | pick(0, 2) << 7 | 12;
    else
      offset = byte ? pick(0, 0x3ff) : pick(0, 0xff) * 4;
    return 1u << 26 | pre << 24 | up << 23 | byte << 22 | writeback << 21 | load << 20 | rn << 16 |
           rd << 12 | offset;
  }
  uint32_t halfword_transfer() {
    const uint32_t load = pick(0, 1), up = pick(0, 1);
    const uint32_t sh = load ? pick(1, 3) : 1;  // STRH; LDRH, LDRSB, LDRSH
    // Halfword offsets are even, to keep the access aligned. The encoding splits the offset: 0x5a
    // puts 5 in bits 11..8 and 0xa in bits 3..0.
    const uint32_t offset = (sh == 2 ? pick(0, 255) : pick(0, 127) * 2);
    return 1u << 24 | up << 23 | 1u << 22 | load << 20 | base() << 16 | low() << 12 |
           (offset & 0xf0) << 4 | 1u << 7 | sh << 5 | 1u << 4 | (offset & 0xf);
  }
  uint32_t swap() {
    return 1u << 24 | pick(0, 1) << 22 | base() << 16 | low() << 12 | 0x90 | low();
  }
  uint32_t block_transfer() {
    // Never empty, which would be unpredictable, and without r8 to r11, so that a load cannot
    // overwrite its own base.
    const uint32_t list = pick(1, 0xff);
    return 4u << 25 | pick(0, 1) << 24 | pick(0, 1) << 23 | pick(0, 1) << 21 | pick(0, 1) << 20 |
           base() << 16 | list;
  }
  uint32_t branch(size_t remaining) {
    const uint32_t skip = remaining > 1 ? pick(0, std::min<size_t>(3, remaining - 1)) : 0;
    // The pc reads 8 ahead, hence skip - 1: skip 2 gives 1 and passes over two words, skip 0 gives
    // 0xffffff (-1) and reaches the next word.
    return 5u << 25 | pick(0, 1) << 24 | (skip - 1 + 0) % 0x1000000;  // target pc+8+4*(skip-1)
  }

  std::mt19937 rng_;
  uint32_t base_;
  bool multiply_flags_;
};

}  // namespace

ArmStream make_arm_stream(uint32_t seed, size_t instructions, uint32_t code_address,
                          uint32_t data_address, uint32_t data_size, bool multiply_flags) {
  (void)code_address;
  // The middle leaves room for offsets and writeback in both directions.
  const uint32_t base = data_address + data_size / 2;
  Generator g(seed, base, multiply_flags);
  ArmStream s;
  while (s.code.size() < instructions) {
    // Each full group of 16 words is 12 of base reload and 4 drawn ones, which limits the drift
    // from writeback; 32 instructions hold 8 drawn.
    if (s.code.size() % 16 == 0)
      for (unsigned rb = 8; rb <= 11; ++rb)
        for (uint32_t w : g.reset_base(rb)) s.code.push_back(w);
    const uint32_t w = g.next(instructions - s.code.size());
    if (armv5_differences(w) || classify_arm(w) != ArmKind::kPlain) continue;
    s.code.push_back(w);
  }
  s.end_offset = 4 * static_cast<uint32_t>(s.code.size());
  s.code.push_back(0xeafffffe);  // b .
  for (unsigned n = 0; n < 15; ++n) s.registers[n] = g.rng()();
  for (unsigned n = 8; n <= 11; ++n) s.registers[n] = base;
  s.registers[12] = 16;
  // Bits 7..5 stay 0: ARM state, interrupts enabled.
  s.cpsr = (g.rng()() & 0xf0000000u) | 0x10;  // random flags, user mode
  s.data.resize(data_size);
  for (auto& b : s.data) b = static_cast<uint8_t>(g.rng()());
  return s;
}

}  // namespace s3cev40
