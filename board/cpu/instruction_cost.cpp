/*
 * Prices ARM and Thumb instructions in clock cycles in two stages. Decoding turns an opcode and
 * its address into an InstructionShape: a cost class, internal cycles, data accesses and whether
 * pc is written. Pricing then walks that shape against a MemoryTiming, adding up opcode fetches,
 * internal cycles, data accesses and the refill after a jump. Decoding sees no register values, so
 * a data address taken from a register is priced at kAssumedData, and data_access_correction gives
 * the difference once the real address is known. The code keeps no state between calls; the caller
 * supplies the multiplier's cycle count.
 */
#include "cpu/instruction_cost.h"

#include "cpu/armv4t.h"

namespace s3cev40 {

namespace {

// clang-format off
constexpr CostRow kTable[] = {
    // class                           name                              formula
    {CostClass::kAlu,                 "data processing",                 "1S"},
    {CostClass::kAluRegisterShift,    "data processing, register shift", "1S+1I"},
    {CostClass::kAluPc,               "data processing writing pc",      "2S+1N"},
    {CostClass::kAluRegisterShiftPc,  "register shift writing pc",       "2S+1N+1I"},
    {CostClass::kStatus,              "mrs, msr",                        "1S"},
    {CostClass::kMul,                 "mul",                             "1S+mI"},
    {CostClass::kMla,                 "mla",                             "1S+(m+1)I"},
    {CostClass::kMull,                "umull, smull",                    "1S+(m+1)I"},
    {CostClass::kMlal,                "umlal, smlal",                    "1S+(m+2)I"},
    {CostClass::kLoad,                "ldr",                             "1S+1N+1I"},
    {CostClass::kLoadPc,              "ldr pc",                          "2S+2N+1I"},
    {CostClass::kStore,               "str",                             "2N"},
    {CostClass::kLoadMultiple,        "ldm",                             "nS+1N+1I"},
    {CostClass::kLoadMultiplePc,      "ldm with pc",                     "(n+1)S+2N+1I"},
    {CostClass::kStoreMultiple,       "stm",                             "(n-1)S+2N"},
    {CostClass::kSwap,                "swp",                             "1S+2N+1I"},
    {CostClass::kBranch,              "b, bl",                           "2S+1N"},
    {CostClass::kBranchExchange,      "bx",                              "2S+1N"},
    {CostClass::kSwi,                 "swi",                             "2S+1N"},
    {CostClass::kUndefined,           "undefined",                       "2S+1N+1I"},
    {CostClass::kThumbBlPrefix,       "thumb bl, first half",            "1S"},
    {CostClass::kThumbBl,             "thumb bl",                        "3S+1N"},
    {CostClass::kConditionFailed,     "condition failed",                "1S"},
    {CostClass::kExceptionEntry,      "exception entry",                 "2S+1N"},
};
// clang-format on
static_assert(std::size(kTable) == static_cast<size_t>(CostClass::kCount));

// Where a data access whose address comes from a register is assumed to go: the SDRAM's
// top, where the monitor keeps the stacks, in another row than the code.
constexpr uint32_t kAssumedData = 0x0c7f0000;

// Both the vectors and the two fetches priced there are in ARM code, even when the instruction
// that traps is Thumb.
constexpr uint32_t kUndefinedVector = 0x04, kSwiVector = 0x08;

// Leaves the other fields at their defaults, which the pricing reads as no data access, no jump
// and no multiplier.
InstructionShape simple(CostClass klass) {
  InstructionShape s;
  s.klass = klass;
  return s;
}

// Sets vector but not writes_pc: instruction_cycles adds a refill for each of the two, so setting
// both would charge the jump twice.
InstructionShape vectored(CostClass klass, uint32_t vector, uint8_t internal) {
  InstructionShape s = simple(klass);
  s.vector = true;
  s.vector_address = vector;
  s.internal = internal;
  return s;
}

// A target known from the encoding lets instruction_cycles check whether it lies in the code's
// open SDRAM row; a target from a register is priced as a row miss.
InstructionShape branch_to(CostClass klass, uint32_t target) {
  InstructionShape s = simple(klass);
  s.writes_pc = s.static_target = true;
  s.target = target;
  return s;
}

// Bit 4 means a shift by register only when the operand is not an immediate. For example
// 0xe1a0f00e (mov pc, lr) has opcode 13, rd 15 and bit 4 clear, which gives kAluPc.
InstructionShape data_processing(uint32_t w) {
  const bool immediate = w >> 25 & 1;
  const bool register_shift = !immediate && (w >> 4 & 1);
  const unsigned opcode = w >> 21 & 15, rd = w >> 12 & 15;
  const bool test = opcode >= 8 && opcode <= 11;
  if (test && !(w >> 20 & 1)) return simple(CostClass::kStatus);  // MRS, MSR
  InstructionShape s;
  // The test opcodes (TST, TEQ, CMP, CMN) have no destination, so 15 in their rd field is not a
  // jump.
  s.writes_pc = rd == 15 && !test;
  s.klass = s.writes_pc ? (register_shift ? CostClass::kAluRegisterShiftPc : CostClass::kAluPc)
                        : (register_shift ? CostClass::kAluRegisterShift : CostClass::kAlu);
  s.internal = register_shift ? 1 : 0;
  return s;
}

// Records which register holds the multiplier, not its value. internal carries just the fixed part
// of the formula, 0 for mul up to 2 for the long accumulate; the m part is added in
// instruction_cycles from its argument.
InstructionShape multiply(uint32_t w) {
  InstructionShape s;
  s.multiplier = static_cast<int8_t>(w >> 8 & 15);
  const bool accumulate = w >> 21 & 1;
  if ((w & 0x0f8000f0) == 0x00800090) {  // UMULL, UMLAL, SMULL, SMLAL
    s.signed_multiply = w >> 22 & 1;
    s.klass = accumulate ? CostClass::kMlal : CostClass::kMull;
    s.internal = accumulate ? 2 : 1;
  } else {
    s.signed_multiply = true;
    s.klass = accumulate ? CostClass::kMla : CostClass::kMul;
    s.internal = accumulate ? 1 : 0;
  }
  return s;
}

// A store has no internal cycle but breaks the sequence of opcode fetches, so fetch_n makes its
// fetch nonsequential: with the data access that is the 2N of the table. Callers that can work out
// the address from pc fill in static_data afterwards.
InstructionShape transfer(bool load, bool to_pc, unsigned size) {
  InstructionShape s;
  s.data_count = 1;
  s.data_size = static_cast<uint8_t>(size);
  s.data_write = !load;
  if (load) {
    s.internal = 1;
    s.writes_pc = to_pc;
    s.klass = to_pc ? CostClass::kLoadPc : CostClass::kLoad;
  } else {
    s.fetch_n = true;
    s.klass = CostClass::kStore;
  }
  return s;
}

// Bit 15 of the list is pc, so a load with it also pays a refill. For example list 0x8010 (r4, pc)
// gives two data accesses (N+S), one fetch (S), one internal cycle and the refill (N+S), which is
// 3S+2N+1I, the table's formula for n = 2.
InstructionShape block_transfer(bool load, uint32_t list) {
  InstructionShape s;
  const unsigned n = __builtin_popcount(list & 0xffff);
  s.data_count = static_cast<uint8_t>(n == 0 ? 1 : n);  // an empty list still moves a word
  s.data_write = !load;
  if (load) {
    s.internal = 1;
    s.writes_pc = list >> 15 & 1;
    s.klass = s.writes_pc ? CostClass::kLoadMultiplePc : CostClass::kLoadMultiple;
  } else {
    s.fetch_n = true;
    s.klass = CostClass::kStoreMultiple;
  }
  return s;
}

InstructionShape halfword_transfer(uint32_t pc, uint32_t w) {
  const bool load = w >> 20 & 1;
  const unsigned op = w >> 5 & 3;  // 1 H, 2 SB, 3 SH
  InstructionShape s = transfer(load, load && (w >> 12 & 15) == 15, op == 2 ? 1 : 2);
  const bool immediate = w >> 22 & 1, pre = w >> 24 & 1;
  // The address is known here only for a pc base with an immediate offset applied before the
  // access. The offset is split over two nibbles: 0xe1df01b2 holds 1 and 2, so 0x12, and reads pc
  // + 8 + 0x12.
  if ((w >> 16 & 15) == 15 && immediate && pre) {
    const uint32_t offset = (w >> 4 & 0xf0) | (w & 0xf);
    s.static_data = true;
    s.data_address = (w >> 23 & 1) ? pc + 8 + offset : pc + 8 - offset;
  }
  return s;
}

InstructionShape single_transfer(uint32_t pc, uint32_t w) {
  const bool load = w >> 20 & 1;
  InstructionShape s = transfer(load, load && (w >> 12 & 15) == 15, (w >> 22 & 1) ? 1 : 4);
  // Bit 25 has the opposite sense to data processing: set, it means a register offset, whose value
  // is unknown here.
  if ((w >> 16 & 15) == 15 && !(w >> 25 & 1) && (w >> 24 & 1)) {
    const uint32_t offset = w & 0xfff;
    s.static_data = true;
    s.data_address = (w >> 23 & 1) ? pc + 8 + offset : pc + 8 - offset;
  }
  return s;
}

// The order matters: multiplies, swaps, bx and halfword transfers use encodings that
// data_processing would otherwise accept and price wrongly, so it comes last.
InstructionShape arm_group0(uint32_t pc, uint32_t w) {
  if ((w & 0x0fc000f0) == 0x00000090 || (w & 0x0f8000f0) == 0x00800090) return multiply(w);
  // transfer supplies the read; the swap flag makes data_cycles add the write to the same address.
  if ((w & 0x0fb00ff0) == 0x01000090) {
    InstructionShape s = transfer(true, false, (w >> 22 & 1) ? 1 : 4);
    s.klass = CostClass::kSwap;
    s.swap = true;
    return s;
  }
  // As data processing this pattern has opcode 9 with the S bit clear, so it would be priced as a
  // status transfer without its refill.
  if ((w & 0x0ffffff0) == 0x012fff10) {
    InstructionShape s = simple(CostClass::kBranchExchange);
    s.writes_pc = true;
    return s;
  }
  // Bits 7 and 4 both set rule out a shift by register, which keeps bit 7 clear; nonzero bits 5
  // and 6 tell a halfword or signed transfer from multiply and swap.
  if ((w & 0x90) == 0x90 && (w & 0x60) != 0) return halfword_transfer(pc, w);
  return data_processing(w);
}

}  // namespace

// The class is the index, so the rows must stay in the order of CostClass; the static_assert
// checks their number, not their order.
const CostRow& cost_row(CostClass klass) { return kTable[static_cast<size_t>(klass)]; }

// The condition field does not affect the price: the shape is that of an instruction that runs.
// One whose condition fails has to be priced through kConditionFailed instead.
InstructionShape arm_shape(uint32_t pc, uint32_t w) {
  if (classify_arm(w) == ArmKind::kUndefined)
    return vectored(CostClass::kUndefined, kUndefinedVector, 1);
  switch (w >> 25 & 7) {
    case 0:
      return arm_group0(pc, w);
    case 1:
      return data_processing(w);
    case 2:
    case 3:
      return single_transfer(pc, w);
    case 4:
      return block_transfer(w >> 20 & 1, w);
    case 5: {
      // The left shift brings the sign of the 24-bit offset to bit 31 and the arithmetic right
      // shift leaves it times four. For 0xeafffffe this gives -8, so the target is pc + 8 - 8, the
      // branch itself.
      const int32_t offset = static_cast<int32_t>(w << 8) >> 6;
      return branch_to(CostClass::kBranch, pc + 8 + static_cast<uint32_t>(offset));
    }
    case 7:
      if (w >> 24 & 1) return vectored(CostClass::kSwi, kSwiVector, 0);
      [[fallthrough]];
    default:  // coprocessor instructions: no coprocessor answers
      return vectored(CostClass::kUndefined, kUndefinedVector, 1);
  }
}

namespace {

InstructionShape thumb_alu_group(uint16_t h) {
  const unsigned op = h >> 6 & 15;
  if (op == 13) {  // MUL Rd, Rm: the multiplier is Rd
    InstructionShape s = simple(CostClass::kMul);
    s.multiplier = static_cast<int8_t>(h & 7);
    s.signed_multiply = true;
    return s;
  }
  const bool register_shift = op == 2 || op == 3 || op == 4 || op == 7;  // LSL LSR ASR ROR
  InstructionShape s = simple(register_shift ? CostClass::kAluRegisterShift : CostClass::kAlu);
  s.internal = register_shift ? 1 : 0;
  return s;
}

// The top bit of rd is stored apart, in bit 7: 0x46f7 (mov pc, lr) gives 7 | 8 = 15. Op 1 is CMP,
// which writes no register, so rd 15 is no jump there.
InstructionShape thumb_high_register(uint16_t h) {
  const unsigned op = h >> 8 & 3;
  const unsigned rd = (h & 7) | (h >> 4 & 8);
  if (op == 3) {  // BX
    InstructionShape s = simple(CostClass::kBranchExchange);
    s.writes_pc = true;
    return s;
  }
  if (op != 1 && rd == 15) {  // ADD, MOV to PC
    InstructionShape s = simple(CostClass::kAluPc);
    s.writes_pc = true;
    return s;
  }
  return simple(CostClass::kAlu);
}

InstructionShape thumb_register_offset(uint16_t h) {
  const unsigned op = h >> 9 & 7;  // STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
  static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
  return transfer(op >= 3, false, kSize[op]);
}

// The two top condition codes are not branches. For the others the shape is that of a taken
// branch: 0xd0fe has offset -2 * 2 = -4 and so targets itself.
InstructionShape thumb_branches(uint32_t pc, uint16_t h) {
  const unsigned cond = h >> 8 & 15;
  if (cond == 15) return vectored(CostClass::kSwi, kSwiVector, 0);
  if (cond == 14) return vectored(CostClass::kUndefined, kUndefinedVector, 1);
  const int32_t offset = static_cast<int8_t>(h & 0xff) * 2;
  return branch_to(CostClass::kBranch, pc + 4 + static_cast<uint32_t>(offset));
}

// The first halfword is in the low 16 bits and carries the signed upper part of the offset. For
// 0xfffef7ff the parts are -4096 and 4092, together -4, so the target is the pair's own address.
InstructionShape thumb_bl_pair(uint32_t pc, uint32_t pair) {
  const int32_t high = static_cast<int32_t>((pair & 0x7ff) << 21) >> 9;  // offset << 12
  const uint32_t low = (pair >> 16 & 0x7ff) << 1;
  return branch_to(CostClass::kThumbBl, pc + 4 + static_cast<uint32_t>(high) + low);
}

}  // namespace

InstructionShape thumb_shape(uint32_t pc, uint32_t instruction) {
  const auto h = static_cast<uint16_t>(instruction);
  // The second half of a pair is never zero, so a value above 0xffff can only be a BL pair.
  if (instruction > 0xffff) return thumb_bl_pair(pc, instruction);
  if (thumb_undefined(h)) return vectored(CostClass::kUndefined, kUndefinedVector, 1);
  switch (h >> 12) {
    case 0x4:
      if ((h & 0xfc00) == 0x4000) return thumb_alu_group(h);
      if ((h & 0xfc00) == 0x4400) return thumb_high_register(h);
      if ((h & 0xf800) == 0x4800) {  // LDR Rd, [PC, #imm]
        InstructionShape s = transfer(true, false, 4);
        s.static_data = true;
        // pc is rounded down to a word before the offset is added: at 0x8002 with an immediate of
        // 1 the address is 0x8004 + 4 = 0x8008.
        s.data_address = ((pc + 4) & ~3u) + (h & 0xff) * 4;
        return s;
      }
      return simple(CostClass::kAlu);
    case 0x5:
      return thumb_register_offset(h);
    case 0x6:
      return transfer(h >> 11 & 1, false, 4);
    case 0x7:
      return transfer(h >> 11 & 1, false, 1);
    case 0x8:
      return transfer(h >> 11 & 1, false, 2);
    case 0x9:
      return transfer(h >> 11 & 1, false, 4);
    case 0xb:
      if ((h & 0x0600) == 0x0400) {  // PUSH (R: LR), POP (R: PC)
        const bool pop = h >> 11 & 1;
        // Placing the extra register at its real number matters: bit 15 is what makes
        // block_transfer add the refill for a POP into pc.
        const uint32_t extra = (h >> 8 & 1) ? (pop ? 1u << 15 : 1u << 14) : 0;
        return block_transfer(pop, (h & 0xff) | extra);
      }
      return simple(CostClass::kAlu);
    case 0xc:
      return block_transfer(h >> 11 & 1, h & 0xff);
    case 0xd:
      return thumb_branches(pc, h);
    case 0xe: {
      const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(h) << 21) >> 20;
      return branch_to(CostClass::kBranch, pc + 4 + static_cast<uint32_t>(offset));
    }
    case 0xf:
      return simple(CostClass::kThumbBlPrefix);  // a lone half; its pair comes as one word
    default:
      return simple(CostClass::kAlu);  // shifts, add/sub, immediates, add to pc/sp
  }
}

InstructionShape exception_shape(uint32_t vector) {
  return vectored(CostClass::kExceptionEntry, vector, 0);
}

// Gives m, the number of low bytes that matter in the multiplier, from 1 (also for zero) to 4. A
// signed multiply also skips leading ones: 0xffffff80 counts 1 when signed but 4 when unsigned.
unsigned multiplier_bytes(uint32_t v, bool signed_multiply) {
  const auto top_clear = [&](unsigned bits) {
    const uint32_t top = v >> bits, ones = 0xffffffffu >> bits;
    return top == 0 || (signed_multiply && top == ones);
  };
  if (top_clear(8)) return 1;
  if (top_clear(16)) return 2;
  if (top_clear(24)) return 3;
  return 4;
}

namespace {

using Access = MemoryTiming::Access;

// A data access to another SDRAM row closes the code's: the next fetch opens it again,
// unless the cache answers for either.
bool reopens_code_row(const MemoryTiming& t, uint32_t pc, uint32_t data, bool same_row) {
  return !same_row && t.in_sdram(pc) && t.in_sdram(data) && !t.cached(pc) && !t.cached(data);
}

// A sequential opcode fetch: SDRAM keeps the code's row open, unless the fetch starts a row.
unsigned fetch(const MemoryTiming& t, uint32_t address, unsigned size, bool sequential) {
  // The row size is looked up only for SDRAM addresses. With rows of 0x200 bytes, a fetch at
  // offset 0x200 opens a new row and one at 0x204 finds it open.
  const bool row_open = !t.in_sdram(address) || address % t.bank(t.bank_of(address)).row_bytes;
  return t.cycles(Access{address, static_cast<uint8_t>(size), sequential, false, row_open});
}

// The data accesses, and the reopening of the code's SDRAM row after them.
unsigned data_cycles(const InstructionShape& s, const MemoryTiming& t, uint32_t pc) {
  if (s.data_count == 0) return 0;
  // data_access_correction subtracts a price taken at this same assumed address, so the two must
  // change together.
  const uint32_t first = s.static_data ? s.data_address : kAssumedData;
  const bool first_row_open = t.same_row(first, pc);
  unsigned cycles = 0;
  for (unsigned i = 0; i < s.data_count; ++i)
    cycles +=
        t.cycles(Access{first + 4 * i, s.data_size, i > 0, s.data_write, i > 0 || first_row_open});
  if (s.swap) cycles += t.cycles(Access{first, s.data_size, false, true, true});
  // Charged here because fetch takes the code's row to be still open for the next sequential
  // fetch.
  if (reopens_code_row(t, pc, first, first_row_open)) cycles += t.row_miss_cycles(pc);
  return cycles;
}

// The two fetches at a new PC (N, then S): a PC known from the encoding may stay in the
// code's row; one computed at run time is taken to leave it.
unsigned refill_cycles(const MemoryTiming& t, uint32_t target, bool row_open, unsigned width) {
  return t.cycles(Access{target, static_cast<uint8_t>(width), false, false, row_open}) +
         t.cycles(Access{target + width, static_cast<uint8_t>(width), true, false, true});
}

}  // namespace

// Each instruction pays for the opcode fetched while it executes, two instructions ahead of pc,
// not for its own. A Thumb BL pair pays for two, at pc + 4 and pc + 6, and an exception entry for
// one at pc itself. m counts only for shapes with a multiplier register; zero is a valid register
// number, hence the test for >= 0.
unsigned instruction_cycles(const InstructionShape& s, const MemoryTiming& t, uint32_t pc,
                            bool thumb, unsigned m) {
  const unsigned width = thumb ? 2 : 4;
  if (s.klass == CostClass::kConditionFailed) return fetch(t, pc + 2 * width, width, true);
  unsigned cycles = 0;
  if (s.klass == CostClass::kThumbBl) cycles += fetch(t, pc + 2 * width, width, true);
  if (s.klass != CostClass::kExceptionEntry)
    cycles += fetch(t, pc + (s.klass == CostClass::kThumbBl ? 3 : 2) * width, width, !s.fetch_n);
  else
    cycles += fetch(t, pc, width, true);
  cycles += s.internal + (s.multiplier >= 0 ? m : 0);
  cycles += data_cycles(s, t, pc);
  if (s.writes_pc) {
    // A target computed at run time is priced as if it lay in the same memory as pc, but in a
    // closed row.
    const uint32_t target = s.static_target ? s.target : pc;
    const bool row_open = s.static_target && s.data_count == 0 && t.same_row(target, pc);
    cycles += refill_cycles(t, target, row_open, width);
  }
  if (s.vector) cycles += refill_cycles(t, s.vector_address, false, 4);
  return cycles;
}

// Repeats the opcode fetch part of instruction_cycles, without internal cycles, and must stay in
// step with it so that an access is placed at the right time within its instruction.
unsigned cycles_before_data(const InstructionShape& s, const MemoryTiming& t, uint32_t pc,
                            bool thumb) {
  const unsigned width = thumb ? 2 : 4;
  if (s.klass == CostClass::kThumbBl)
    return fetch(t, pc + 2 * width, width, true) + fetch(t, pc + 3 * width, width, true);
  return fetch(t, pc + 2 * width, width, !s.fetch_n);
}

// Prices one access at its real address. The reopening of the code's row is charged on the
// nonsequential access alone, so a block transfer pays for it once, as in data_cycles.
unsigned data_access_cycles(const MemoryTiming& t, uint32_t pc, uint32_t address, unsigned size,
                            bool sequential, bool write) {
  const bool row_open = sequential || t.same_row(address, pc);
  unsigned cycles =
      t.cycles(Access{address, static_cast<uint8_t>(size), sequential, write, row_open});
  if (!sequential && reopens_code_row(t, pc, address, row_open)) cycles += t.row_miss_cycles(pc);
  return cycles;
}

// The result is signed: an access that costs 3 cycles where 8 were assumed gives -5. It fits
// accesses that were priced at kAssumedData; one with static_data was already priced at its real
// address. Sequential accesses are compared with the word after the assumed one, as data_cycles
// prices them.
int data_access_correction(const MemoryTiming& t, uint32_t pc, uint32_t address, unsigned size,
                           bool sequential, bool write) {
  if (t.zero_wait()) return 0;
  return static_cast<int>(data_access_cycles(t, pc, address, size, sequential, write)) -
         static_cast<int>(data_access_cycles(t, pc, kAssumedData + (sequential ? 4 : 0), size,
                                             sequential, write));
}

}  // namespace s3cev40
