#pragma once
// The memory controller: bus width and wait control (BWSCON), the eight banks' timing
// (BANKCON0..7), SDRAM refresh (REFRESH), the SDRAM banks' size (BANKSIZE) and their mode
// registers (MRSRB6/7), 13 registers from 0x01c80000, written by firmware at start-up in one
// STM.
//
// The registers hold what is written (reserved bits read 0) from their reset values. They
// set what each access costs (bank_timing, which the board hands the CPU's memory timing
// after every write), not what memory holds: SDRAM is usable before and at once after they
// are written. Bank 0's width is not written: BWSCON's DW0 reads the OM pins, strapped on
// the board for the boot flash's 16 bits.
#include <cstdint>
#include <functional>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/memory_timing.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kMemoryControllerBase = 0x01c80000;
inline constexpr int kMemoryControllerRegisters = 13;
inline constexpr uint32_t kMemoryControllerSize = 4 * kMemoryControllerRegisters;
inline constexpr int kBanks = 8;

class MemoryController : public Device {
 public:
  enum class MemoryType { kRomSram, kFpDram, kEdoDram, kSdram };

  explicit MemoryController(Context& ctx);

  std::string name() const override { return "memory controller"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return registers_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // The register at `offset` (0x00 BWSCON .. 0x30 MRSRB7) as the CPU reads it.
  uint32_t value(uint32_t offset) const { return registers_[offset]; }

  // What the registers say of bank 0..7.
  unsigned bank_width_bytes(int bank) const;         // 1, 2 or 4
  bool bank_wait_enabled(int bank) const;            // nWAIT sampled (banks 1..7)
  MemoryType bank_type(int bank) const;              // banks 6 and 7 may be DRAM or SDRAM
  unsigned access_cycles(int bank) const;            // Tacc of a ROM/SRAM bank, in MCLK cycles
  unsigned sdram_ras_to_cas_cycles(int bank) const;  // Trcd of an SDRAM bank
  unsigned sdram_cas_latency(int bank) const;        // from MRSRB6/7
  uint32_t sdram_bank_bytes() const;                 // each of banks 6 and 7, from BANKSIZE
  bool refresh_enabled() const;
  // Bank 0..7's timing as the registers set it.
  BankTiming bank_timing(int bank) const;
  // Called after every write (the timing may have changed).
  void set_written_listener(std::function<void()> listener) { written_ = std::move(listener); }

 private:
  RegisterNotes notes_;
  RegisterFile<MemoryController> registers_;
  std::function<void()> written_;
};

}  // namespace s3cev40
