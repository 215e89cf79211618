#pragma once
// Where things are in the board's address space, and the boot monitor's own layout.
#include <cstdint>

namespace s3cev40 {

inline constexpr uint32_t kRomBase = 0x00000000, kRomSize = 2u << 20;
inline constexpr uint32_t kRamBase = 0x0c000000, kRamSize = 8u << 20;
inline constexpr uint32_t kSfrBase = 0x01c00000, kSfrSize = 0x00400000;
inline constexpr uint32_t kSegsAddress = 0x02140000;
inline constexpr uint32_t kKeypadAddress = 0x06000000;
inline constexpr uint32_t kBoardDevicePage = 0x1000;
inline constexpr uint32_t kImageBase = 0x0c100000;

// The pseudo-vector table the monitor forwards exceptions through: 34 slots.
inline constexpr uint32_t kSlotBase = 0x0c7fff00;
inline constexpr int kSlotCount = 34;
inline constexpr uint32_t kSlotReset = kSlotBase + 0x00, kSlotUndef = kSlotBase + 0x04,
                          kSlotSwi = kSlotBase + 0x08, kSlotPabort = kSlotBase + 0x0c,
                          kSlotDabort = kSlotBase + 0x10, kSlotIrq = kSlotBase + 0x18,
                          kSlotFiq = kSlotBase + 0x1c;

// Monitor code in ROM. Each is a branch to itself; the core recognises the addresses.
inline constexpr uint32_t kMonitorHandlers = 0x00000100;  // + 4 x slot index
inline constexpr uint32_t kMainReturn = 0x00000200;       // main's return address
inline constexpr uint32_t kCallReturn = 0x00000204;       // return address of host calls
inline constexpr uint32_t kBranchToSelf = 0xeafffffe;     // b .

// Stacks the monitor sets, below the pseudo-vector table (each grows down).
inline constexpr uint32_t kStackUnd = 0x0c7ff000, kStackAbt = 0x0c7fe000, kStackFiq = 0x0c7fd000,
                          kStackIrq = 0x0c7fc000, kStackSvc = 0x0c7f0000, kStackSys = 0x0c7e0000;

inline bool in_ram(uint32_t a) { return a - kRamBase < kRamSize; }
inline bool in_rom(uint32_t a) { return a - kRomBase < kRomSize; }

// The slot's name as the firmware's board header spells it (pISR_TIMER0, ...).
const char* slot_name(int index);

}  // namespace s3cev40
