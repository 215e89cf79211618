#pragma once
// The chip's own start, for a board that boots from flash: no monitor, the CPU at the reset
// vector, and every exception through the vectors at the bottom of the flash.
#include <cstdint>
#include <optional>

#include "cpu/cpu_engine.h"

namespace s3cev40 {

// Clears SDRAM (its contents are undefined at power-on; cleared, every run is alike) and sets
// the CPU as the chip resets it: every register of every mode 0, the SPSRs 0, supervisor mode
// with IRQ and FIQ disabled in ARM state; returns the address it starts at, 0.
uint32_t enter_reset_vector(CpuEngine& cpu, uint8_t* ram);

// The vector the chip takes for `kind`: 0x04 undefined, 0x08 SWI, 0x0c and 0x10 the aborts,
// 0x1c FIQ, 0x18 IRQ, or for an IRQ in vectored mode the vector of `vectored_source` (the
// interrupt controller answers the fetch at 0x18 with a branch there): 0x20 EINT0 .. 0xc0 ADC.
uint32_t hardware_vector(CpuException kind, std::optional<int> vectored_source = std::nullopt);

}  // namespace s3cev40
