#pragma once
// What one bus access of the CPU costs, in MCLK cycles, as the firmware has programmed the
// memory controller (bank widths, ROM/SRAM access times, page mode, SDRAM timing) and the
// cache (on or off, the write buffer, the stall option, the two non-cacheable areas).
//
// The board fills it from the memory controller's and the system configuration's registers
// whenever the firmware writes them; the CPU engines price every instruction's S and N
// cycles with it (see instruction_cost.h). Every value the chip's manual leaves open is one
// of the constants at the top of memory_timing.cpp.
#include <array>
#include <cstdint>

namespace s3cev40 {

// One external bank as its BANKCON (and BWSCON's width, MRSRB's latency) describes it.
struct BankTiming {
  enum class Kind : uint8_t { kRomSram, kDram, kSdram };
  Kind kind = Kind::kRomSram;
  uint8_t width = 2;         // bytes per bus beat: 1, 2 or 4
  uint8_t access = 14;       // ROM/SRAM: Tacs + Tcos + Tacc + Tcoh + Tcah per beat
  uint8_t page_access = 0;   // ROM/SRAM page mode: Tacp per beat inside a page; 0: no page mode
  uint16_t page_bytes = 0;   // ROM/SRAM page mode: the page, in bytes
  uint8_t ras_to_cas = 4;    // SDRAM/DRAM: Trcd
  uint8_t precharge = 4;     // SDRAM: Trp (from REFRESH)
  uint8_t cas_latency = 1;   // SDRAM: CL
  uint32_t row_bytes = 512;  // SDRAM: one row (columns × width)
};

// The cache as SYSCFG and NCACHBE0/1 set it.
struct CacheSetup {
  bool on = false;            // SYSCFG's cache mode is 4 KB or 8 KB
  bool stall = true;          // SYSCFG.SE: one more cycle on a non-sequential cached access
  bool write_buffer = false;  // SYSCFG.WE
  std::array<uint32_t, 2> uncached_begin{};  // the non-cacheable areas [begin, end)
  std::array<uint32_t, 2> uncached_end{};
};

class MemoryTiming {
 public:
  // Zero-wait memory everywhere and no cache until set: every access costs one cycle.
  MemoryTiming();

  void set_bank(int bank, const BankTiming& timing) { banks_[bank] = timing; }
  void set_sdram_bank_bytes(uint32_t bytes) { sdram_bank_bytes_ = bytes; }
  void set_cache(const CacheSetup& cache) { cache_ = cache; }
  const BankTiming& bank(int bank) const { return banks_[bank]; }
  const CacheSetup& cache() const { return cache_; }
  bool zero_wait() const { return zero_wait_; }
  void set_zero_wait(bool on) { zero_wait_ = on; }

  // The bank an address decodes to: 0..7, or -1 for the chip's own areas (its registers, the
  // cache and internal SRAM) and for what lies beyond every bank.
  int bank_of(uint32_t address) const;
  bool in_sdram(uint32_t address) const;
  // Whether two addresses fall in one open SDRAM row (the same bank and row).
  bool same_row(uint32_t a, uint32_t b) const;
  // The cycles a row miss adds to an SDRAM access (Trp + Trcd); 0 outside SDRAM.
  unsigned row_miss_cycles(uint32_t address) const;
  // Whether the cache answers for the address (a read hits, a write goes through).
  bool cached(uint32_t address) const;

  struct Access {
    uint32_t address;
    uint8_t size;     // 1, 2 or 4
    bool sequential;  // S cycle (the address follows the previous one) or N
    bool write;
    bool row_open = true;  // SDRAM: the row is open (else precharge and activate first)
  };
  // One access by the CPU, including its own cycle: 1 at zero wait.
  unsigned cycles(const Access& access) const;

 private:
  unsigned rom_sram(const BankTiming& bank, const Access& a) const;
  unsigned sdram(const BankTiming& bank, const Access& a) const;

  std::array<BankTiming, 8> banks_{};
  uint32_t sdram_bank_bytes_ = 32u << 20;
  CacheSetup cache_;
  bool zero_wait_ = true;
};

}  // namespace s3cev40
