/*
 * Builds a random Thumb program, with its starting registers and data, that runs forward and ends
 * at a branch to itself. make_thumb_stream first draws the instructions from ThumbGenerator,
 * noting which halves start one, and only then aims the branches, because their targets depend on
 * the lengths of what follows. Registers, flags and data come last from the same random sequence,
 * so adding or removing a draw changes what is drawn after it.
 */
#include "thumb_stream.h"

#include <random>

namespace s3cev40 {

namespace {

class ThumbGenerator {
 public:
  explicit ThumbGenerator(uint32_t seed) : rng_(seed) {}

  uint32_t pick(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }
  std::mt19937& rng() { return rng_; }

  // One instruction (two halves for BL).
  std::vector<uint16_t> next() {
    const uint32_t kind = pick(0, 99);
    // Shift 3 is left out: that encoding belongs to the add and subtract format on the next line.
    if (kind < 8) return {h(0x0000 | pick(0, 2) << 11 | pick(0, 31) << 6 | any() << 3 | data())};
    if (kind < 16) return {h(0x1800 | pick(0, 3) << 9 | any() << 6 | any() << 3 | data())};
    if (kind < 26) return {h(0x2000 | pick(0, 3) << 11 | data() << 8 | pick(0, 255))};
    if (kind < 40) return {h(0x4000 | pick(0, 15) << 6 | any() << 3 | data())};
    if (kind < 44) return {high_register()};
    if (kind < 47) return {h(0x4800 | data() << 8 | pick(0, 255))};  // LDR Rd, [PC, #imm]
    // The 5 is r5 as the offset register: it holds 16 and is never a destination, so the address
    // keeps the base's alignment.
    if (kind < 55) return {h(0x5000 | pick(0, 7) << 9 | 5u << 6 | base() << 3 | data())};
    if (kind < 65) return {h(0x6000 | pick(0, 3) << 11 | pick(0, 31) << 6 | base() << 3 | data())};
    if (kind < 69) return {h(0x8000 | pick(0, 1) << 11 | pick(0, 31) << 6 | base() << 3 | data())};
    if (kind < 73) return {h(0x9000 | pick(0, 1) << 11 | data() << 8 | pick(0, 255))};
    if (kind < 76) return {h(0xa000 | pick(0, 1) << 11 | data() << 8 | pick(0, 255))};
    if (kind < 81) return {push_pop()};
    // The list is drawn from r0..r4 and is never empty, so it cannot hold the base being written
    // back.
    if (kind < 86) return {h(0xc000 | pick(0, 1) << 11 | base() << 8 | pick(1, 0x1f))};
    return branch();
  }

  // mov r6, r8; mov r7, r9; mov sp, r8.
  static std::vector<uint16_t> reset_bases() { return {0x4646, 0x464f, 0x46c5}; }

 private:
  static uint16_t h(uint32_t v) { return static_cast<uint16_t>(v); }
  uint32_t data() { return pick(0, 4); }
  uint32_t any() { return pick(0, 7); }
  uint32_t base() { return pick(6, 7); }

  // ADD, CMP or MOV of a data register with r8..r12 (which hold constants).
  uint16_t high_register() {
    // Operation 3 would be BX. Drawing 2 and r8, with r0 as the destination, gives 0x4640, mov r0,
    // r8.
    const uint32_t op = pick(0, 2), rs = pick(8, 12);
    return h(0x4400 | op << 8 | 1u << 6 | (rs - 8) << 3 | data());
  }
  uint16_t push_pop() {
    const uint32_t pop = pick(0, 1), list = pick(1, 0x1f);
    const uint32_t lr = pop ? 0 : pick(0, 1);  // POP never loads PC
    return h(0xb400 | pop << 11 | lr << 8 | list);
  }
  // Offsets are filled in once the stream is complete (see aim_branches).
  std::vector<uint16_t> branch() {
    switch (pick(0, 2)) {
      case 0:
        // Conditions 14 and 15 are excluded: 14 is undefined and 15 is SWI.
        return {h(0xd000 | pick(0, 13) << 8)};  // B<cond>
      case 1:
        return {0xe000};  // B
      default:
        return {0xf000, 0xf800};  // BL pair
    }
  }

  std::mt19937 rng_;
};

bool is_branch(uint16_t h) { return (h & 0xf000) == 0xd000 || (h & 0xf800) == 0xe000; }

// Points every branch forward by 0 to 3 instructions, never into a BL pair nor past the end.
void aim_branches(std::vector<uint16_t>& halves, const std::vector<bool>& starts, size_t end,
                  ThumbGenerator& g) {
  for (size_t i = 0; i < end; ++i) {
    const bool bl = halves[i] == 0xf000 && i + 1 < end && halves[i + 1] == 0xf800;
    if (!is_branch(halves[i]) && !bl) continue;
    size_t target = i + (bl ? 2 : 1);
    for (uint32_t skip = g.pick(0, 3); skip > 0 && target < end; --skip) {
      ++target;
      while (target < end && !starts[target]) ++target;
    }
    // Thumb's pc reads two halves ahead, so a plain branch to the very next instruction gives 1 -
    // 2 = -1, which the masks below turn into 0xff or 0x7ff. A BL to the instruction after its
    // pair gives 0.
    const uint32_t offset = static_cast<uint32_t>(target - i - 2);  // in halves from pc + 4
    if (bl)
      halves[i + 1] = static_cast<uint16_t>(0xf800 | (offset & 0x7ff));
    else if ((halves[i] & 0xf000) == 0xd000)
      halves[i] = static_cast<uint16_t>((halves[i] & 0xff00) | (offset & 0xff));
    else
      halves[i] = static_cast<uint16_t>(0xe000 | (offset & 0x7ff));
    if (bl) ++i;
  }
}

}  // namespace

ArmStream make_thumb_stream(uint32_t seed, size_t instructions, uint32_t data_address,
                            uint32_t data_size) {
  ThumbGenerator g(seed);
  std::vector<uint16_t> halves;
  std::vector<bool> starts;  // whether each half starts an instruction
  for (size_t count = 0; count < instructions; ++count) {
    if (count % 16 == 0)
      for (uint16_t r : ThumbGenerator::reset_bases()) {
        halves.push_back(r);
        starts.push_back(true);
      }
    const std::vector<uint16_t> one = g.next();
    for (size_t i = 0; i < one.size(); ++i) {
      halves.push_back(one[i]);
      starts.push_back(i == 0);
    }
  }
  // Taken before the closing branch is appended, so a target equal to end lands on that branch.
  const size_t end = halves.size();
  aim_branches(halves, starts, end, g);
  halves.push_back(0xe7fe);  // b .
  if (halves.size() % 2) halves.push_back(0xe7fe);
  ArmStream s;
  // The earlier half goes in the low 16 bits: 0x4646 then 0x464f becomes 0x464f4646.
  for (size_t i = 0; i < halves.size(); i += 2) s.code.push_back(halves[i] | halves[i + 1] << 16);
  // The middle, because pushes move down from it while immediate offsets and multiple transfers
  // reach up.
  const uint32_t base = data_address + data_size / 2;
  for (unsigned n = 0; n < 15; ++n) s.registers[n] = g.rng()();
  s.registers[5] = 16;
  s.registers[6] = s.registers[7] = s.registers[8] = s.registers[9] = s.registers[13] = base;
  s.cpsr = (g.rng()() & 0xf0000000u) | 0x10 | 0x20;  // random flags, user mode, Thumb
  s.data.resize(data_size);
  for (auto& b : s.data) b = static_cast<uint8_t>(g.rng()());
  s.end_offset = 2 * static_cast<uint32_t>(end);
  return s;
}

}  // namespace s3cev40
