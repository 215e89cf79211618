#pragma once
// The ARM7TDMI's rules (ARMv4T) that a user-mode JIT leaves to its host: which encodings
// exist, where each exception goes and with what link value, the condition codes, the PSR
// write rules. Pure functions, shared by the engines and their tests.
#include <cstdint>

#include "cpu/cpu_engine.h"

namespace s3cev40 {

struct ExceptionVector {
  CpuMode mode;
  uint32_t vector;  // address of the hardware vector
  uint32_t masks;   // CPSR bits set on entry (I always, F for reset and FIQ)
};
ExceptionVector exception_vector(CpuException kind);
// LR on entry. `address`: the instruction that raised the exception (undefined, SWI, aborts)
// or the next instruction to execute (IRQ, FIQ).
uint32_t exception_link(CpuException kind, uint32_t address, bool thumb);
// Priority when several are due at once: lower is taken first.
int exception_priority(CpuException kind);
const char* exception_name(CpuException kind);

// Enters `kind` as the ARM7TDMI does: the CPSR goes to the new mode's SPSR, the mode
// changes (switching the banked registers), ARM state, I (and F) set, LR the link value,
// PC the vector. `address` as for exception_link.
void enter_arm_exception(CpuEngine& cpu, CpuException kind, uint32_t address);

bool valid_mode(uint32_t mode_bits);
// Whether `mode` has an SPSR (every mode but user and system).
bool has_spsr(CpuMode mode);

// Condition field (bits 31..28) against the CPSR's flags; 0xe always, 0xf never.
bool condition_passed(uint32_t cond, uint32_t cpsr);

// What an ARM-state word is on the ARM7TDMI.
enum class ArmKind {
  kPlain,      // an ARMv4T instruction the JIT executes as the ARM7TDMI does
  kSystem,     // needs the system layer: MRS, MSR, an ALU op writing PC with S, LDM/STM ^,
               // a register-specified shift reading or writing PC, LDM loading its
               // written-back base, STM storing it (the base after a lower register)
  kUndefined,  // ARMv5+ or coprocessor: takes the undefined-instruction trap
};
ArmKind classify_arm(uint32_t word);
// A Thumb halfword: ARMv5+ encodings (BLX, BKPT, the v6 misc group, ...) are undefined.
bool thumb_undefined(uint16_t half);
// A Thumb STMIA whose base is in its list after a lower register: the ARM7TDMI stores the
// written-back base for it (writeback comes after the first register is stored), which the
// JIT does not; the system layer does it (as it does ARM STM with writeback).
bool thumb_stores_moved_base(uint16_t half);

// The encodings the system layer substitutes for a word it handles itself: both raise the
// JIT's undefined-instruction exception at exactly that address.
inline constexpr uint32_t kArmTrapWord = 0xe7f000f0;
inline constexpr uint16_t kThumbTrapHalf = 0xde00;

// The CPSR bits an MSR may change: `fields` is the instruction's field mask (bit 0 control,
// bit 3 flags; the x and s bytes are reserved on ARMv4T), user mode changes only the flags,
// and the T bit never changes through MSR.
uint32_t msr_cpsr_mask(uint32_t fields, bool privileged);
// The SPSR bits an MSR may change: every byte its field mask names.
uint32_t msr_spsr_mask(uint32_t fields);

inline uint32_t rotate_right(uint32_t v, unsigned n) {
  n &= 31;
  return n == 0 ? v : (v >> n) | (v << (32 - n));
}

}  // namespace s3cev40
