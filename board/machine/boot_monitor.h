#pragma once
// The board's boot monitor, done in C++ before the first instruction: it loads the image's
// segments into SDRAM, clears its zero-initialised data, fills every pseudo-vector slot with
// a monitor handler that reports an unexpected exception, sets the stacks of every mode and
// enters `main` in supervisor mode with IRQ and FIQ disabled.
#include <cstdint>
#include <optional>
#include <string>

#include "cpu/cpu_engine.h"
#include "io/elf.h"
#include "sim/memory_map.h"
#include "soc/memory_controller.h"

namespace s3cev40 {

// The pseudo-vector table in SDRAM, through which the monitor forwards every exception and
// interrupt: 34 slots (pISR_RESET .. pISR_USB), interrupt source k's at kPseudoVectorSources + 4k.
inline constexpr uint32_t kPseudoVectorBase = 0x0c7fff00;
inline constexpr int kPseudoVectorCount = 34;
inline constexpr uint32_t kPseudoVectorReset = kPseudoVectorBase + 0x00,
                          kPseudoVectorUndef = kPseudoVectorBase + 0x04,
                          kPseudoVectorSwi = kPseudoVectorBase + 0x08,
                          kPseudoVectorPabort = kPseudoVectorBase + 0x0c,
                          kPseudoVectorDabort = kPseudoVectorBase + 0x10,
                          kPseudoVectorIrq = kPseudoVectorBase + 0x18,
                          kPseudoVectorFiq = kPseudoVectorBase + 0x1c,
                          kPseudoVectorSources = kPseudoVectorBase + 0x20;

// The name of the slot at `address` as the firmware's board header spells it (pISR_TIMER0).
const char* pseudo_vector_name(uint32_t address);

// Monitor code in ROM. Each is a branch to itself; the board recognises the addresses.
inline constexpr uint32_t kMonitorHandlers = 0x00000100;  // + 4 x slot index
inline constexpr uint32_t kMainReturn = 0x00000200;       // main's return address
inline constexpr uint32_t kCallReturn = 0x00000204;       // return address of host calls

// Stacks the monitor sets, below the pseudo-vector table (each grows down).
inline constexpr uint32_t kStackUnd = 0x0c7ff000, kStackAbt = 0x0c7fe000, kStackFiq = 0x0c7fd000,
                          kStackIrq = 0x0c7fc000, kStackSvc = 0x0c7f0000, kStackSys = 0x0c7e0000;
// What the monitor keeps for itself at the top of the RAM: the stacks (64 KiB for the lowest,
// the system mode's) and the pseudo-vector table. An image's segments stay below.
inline constexpr uint32_t kMonitorAreaBase = kStackSys - 0x10000;

// Every ROM word a branch to itself, so that a stray jump into the monitor stops visibly.
void install_monitor_rom(uint8_t* rom);
// Throws ElfError naming the image when a segment lies outside the board's RAM or reaches
// into the monitor's area.
void check_image_fits(const ElfImage& image);
// Clears RAM, loads `image` into it, fills the pseudo-vectors and sets the CPU up to enter
// `main` (the entry point when the image has none); returns the address it enters.
uint32_t enter_main(CpuEngine& cpu, uint8_t* ram, const ElfImage& image);

// The memory controller as the monitor leaves it for `main` (the 13 registers from BWSCON to
// MRSRB7, in the order of the one STMIA that writes them): 16-bit SDRAM in bank 6 with its
// timing and refresh, the boot flash at 6 clocks; the firmware's own writes change them.
extern const uint32_t kMonitorMemorySetup[kMemoryControllerRegisters];
void program_memory_controller(MemoryController& controller);

// The pseudo-vector the monitor forwards `kind` through: an IRQ through the slot of
// `vectored_source` (the source the interrupt controller answered with in vectored mode),
// otherwise through pISR_IRQ; an FIQ through pISR_FIQ.
uint32_t pseudo_vector_slot(CpuException kind, std::optional<int> vectored_source = std::nullopt);
// The monitor handler of the pseudo-vector at `slot`.
constexpr uint32_t monitor_handler(uint32_t slot) {
  return kMonitorHandlers + (slot - kPseudoVectorBase);
}
// Whether `pc` is one of the monitor's handlers.
bool is_monitor_handler(uint32_t pc);
// What the monitor's code at `pc` is ("monitor handler for pISR_FIQ", "monitor ROM"); none
// outside ROM.
std::optional<std::string> describe_monitor(uint32_t pc);

}  // namespace s3cev40
