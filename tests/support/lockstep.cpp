/*
 * Runs two CPU engines over the same program and reports the first instruction after which their
 * states differ. The reference behaves as an ARM926 (ARMv5) and the subject as an ARM7TDMI
 * (ARMv4T), so the decoders at the top name the differences that are expected between them.
 * run_steps compares after each instruction; run_blocks compares after larger chunks and, on a
 * mismatch, rewinds both engines to the last agreement and lets run_steps find the place. The
 * engines and the region memory belong to the caller and are changed by both runs.
 */
#include "support/lockstep.h"

#include <cstring>

#include "cpu/armv4t.h"
#include "sim/hex.h"

namespace s3cev40 {

namespace {

std::string differs(const std::string& what, uint32_t reference, uint32_t subject) {
  return what + " " + hex_word(reference) + " (reference) " + hex_word(subject);
}

constexpr const char* kMovedBaseStored =
    "STM with writeback stores its base, when a lower register comes first, as written back "
    "on the ARM7TDMI, as it was on the ARM926";

// Bits 7..4 equal to 1001 with bits 27..24 clear select the multiplies; SWP shares the low pattern
// but has bit 24 set. Bit 20 is S.
bool is_multiply_with_s(uint32_t w) {
  return (w & 0x0f0000f0) == 0x00000090 && (w >> 20 & 1);  // MULS MLAS UMULLS ... SMLALS
}

}  // namespace

// Returns a mask of CPSR bits for compare() to ignore after this instruction; bit 29 is C.
uint32_t armv5_cpsr_differences(uint32_t word, bool thumb) {
  // ARMv4 leaves C unpredictable after a multiply with S; ARMv5 keeps it.
  if (thumb) return (word & 0xffc0) == 0x4340 ? 1u << 29 : 0;  // MULS
  return is_multiply_with_s(word) ? 1u << 29 : 0;
}

// Judges the instruction word alone, without registers or condition, and returns the first reason
// that fits or null. Differences that depend on an address are left to armv5_access_differences.
const char* armv5_differences(uint32_t w) {
  if (classify_arm(w) == ArmKind::kUndefined)
    return "undefined on ARMv4T, executed on ARMv5 (BLX, CLZ, LDRD, QADD, ..., coprocessors)";
  // Bits 27..25: 0 holds register data processing and the multiplies, 2 and 3 are single
  // transfers, 4 is LDM and STM. Bit 20 set means a load in the transfer classes.
  const uint32_t klass = w >> 25 & 7;
  if ((klass == 2 || klass == 3) && !(w >> 20 & 1) && (w >> 12 & 15) == 15)
    return "STR PC stores pc+12 on the ARM7TDMI, pc+8 on ARMv5";
  if (klass == 4 && !(w >> 20 & 1) && (w >> 15 & 1))
    return "STM with PC stores pc+12 on the ARM7TDMI, pc+8 on ARMv5";
  if ((klass == 2 || klass == 3 || klass == 4) && (w >> 20 & 1) &&
      (klass == 4 ? (w >> 15 & 1) : (w >> 12 & 15) == 15))
    return "a load into PC switches to Thumb on bit 0 on ARMv5, never on ARMv4T";
  // Needs writeback, the base in the register list and a lower register listed too. For STMIA r1!,
  // {r0, r1} the mask (1 << 1) - 1 finds r0, so it matches; {r1, r2} leaves nothing below r1 and
  // does not.
  if (klass == 4 && !(w >> 20 & 1) && (w >> 21 & 1) && (w >> (w >> 16 & 15) & 1) &&
      (w & ((1u << (w >> 16 & 15)) - 1)))
    return kMovedBaseStored;
  const bool misc = (w >> 23 & 3) == 2 && !(w >> 20 & 1);  // MRS, MSR, BX
  // Bit 4 set with bit 7 clear means the shift amount comes from a register; with both set the
  // word is a multiply or a halfword transfer.
  if (klass == 0 && (w & 0x90) == 0x10 && !misc && ((w >> 16 & 15) == 15 || (w & 15) == 15))
    return "a register-specified shift reads PC as pc+12 on the ARM7TDMI, pc+8 on the ARM926";
  return nullptr;
}

namespace {

// reg(15) holds the address of the instruction about to run, while an instruction that reads PC
// sees it two instructions ahead.
uint32_t operand_reg(const CpuEngine& cpu, unsigned n, bool thumb) {
  return n == 15 ? cpu.reg(15) + (thumb ? 4 : 8) : cpu.reg(n);
}

// The address an ARM halfword or word load reads, before any writeback.
uint32_t arm_load_address(uint32_t w, const CpuEngine& cpu, bool halfword) {
  const uint32_t base = operand_reg(cpu, w >> 16 & 15, false);
  if (!(w >> 24 & 1)) return base;  // post-indexed
  uint32_t offset;
  // The 8-bit immediate is split, with its high half in bits 11..8: 1 there and 3 in bits 3..0
  // give 0x13.
  if (halfword)
    offset = (w >> 22 & 1) ? ((w >> 4 & 0xf0) | (w & 0xf)) : cpu.reg(w & 15);
  else if (!(w >> 25 & 1))
    offset = w & 0xfff;
  else if ((w >> 5 & 3) == 0)  // LSL by an immediate; other shifts give no unaligned offset
    offset = cpu.reg(w & 15) << (w >> 7 & 31);
  else
    return base & ~3u;
  return (w >> 23 & 1) ? base + offset : base - offset;
}

// Must be called before the instruction is stepped, because it works out the address from the
// current registers and flags. An instruction whose condition fails reads nothing and so cannot
// differ.
const char* arm_access_differences(uint32_t w, const CpuEngine& cpu) {
  if ((w >> 28) == 0xf || !condition_passed(w >> 28, cpu.cpsr())) return nullptr;
  const uint32_t klass = w >> 25 & 7;
  const bool load = w >> 20 & 1;
  if (!load) return nullptr;
  // Bit 5 marks a halfword, which leaves out LDRSB and the multiplies that share bits 7 and 4.
  if (klass == 0 && (w & 0x90) == 0x90 && (w >> 5 & 1) && arm_load_address(w, cpu, true) & 1)
    return "a halfword load from an odd address: the ARM7TDMI rotates the aligned halfword "
           "(LDRSH: the byte), the ARM926 reads the two bytes there";
  if ((klass == 2 || klass == 3) && !(w >> 22 & 1) && arm_load_address(w, cpu, false) & 3)
    return "an unaligned LDR: the ARM7TDMI rotates the aligned word, the ARM926 reads the four "
           "bytes there";
  if (klass == 4 && cpu.reg(w >> 16 & 15) & 3)
    return "an LDM from a base with bits 1..0 set: the ARM7TDMI ignores them, the ARM926 reads "
           "unaligned words";
  return nullptr;
}

const char* thumb_access_differences(uint16_t h, const CpuEngine& cpu) {
  if (thumb_stores_moved_base(h)) return kMovedBaseStored;
  const auto reg = [&](unsigned n) { return cpu.reg(n); };
  // Only the halfword loads leave the chain with an address, for the odd-address test at the end;
  // word loads and LDM return inside it because they test two bits.
  uint32_t address = 0;
  if ((h & 0xf800) == 0x8800)  // LDRH Rd, [Rb, #imm5 * 2]
    address = reg(h >> 3 & 7) + 2 * (h >> 6 & 31);
  else if ((h & 0xfe00) == 0x5a00 || (h & 0xfe00) == 0x5e00)  // LDRH, LDRSH Rd, [Rb, Ro]
    address = reg(h >> 3 & 7) + reg(h >> 6 & 7);
  else if ((h & 0xf800) == 0x6800 || (h & 0xfe00) == 0x5800) {  // LDR imm, LDR register
    address = reg(h >> 3 & 7) + ((h & 0xf800) == 0x6800 ? 4 * (h >> 6 & 31) : reg(h >> 6 & 7));
    return address & 3 ? "an unaligned LDR: the ARM7TDMI rotates the aligned word, the ARM926 "
                         "reads the four bytes there"
                       : nullptr;
  } else if ((h & 0xf800) == 0xc800 || (h & 0xfe00) == 0xbc00) {  // LDMIA, POP
    const uint32_t base = reg((h & 0xf800) == 0xc800 ? h >> 8 & 7 : 13);
    return base & 3 ? "an LDM from a base with bits 1..0 set: the ARM7TDMI ignores them, the "
                      "ARM926 reads unaligned words"
                    : nullptr;
  } else {
    return nullptr;
  }
  return address & 1 ? "a halfword load from an odd address: the ARM7TDMI rotates the aligned "
                       "halfword (LDRSH: the byte), the ARM926 reads the two bytes there"
                     : nullptr;
}

}  // namespace

const char* armv5_access_differences(uint32_t word, bool thumb, const CpuEngine& cpu) {
  return thumb ? thumb_access_differences(static_cast<uint16_t>(word), cpu)
               : arm_access_differences(word, cpu);
}

Lockstep::Lockstep(CpuEngine& reference, CpuEngine& subject, std::vector<LockstepRegion> regions)
    : ref_(reference), sub_(subject), regions_(std::move(regions)) {}

uint32_t Lockstep::code_at(uint32_t pc, bool thumb) const {
  for (const LockstepRegion& r : regions_) {
    // The unsigned offset rejects a pc below the region too, and the whole word must fit: 0x1000
    // bytes allow offsets up to 0xffc. A region needs at least 4 bytes, or the limit wraps.
    if (pc - r.address <= r.size - 4) {
      uint32_t w;
      std::memcpy(&w, r.reference + (pc - r.address), 4);
      return thumb ? (w & 0xffff) : w;
    }
  }
  return 0;
}

// Returns the first difference in a fixed order: visible registers, CPSR outside the mask, the
// current mode's SPSR, then memory. Registers banked in other modes are not compared until a mode
// change makes them visible.
std::optional<std::string> Lockstep::compare(uint32_t cpsr_mask) const {
  for (unsigned n = 0; n < 16; ++n)
    if (ref_.reg(n) != sub_.reg(n))
      return differs("r" + std::to_string(n), ref_.reg(n), sub_.reg(n));
  if ((ref_.cpsr() & ~cpsr_mask) != (sub_.cpsr() & ~cpsr_mask))
    return differs("cpsr", ref_.cpsr(), sub_.cpsr());
  const CpuMode mode = ref_.mode();
  if (ref_.spsr(mode) != sub_.spsr(mode)) return differs("spsr", ref_.spsr(mode), sub_.spsr(mode));
  for (const LockstepRegion& r : regions_) {
    if (std::memcmp(r.reference, r.subject, r.size) == 0) continue;
    // Runs only after memcmp has found a mismatch, to name the word. It reads 4 bytes at a time,
    // so region sizes must be multiples of 4.
    for (uint32_t off = 0; off < r.size; off += 4) {
      uint32_t a, b;
      std::memcpy(&a, r.reference + off, 4);
      std::memcpy(&b, r.subject + off, 4);
      if (a != b) return differs("memory at " + hex_word(r.address + off), a, b);
    }
  }
  return std::nullopt;
}

LockstepReport Lockstep::run_steps(uint64_t count, const std::function<bool()>& done) {
  LockstepReport report;
  // A difference present at the start would otherwise be blamed on the first instruction.
  if (auto d = compare()) {
    report.divergence = Divergence{0, ref_.reg(15), 0, "before the first instruction: " + *d};
    return report;
  }
  for (uint64_t i = 0; i < count && !(done && done()); ++i) {
    // The word and its known differences are taken before stepping, since the step can change the
    // registers, the flags and even the code itself.
    const bool thumb = ref_.thumb();
    const uint32_t pc = ref_.reg(15);
    const uint32_t word = code_at(pc, thumb);
    const char* known = armv5_access_differences(word, thumb, ref_);
    if (!known && !thumb) known = armv5_differences(word);
    ref_.step();
    sub_.step();
    ++report.compared;
    if (auto d = compare(armv5_cpsr_differences(word, thumb))) {
      if (known) *d += std::string(" (by design: ") + known + ")";
      // Only a known difference with masking_ on lets the run continue; an unexplained one ends
      // it.
      if (!known || !masking_) {
        report.divergence = Divergence{report.compared, pc, word, *d};
        return report;
      }
      // The post-increment is zero only once, so first_masked keeps the earliest case while masked
      // counts them.
      if (!report.masked++) report.first_masked = Divergence{report.compared, pc, word, *d};
      restore(ref_, take_snapshot(sub_, false), true);  // on from the ARM7TDMI's state
    }
  }
  return report;
}

// Chunks are given in cycles, so the engines can stop at different instructions and must be
// levelled before comparing. With counts of 1000 and 1600 the one behind runs 300 cycles, at most
// 300 instructions plus the overshoot; from a gap of 256 down it steps singly. The guard ends the
// loop if the counts never meet.
void Lockstep::align_instruction_counts() {
  for (int guard = 0; guard < 1'000'000; ++guard) {
    const uint64_t a = ref_.instructions(), b = sub_.instructions();
    if (a == b) return;
    CpuEngine& behind = a < b ? ref_ : sub_;
    const uint64_t gap = a < b ? b - a : a - b;
    if (gap > 256)  // a run may overshoot by a block, so cover half the gap at a time
      behind.run(gap / 2);  // every instruction costs at least a cycle
    else
      behind.step();
  }
}

namespace {
// The order is the index into a snapshot's banked and spsr arrays, so take_snapshot and restore
// must share it.
constexpr CpuMode kBanks[6] = {CpuMode::kUser,       CpuMode::kFiq,   CpuMode::kIrq,
                               CpuMode::kSupervisor, CpuMode::kAbort, CpuMode::kUndefined};
}

Lockstep::Snapshot Lockstep::take_snapshot(const CpuEngine& cpu, bool reference) const {
  Snapshot s;
  s.cpsr = cpu.cpsr();
  for (unsigned n = 0; n < 16; ++n) s.regs[n] = cpu.reg(n);
  for (int b = 0; b < 6; ++b) {
    // r8 to r14 go to indexes 0 to 6.
    for (unsigned n = 8; n < 15; ++n) s.banked[b][n - 8] = cpu.banked_reg(kBanks[b], n);
    s.spsr[b] = cpu.spsr(kBanks[b]);
  }
  for (const LockstepRegion& r : regions_) {
    const uint8_t* memory = reference ? r.reference : r.subject;
    s.memory.emplace_back(memory, memory + r.size);
  }
  return s;
}

void Lockstep::restore(CpuEngine& cpu, const Snapshot& s, bool reference) {
  for (int b = 0; b < 6; ++b) {
    for (unsigned n = 8; n < 15; ++n) cpu.set_banked_reg(kBanks[b], n, s.banked[b][n - 8]);
    cpu.set_spsr(kBanks[b], s.spsr[b]);
  }
  // CPSR comes before the plain registers because its mode decides which bank set_reg writes to.
  cpu.set_cpsr(s.cpsr);
  for (unsigned n = 0; n < 16; ++n) cpu.set_reg(n, s.regs[n]);
  for (size_t i = 0; i < regions_.size(); ++i) {
    const LockstepRegion& r = regions_[i];
    std::memcpy(reference ? r.reference : r.subject, s.memory[i].data(), r.size);
    // The copied bytes may be code the engine has already translated.
    cpu.invalidate(r.address, r.size);
  }
}

// Compares only at chunk ends, so a difference that cancels out within a chunk goes unnoticed.
// chunk must not be zero, or the loop never advances.
LockstepReport Lockstep::run_blocks(uint64_t cycles, uint64_t chunk) {
  LockstepReport report;
  const uint64_t start = ref_.instructions();
  Snapshot agreed = take_snapshot();
  uint64_t agreed_at = 0;
  for (uint64_t ran = 0; ran < cycles; ran += chunk) {
    ref_.run(chunk);
    sub_.run(chunk);
    align_instruction_counts();
    report.compared = ref_.instructions() - start;
    if (auto d = compare()) {
      // Replay from the last agreement one step at a time to name the instruction.
      restore(ref_, agreed, true);
      restore(sub_, agreed, false);
      // Covers the instructions since the last agreement and one more: agreeing at 5000 and
      // differing at 6000 allows 1001 steps.
      const LockstepReport replay = run_steps(report.compared - agreed_at + 1);
      if (replay.divergence) {
        report.divergence = *replay.divergence;
        // The replay counts from zero, so a hit at its step 37 after agreement at 5000 becomes
        // instruction 5037.
        report.divergence->instruction += agreed_at;
        report.compared = agreed_at + replay.compared;
      } else {
        // Stepping may not reproduce what running in blocks showed, or masking_ may have absorbed
        // it; the original difference is then reported with the pc reached by the replay.
        report.divergence = Divergence{
            report.compared, ref_.reg(15), code_at(ref_.reg(15), ref_.thumb()),
            *d + " (not found again stepping from pc " + hex_word(agreed.regs[15]) + ")"};
      }
      return report;
    }
    agreed = take_snapshot();
    agreed_at = report.compared;
  }
  return report;
}

}  // namespace s3cev40
