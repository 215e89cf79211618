#include "cpu/armv4t.h"

namespace s3cev40 {

ExceptionVector exception_vector(CpuException kind) {
  switch (kind) {
    case CpuException::kReset:
      return {CpuMode::kSupervisor, 0x00, kPsrIrqMask | kPsrFiqMask};
    case CpuException::kUndefined:
      return {CpuMode::kUndefined, 0x04, kPsrIrqMask};
    case CpuException::kSwi:
      return {CpuMode::kSupervisor, 0x08, kPsrIrqMask};
    case CpuException::kPrefetchAbort:
      return {CpuMode::kAbort, 0x0c, kPsrIrqMask};
    case CpuException::kDataAbort:
      return {CpuMode::kAbort, 0x10, kPsrIrqMask};
    case CpuException::kIrq:
      return {CpuMode::kIrq, 0x18, kPsrIrqMask};
    case CpuException::kFiq:
      break;
  }
  return {CpuMode::kFiq, 0x1c, kPsrIrqMask | kPsrFiqMask};
}

uint32_t exception_link(CpuException kind, uint32_t address, bool thumb) {
  switch (kind) {
    case CpuException::kReset:
      return 0;
    case CpuException::kUndefined:
    case CpuException::kSwi:
      return address + (thumb ? 2 : 4);  // the next instruction: `movs pc, lr` returns
    case CpuException::kPrefetchAbort:
    case CpuException::kIrq:
    case CpuException::kFiq:
      return address + 4;  // `subs pc, lr, #4` returns to `address`
    case CpuException::kDataAbort:
      break;
  }
  return address + 8;  // `subs pc, lr, #8` retries the access
}

int exception_priority(CpuException kind) {
  switch (kind) {
    case CpuException::kReset:
      return 1;
    case CpuException::kDataAbort:
      return 2;
    case CpuException::kFiq:
      return 3;
    case CpuException::kIrq:
      return 4;
    case CpuException::kPrefetchAbort:
      return 5;
    default:
      return 6;  // undefined and SWI exclude each other
  }
}

const char* exception_name(CpuException kind) {
  static const char* const names[] = {
      "reset", "undefined instruction", "SWI", "prefetch abort", "data abort", "IRQ", "FIQ"};
  return names[static_cast<int>(kind)];
}

void enter_arm_exception(CpuEngine& cpu, CpuException kind, uint32_t address) {
  const ExceptionVector v = exception_vector(kind);
  const uint32_t old = cpu.cpsr();
  const uint32_t link = exception_link(kind, address, old & kPsrThumb);
  cpu.set_cpsr((old & ~(kPsrModeMask | kPsrThumb)) | static_cast<uint32_t>(v.mode) | v.masks);
  cpu.set_spsr(v.mode, old);
  cpu.set_reg(14, link);
  cpu.set_reg(15, v.vector);
}

bool valid_mode(uint32_t m) {
  switch (static_cast<CpuMode>(m & kPsrModeMask)) {
    case CpuMode::kUser:
    case CpuMode::kFiq:
    case CpuMode::kIrq:
    case CpuMode::kSupervisor:
    case CpuMode::kAbort:
    case CpuMode::kUndefined:
    case CpuMode::kSystem:
      return true;
  }
  return false;
}

bool has_spsr(CpuMode mode) { return mode != CpuMode::kUser && mode != CpuMode::kSystem; }

bool condition_passed(uint32_t cond, uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool result;
  switch (cond >> 1) {
    case 0:
      result = z;
      break;
    case 1:
      result = c;
      break;
    case 2:
      result = n;
      break;
    case 3:
      result = v;
      break;
    case 4:
      result = c && !z;
      break;
    case 5:
      result = n == v;
      break;
    case 6:
      result = !z && n == v;
      break;
    default:
      return cond == 0xe;  // AL; NV never
  }
  return (cond & 1) ? !result : result;
}

namespace {

// Data processing that writes the PC with S set copies the SPSR into the CPSR.
bool alu_returns_from_exception(uint32_t w) {
  const uint32_t opcode = w >> 21 & 0xf;
  const bool test_op = opcode >= 8 && opcode <= 11;  // TST TEQ CMP CMN write no register
  return (w >> 20 & 1) && (w >> 12 & 0xf) == 15 && !test_op;
}

// Data processing with a register-specified shift where PC is an operand or the result: the
// ARM7TDMI reads PC there as the instruction's address + 12 (the shift takes a cycle first).
bool register_shift_touches_pc(uint32_t w) {
  if (!(w >> 4 & 1)) return false;
  for (unsigned field : {16u, 12u, 8u, 0u})
    if ((w >> field & 15) == 15) return true;
  return false;
}

// Bits 27..25 = 000 with bits 7 and 4 set: multiplies, swaps, halfword and signed transfers.
ArmKind classify_multiply_space(uint32_t w) {
  if ((w >> 5 & 3) == 0) {
    if ((w >> 24 & 0xf) == 0) {
      const uint32_t op = w >> 21 & 7;
      return op == 2 || op == 3 ? ArmKind::kUndefined : ArmKind::kPlain;  // UMAAL, MLS
    }
    return (w & 0x0fb00ff0) == 0x01000090 ? ArmKind::kPlain : ArmKind::kUndefined;  // SWP(B)
  }
  const bool load = w >> 20 & 1;
  if (!load && (w >> 6 & 1)) return ArmKind::kUndefined;  // LDRD, STRD
  return ArmKind::kPlain;
}

// Opcodes 10xx without S: the status register transfers and BX; the rest is ARMv5+.
ArmKind classify_misc(uint32_t w) {
  if ((w >> 7 & 1) != 0) return ArmKind::kUndefined;  // SMLAxy and the other DSP multiplies
  switch (w >> 4 & 0xf) {
    case 0x0:
      if ((w & 0x0fbf0fff) == 0x010f0000) return ArmKind::kSystem;  // MRS
      if ((w & 0x0fb0fff0) == 0x0120f000) return ArmKind::kSystem;  // MSR, register
      return ArmKind::kUndefined;
    case 0x1:
      return (w & 0x0ffffff0) == 0x012fff10 ? ArmKind::kPlain : ArmKind::kUndefined;  // BX; CLZ
    default:
      return ArmKind::kUndefined;  // BLX, BKPT, QADD..., BXJ
  }
}

}  // namespace

ArmKind classify_arm(uint32_t w) {
  if ((w >> 28) == 0xf) return ArmKind::kUndefined;  // the unconditional space is ARMv5+
  switch (w >> 25 & 7) {
    case 0:
      if ((w & 0x90) == 0x90) return classify_multiply_space(w);
      if ((w >> 23 & 3) == 2 && !(w >> 20 & 1)) return classify_misc(w);
      if (register_shift_touches_pc(w)) return ArmKind::kSystem;
      return alu_returns_from_exception(w) ? ArmKind::kSystem : ArmKind::kPlain;
    case 1:
      if ((w >> 23 & 3) == 2 && !(w >> 20 & 1))  // MSR immediate; MOVW/MOVT are ARMv6T2
        return (w >> 21 & 1) && (w >> 12 & 0xf) == 0xf ? ArmKind::kSystem : ArmKind::kUndefined;
      return alu_returns_from_exception(w) ? ArmKind::kSystem : ArmKind::kPlain;
    case 3:
      if (w >> 4 & 1) return ArmKind::kUndefined;  // the architecturally undefined space
      [[fallthrough]];
    case 2: {
      const bool store = !(w >> 20 & 1);
      return store && (w >> 12 & 0xf) == 15 ? ArmKind::kSystem : ArmKind::kPlain;  // STR PC
    }
    case 4: {
      const bool user_bank = w >> 22 & 1, store = !(w >> 20 & 1), has_pc = w >> 15 & 1;
      const unsigned rn = w >> 16 & 15;
      const bool base_written = (w >> 21 & 1) && (w >> rn & 1);
      const bool loads_base = !store && base_written;
      const bool stores_moved_base = store && base_written && (w & ((1u << rn) - 1));
      return user_bank || (store && has_pc) || loads_base || stores_moved_base ? ArmKind::kSystem
                                                                               : ArmKind::kPlain;
    }
    case 5:
      return ArmKind::kPlain;  // B, BL
    case 6:
      return ArmKind::kUndefined;  // LDC, STC
    default:
      return (w >> 24 & 1) ? ArmKind::kPlain : ArmKind::kUndefined;  // SWI; CDP, MCR, MRC
  }
}

bool thumb_undefined(uint16_t h) {
  if ((h & 0xf000) == 0xb000)  // miscellaneous: only ADD SP, PUSH and POP exist on ARMv4T
    return !((h & 0xff00) == 0xb000 || (h & 0xf600) == 0xb400);
  if ((h & 0xff80) == 0x4780) return true;  // BLX register
  if ((h & 0xf800) == 0xe800) return true;  // BLX immediate's second half
  return false;
}

bool thumb_stores_moved_base(uint16_t h) {
  const unsigned rb = h >> 8 & 7;
  return (h & 0xf800) == 0xc000 && (h >> rb & 1) && (h & ((1u << rb) - 1));
}

uint32_t msr_cpsr_mask(uint32_t fields, bool privileged) {
  uint32_t mask = 0;
  if (fields & 8) mask |= kPsrFlagsMask;
  if ((fields & 1) && privileged) mask |= 0xffu & ~kPsrThumb;
  return mask;
}

uint32_t msr_spsr_mask(uint32_t fields) {
  uint32_t mask = 0;
  if (fields & 8) mask |= kPsrFlagsMask;
  if (fields & 1) mask |= 0xffu;
  return mask;
}

}  // namespace s3cev40
