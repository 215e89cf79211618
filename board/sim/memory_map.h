#pragma once
// Where things are in the board's address space.
#include <cstdint>

namespace s3cev40 {

inline constexpr uint32_t kRomBase = 0x00000000, kRomSize = 2u << 20;
inline constexpr uint32_t kRamBase = 0x0c000000, kRamSize = 8u << 20;
inline constexpr uint32_t kSfrBase = 0x01c00000, kSfrSize = 0x00400000;
inline constexpr uint32_t kSegsAddress = 0x02140000;
inline constexpr uint32_t kKeypadAddress = 0x06000000;
inline constexpr uint32_t kBoardDevicePage = 0x1000;
inline constexpr uint32_t kImageBase = 0x0c100000;
// The chip's eight external banks (bank n from n * 32 MB) end here; its own cache and SRAM
// areas follow. What the board does not map inside the banks is open bus: stores are lost,
// loads read every byte lane high.
inline constexpr uint32_t kBanksEnd = 0x10000000, kBankSize = 0x02000000;

inline constexpr uint32_t kBranchToSelf = 0xeafffffe;  // b .

inline bool in_ram(uint32_t a) { return a - kRamBase < kRamSize; }
inline bool in_rom(uint32_t a) { return a - kRomBase < kRomSize; }
inline bool in_banks(uint32_t a) { return a < kBanksEnd; }
// What a load of `size` bytes reads where nothing drives the bus: 0xff in every byte lane.
inline uint32_t open_bus_value(unsigned size) { return size >= 4 ? ~0u : (1u << 8 * size) - 1; }

}  // namespace s3cev40
