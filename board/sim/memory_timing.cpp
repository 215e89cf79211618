#include "sim/memory_timing.h"

#include <algorithm>

namespace s3cev40 {

namespace {

// Values the chip's manual leaves open, chosen here.
// An access to the chip's register block (behind the bridge to the peripheral bus).
constexpr unsigned kSfrCycles = 3;
// The internal SRAM and the cache's tag and LRU areas answer in one cycle.
constexpr unsigned kInternalCycles = 1;
// A cache hit: one cycle, as internal SRAM (the cache is that RAM).
constexpr unsigned kCacheHitCycles = 1;
// A store into the write buffer: one cycle (the buffer is never full here).
constexpr unsigned kBufferedWriteCycles = 1;
// Before anything is programmed (zero-wait memory).
constexpr unsigned kZeroWaitCycles = 1;

constexpr uint32_t kSfrBegin = 0x01c00000, kSfrEnd = 0x02000000;
constexpr uint32_t kSdramBase = 0x0c000000;
constexpr uint32_t kInternalBegin = 0x10000000, kInternalEnd = 0x10004800;

unsigned beats(unsigned size, unsigned width) { return std::max(1u, size / width); }

}  // namespace

MemoryTiming::MemoryTiming() {
  for (BankTiming& b : banks_) b = BankTiming{};
  banks_[6].kind = banks_[7].kind = BankTiming::Kind::kSdram;
}

int MemoryTiming::bank_of(uint32_t a) const {
  if (a < kSfrBegin) return 0;
  if (a < kSfrEnd) return -1;
  if (a < kSdramBase) return static_cast<int>(a >> 25);
  if (a - kSdramBase < sdram_bank_bytes_) return 6;
  if (a - kSdramBase < 2 * uint64_t{sdram_bank_bytes_}) return 7;
  return -1;
}

bool MemoryTiming::in_sdram(uint32_t a) const {
  const int b = bank_of(a);
  return b >= 6 && banks_[b].kind == BankTiming::Kind::kSdram;
}

bool MemoryTiming::same_row(uint32_t a, uint32_t b) const {
  if (!in_sdram(a) || bank_of(a) != bank_of(b)) return false;
  const uint32_t row = banks_[bank_of(a)].row_bytes;
  return a / row == b / row;
}

unsigned MemoryTiming::row_miss_cycles(uint32_t a) const {
  if (zero_wait_ || !in_sdram(a)) return 0;
  const BankTiming& b = banks_[bank_of(a)];
  return b.precharge + b.ras_to_cas;
}

bool MemoryTiming::cached(uint32_t a) const {
  if (!cache_.on || bank_of(a) < 0) return false;
  for (int i = 0; i < 2; ++i)
    if (a >= cache_.uncached_begin[i] && a < cache_.uncached_end[i]) return false;
  return true;
}

unsigned MemoryTiming::cycles(const Access& a) const {
  if (zero_wait_) return kZeroWaitCycles;
  if (a.address >= kInternalBegin && a.address < kInternalEnd) return kInternalCycles;
  if (a.address >= kSfrBegin && a.address < kSfrEnd) return kSfrCycles;
  if (cached(a.address)) {
    if (!a.write) return kCacheHitCycles + (!a.sequential && cache_.stall ? 1 : 0);
    if (cache_.write_buffer) return kBufferedWriteCycles;
  }
  const int b = bank_of(a.address);
  if (b < 0) return kZeroWaitCycles;  // nothing there: the abort path prices nothing more
  const BankTiming& bank = banks_[b];
  return bank.kind == BankTiming::Kind::kRomSram ? rom_sram(bank, a) : sdram(bank, a);
}

// Normal mode: every beat pays the whole access. Page mode: a sequential access inside the
// page pays Tacp per beat; the first beat of a new page or of a non-sequential access pays
// the whole access.
unsigned MemoryTiming::rom_sram(const BankTiming& bank, const Access& a) const {
  const unsigned n = beats(a.size, bank.width);
  if (bank.page_access == 0) return n * bank.access;
  const bool page_start = bank.page_bytes == 0 || a.address % bank.page_bytes == 0;
  const unsigned first = a.sequential && !page_start ? bank.page_access : bank.access;
  return first + (n - 1) * bank.page_access;
}

// SDRAM: one READ or WRITE command per beat (the burst length is 1); a read waits CL after
// its last command; a row miss precharges and activates first. DRAM is priced as SDRAM
// with CL 1.
unsigned MemoryTiming::sdram(const BankTiming& bank, const Access& a) const {
  const unsigned n = beats(a.size, bank.width);
  const unsigned latency = a.write                                 ? 0
                           : bank.kind == BankTiming::Kind::kSdram ? bank.cas_latency
                                                                   : 1;
  const unsigned activate = a.row_open ? 0 : bank.precharge + bank.ras_to_cas;
  return activate + n + latency;
}

}  // namespace s3cev40
