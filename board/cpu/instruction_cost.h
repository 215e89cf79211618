#pragma once
// What an instruction costs on the ARM7TDMI: its class's S, N and I cycles (the core's
// instruction cycle table), with each S and N cycle priced as the bus access it is (an
// opcode fetch, a data access, the fetches at a new PC) by the memory it touches
// (memory_timing.h).
//
// The engines price an instruction when they first meet it (Dynarmic at translation,
// Unicorn per block), from its address and encoding alone. What that cannot know is assumed:
// a data access whose address comes from a register goes to SDRAM, in another row than the
// code (so the code's row is opened again after it); a PC loaded or computed at run time
// lands in the code's own bank, in another row. The engines correct the assumption for the
// accesses they see happen (device registers, ROM and flash reads) with
// data_access_correction. A multiply is priced at its worst case (m = 4): the multiplier's
// value is not known when the instruction is priced.
#include <cstdint>
#include <string>

#include "sim/memory_timing.h"

namespace s3cev40 {

// One row of the cycle table per class.
enum class CostClass : uint8_t {
  kAlu,                 // 1S
  kAluRegisterShift,    // 1S+1I
  kAluPc,               // 2S+1N
  kAluRegisterShiftPc,  // 2S+1N+1I
  kStatus,              // MRS, MSR: 1S
  kMul,                 // 1S+mI
  kMla,                 // 1S+(m+1)I
  kMull,                // UMULL, SMULL: 1S+(m+1)I
  kMlal,                // UMLAL, SMLAL: 1S+(m+2)I
  kLoad,                // LDR, LDRB, LDRH, LDRSB, LDRSH: 1S+1N+1I
  kLoadPc,              // LDR into PC: 2S+2N+1I
  kStore,               // STR, STRB, STRH: 2N
  kLoadMultiple,        // LDM of n registers: nS+1N+1I
  kLoadMultiplePc,      // LDM of n registers with PC: (n+1)S+2N+1I
  kStoreMultiple,       // STM of n registers: (n-1)S+2N
  kSwap,                // SWP, SWPB: 1S+2N+1I
  kBranch,              // B, BL, Thumb B: 2S+1N
  kBranchExchange,      // BX: 2S+1N
  kSwi,                 // 2S+1N
  kUndefined,           // 2S+1N+1I (coprocessor instructions too: there is no coprocessor)
  kThumbBlPrefix,       // the first half of Thumb BL: 1S
  kThumbBl,             // Thumb BL, both halves: 3S+1N
  kConditionFailed,     // 1S
  kExceptionEntry,      // IRQ, FIQ, aborts: 2S+1N
  kCount,
};

struct CostRow {
  CostClass klass;
  const char* name;
  const char* formula;  // the core's cycle count for the class
};
// The table, indexed by CostClass.
const CostRow& cost_row(CostClass klass);

// An instruction as the pricing sees it.
struct InstructionShape {
  CostClass klass = CostClass::kAlu;
  uint8_t internal = 0;          // I cycles, besides a multiply's m
  int8_t multiplier = -1;        // the register holding the multiplier (m), or -1
  bool signed_multiply = false;  // early termination on all ones as well as all zeros
  uint8_t data_count = 0;        // data accesses (a swap: its read; its write follows)
  uint8_t data_size = 4;         // bytes per data access
  bool data_write = false;       // the data accesses are stores
  bool swap = false;             // a read and then a write of one address
  bool fetch_n = false;          // its own opcode fetch is non-sequential (after a store)
  bool writes_pc = false;        // fetches at a new PC follow
  bool static_target = false;    // ... at `target`, known from the encoding
  uint32_t target = 0;
  bool static_data = false;  // the data address is known from the encoding (pc-relative)
  uint32_t data_address = 0;
  bool vector = false;  // fetches at an exception vector follow
  uint32_t vector_address = 0;
};

InstructionShape arm_shape(uint32_t pc, uint32_t word);
// A Thumb instruction: a halfword, or a BL pair as one word (prefix low, suffix high).
InstructionShape thumb_shape(uint32_t pc, uint32_t instruction);
// The shape of entering an exception (not by SWI or an undefined instruction) at `vector`.
InstructionShape exception_shape(uint32_t vector);

// m, the multiplier's significant bytes (1..4).
unsigned multiplier_bytes(uint32_t multiplier, bool signed_multiply);
// The multiplier's value cannot be known: the worst case.
inline constexpr unsigned kUnknownMultiplierBytes = 4;

// Cycles of `shape` at `pc`, with a multiply's m given, the data where the shape says or
// where it is assumed to be.
unsigned instruction_cycles(const InstructionShape& shape, const MemoryTiming& timing, uint32_t pc,
                            bool thumb, unsigned m = kUnknownMultiplierBytes);

// The cycles of `shape` before its first data access: its opcode fetch (both halves' for a
// Thumb BL). A device access is seen that many cycles after its instruction starts.
unsigned cycles_before_data(const InstructionShape& shape, const MemoryTiming& timing, uint32_t pc,
                            bool thumb);

// One data access by the instruction at `code_pc` as it happened, with the reopening of
// the code's SDRAM row after it when it left that row.
unsigned data_access_cycles(const MemoryTiming& timing, uint32_t code_pc, uint32_t address,
                            unsigned size, bool sequential, bool write);
// A data access that went to `address` where instruction_cycles assumed another place: the
// cycles to add (or take away) to make the instruction's price the access's own.
int data_access_correction(const MemoryTiming& timing, uint32_t code_pc, uint32_t address,
                           unsigned size, bool sequential, bool write);

}  // namespace s3cev40
