#pragma once
// The differential harness: the same program on two CPU engines (the reference and the one
// under test) in lockstep, comparing registers, CPSR and the memory they write, and naming
// the first instruction after which they differ.
//
// Differences that are ARMv5 (the reference is an ARM926) against ARMv4T by design are
// masked: the C flag after a multiply with S (armv5_cpsr_differences) always; the instructions
// armv5_differences() and armv5_access_differences() name are reported as a divergence that
// says why, or, with set_masking(true), passed: the reference takes the subject's state (the
// ARM7TDMI's) after one and the run goes on, counted in the report. Aborts are not compared:
// the reference enters them at the end of its translated block, having loaded 0.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu_engine.h"

namespace s3cev40 {

// Memory both engines use, compared after each step or block; restored (and invalidated)
// when a per-block run replays from its last agreement.
struct LockstepRegion {
  uint32_t address;
  uint32_t size;
  uint8_t* reference;
  uint8_t* subject;
};

struct Divergence {
  uint64_t instruction;  // instructions both had run when it showed
  uint32_t pc;           // the instruction after which they differ (per-step mode), or the
                         // reference's PC at the sync point (per-block mode)
  uint32_t word;         // its encoding (a halfword in Thumb state)
  std::string what;      // "r3 0x00000001 (reference) 0x00000002", "memory 0x0c008004 ..."
};

struct LockstepReport {
  uint64_t compared = 0;  // instructions compared
  std::optional<Divergence> divergence;
  uint64_t masked = 0;                     // known differences the reference was brought past
  std::optional<Divergence> first_masked;  // the first, with why (`what`)
};

// The CPSR bits whose value after `word` differs between ARMv5 and ARMv4T by design (the C
// flag after a multiply with S), or 0.
uint32_t armv5_cpsr_differences(uint32_t word, bool thumb);
// Why the ARM-state `word` cannot be compared between the engines, or nullptr.
const char* armv5_differences(uint32_t word);
// Why `word` (ARM, or a Thumb halfword), about to run on `cpu` in its state now, cannot be
// compared between the engines because of the address it loads from, or nullptr: a halfword
// load from an odd address, an LDM or POP from a base with bits 1..0 set, an unaligned LDR
// (and, in Thumb, an STMIA storing its moved base).
const char* armv5_access_differences(uint32_t word, bool thumb, const CpuEngine& cpu);

class Lockstep {
 public:
  Lockstep(CpuEngine& reference, CpuEngine& subject, std::vector<LockstepRegion> regions);

  // One instruction at a time on both, comparing after each, for up to `count` instructions
  // or until `done` says so (checked before each).
  LockstepReport run_steps(uint64_t count, const std::function<bool()>& done = {});
  // Both run `chunk` cycles at a time and are brought to the same instruction count, then
  // compared; for up to `cycles`. At a difference, both go back to the state where they last
  // agreed and run again one step at a time, to name the instruction (programs that touch
  // only the regions' memory replay exactly).
  LockstepReport run_blocks(uint64_t cycles, uint64_t chunk);

  // The first difference between the two engines now, or nullopt.
  std::optional<std::string> compare(uint32_t cpsr_mask = 0) const;
  // After an instruction that differs by design, the reference goes on from the subject's
  // state instead of the run stopping there (per-step mode).
  void set_masking(bool on) { masking_ = on; }

 private:
  struct Snapshot {
    uint32_t cpsr;
    uint32_t regs[16];      // of the current mode
    uint32_t banked[6][7];  // r8..r14 of user, FIQ, IRQ, SVC, abort, undefined
    uint32_t spsr[6];
    std::vector<std::vector<uint8_t>> memory;  // of each region
  };
  uint32_t code_at(uint32_t pc, bool thumb) const;
  void align_instruction_counts();
  Snapshot take_snapshot(const CpuEngine& cpu, bool reference) const;
  Snapshot take_snapshot() const { return take_snapshot(ref_, true); }
  void restore(CpuEngine& cpu, const Snapshot& s, bool reference);

  CpuEngine& ref_;
  CpuEngine& sub_;
  std::vector<LockstepRegion> regions_;
  bool masking_ = false;
};

}  // namespace s3cev40
