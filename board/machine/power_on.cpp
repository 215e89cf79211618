#include "machine/power_on.h"

#include <cstring>

#include "cpu/armv4t.h"
#include "sim/memory_map.h"

namespace s3cev40 {

namespace {

// Each interrupt source's vector in vectored mode, by its bit in INTPND.
constexpr uint32_t kSourceVectors[26] = {
    0xc0, 0xa0, 0x94, 0x90, 0x8c, 0x88, 0x84, 0x80,  // ADC, RTC, UTXD1/0, SIO, IIC, URXD1/0
    0x74, 0x70, 0x6c, 0x68, 0x64, 0x60,              // TIMER5..TIMER0
    0x54, 0x50, 0x4c, 0x48, 0x44, 0x40,              // UERR01, WDT, BDMA1/0, ZDMA1/0
    0x34, 0x30, 0x2c, 0x28, 0x24, 0x20,              // TICK, EINT4567, EINT3..EINT0
};

}  // namespace

uint32_t enter_reset_vector(CpuEngine& cpu, uint8_t* ram) {
  std::memset(ram, 0, kRamSize);
  cpu.set_cpsr(static_cast<uint32_t>(CpuMode::kSupervisor) | kPsrIrqMask | kPsrFiqMask);
  for (CpuMode mode : {CpuMode::kUser, CpuMode::kFiq, CpuMode::kIrq, CpuMode::kAbort,
                       CpuMode::kUndefined, CpuMode::kSupervisor}) {
    for (unsigned r = 0; r <= 14; ++r) cpu.set_banked_reg(mode, r, 0);
    cpu.set_spsr(mode, 0);
  }
  cpu.set_reg(15, 0);
  return 0;
}

uint32_t hardware_vector(CpuException kind, std::optional<int> vectored_source) {
  if (kind == CpuException::kIrq && vectored_source) return kSourceVectors[*vectored_source];
  return exception_vector(kind).vector;
}

}  // namespace s3cev40
