#include "soc/memory_controller.h"

#include <algorithm>

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kBwscon = 0x00,
  kBankcon0 = 0x04,
  kRefresh = 0x24,
  kBanksize = 0x28,
  kMrsrb6 = 0x2c,
};

// BWSCON: DW0 (bits 2..1) and ENDIAN (bit 0) are pins, read only. BANKCONn: Tacs, Tcos,
// Tacc, Tcoh, Tcah, Tacp, PMC; banks 6 and 7 add the memory type (bits 16..15), SDRAM at reset.
// REFRESH: REFEN, TREFMD, Trp, Trc, Tchr and the counter. BANKSIZE: SCLKEN and BK76MAP.
// MRSRBn: WBL, TM, CL, BT, BL; their reset value is undefined on the chip, 0 here.
constexpr uint32_t kDw0Pins = 0x1u << 1;  // OM[1:0] = 01: 16-bit boot flash, little endian
const RegisterFile<MemoryController>::Table kRegisters = {
    // name      offset  reset     writable
    {"BWSCON", 0x00, kDw0Pins, 0xfffffff0},
    {"BANKCON0..5", 0x04, 0x0700, 0x7fff, nullptr, nullptr, 6},
    {"BANKCON6/7", 0x1c, 0x18008, 0x1ffff, nullptr, nullptr, 2},
    {"REFRESH", 0x24, 0xac0000, 0xff07ff},
    {"BANKSIZE", 0x28, 0x0, 0x17},
    {"MRSRB6/7", 0x2c, 0x0, 0x3ff, nullptr, nullptr, 2},
};

// Tacc field values (bits 10..8) in MCLK cycles.
constexpr unsigned kAccessCycles[8] = {1, 2, 3, 4, 6, 8, 10, 14};

bool sdram_bank(int bank) { return bank == 6 || bank == 7; }

}  // namespace

MemoryController::MemoryController(Context& ctx)
    : notes_(ctx.log, "memory controller", kMemoryControllerBase),
      registers_(*this, kRegisters, kMemoryControllerSize, notes_) {}

void MemoryController::reset() { registers_.reset(); }

uint32_t MemoryController::read(uint32_t offset, unsigned size) {
  return registers_.read(offset, size);
}

void MemoryController::write(uint32_t offset, uint32_t value, unsigned size) {
  registers_.write(offset, value, size);
  if (written_) written_();
}

unsigned MemoryController::bank_width_bytes(int bank) const {
  // DW0 is bits 2..1 (bit 0 is ENDIAN); DWn of the other banks is bits 4n+1..4n.
  const uint32_t dw = (registers_[kBwscon] >> (bank == 0 ? 1 : 4 * bank)) & 0x3;
  return dw == 0 ? 1 : dw == 1 ? 2 : 4;
}

bool MemoryController::bank_wait_enabled(int bank) const {
  return bank > 0 && (registers_[kBwscon] >> (4 * bank + 2) & 1) != 0;
}

MemoryController::MemoryType MemoryController::bank_type(int bank) const {
  if (!sdram_bank(bank)) return MemoryType::kRomSram;
  return static_cast<MemoryType>((registers_[kBankcon0 + 4 * bank] >> 15) & 0x3);
}

unsigned MemoryController::access_cycles(int bank) const {
  return kAccessCycles[(registers_[kBankcon0 + 4 * bank] >> 8) & 0x7];
}

unsigned MemoryController::sdram_ras_to_cas_cycles(int bank) const {
  return 2 + ((registers_[kBankcon0 + 4 * bank] >> 2) & 0x3);
}

unsigned MemoryController::sdram_cas_latency(int bank) const {
  // CL 000 = 1, 010 = 2, 011 = 3 clocks; the reserved 001 is taken as 1, 1xx as 3.
  const unsigned cl = (registers_[kMrsrb6 + (bank == 7 ? 4 : 0)] >> 4) & 0x7;
  return cl <= 1 ? 1 : std::min(cl, 3u);
}

uint32_t MemoryController::sdram_bank_bytes() const {
  const uint32_t map = registers_[kBanksize] & 0x7;
  // 000: 32 MB; 100..111: 2, 4, 8, 16 MB (the reserved 001..011 are taken as 32 MB).
  return map < 4 ? 32u << 20 : (2u << 20) << (map - 4);
}

bool MemoryController::refresh_enabled() const { return (registers_[kRefresh] >> 23 & 1) != 0; }

namespace {

// Tacs, Tcos, Tcoh, Tcah: 0, 1, 2, 4 clocks; Tacp: 2, 3, 4, 6; PMC: 1 (normal), 4, 8, 16 data.
constexpr unsigned kPhaseCycles[4] = {0, 1, 2, 4};
constexpr unsigned kPageAccessCycles[4] = {2, 3, 4, 6};
constexpr unsigned kPageData[4] = {1, 4, 8, 16};

unsigned field(uint32_t value, int shift, uint32_t mask) { return value >> shift & mask; }

}  // namespace

BankTiming MemoryController::bank_timing(int bank) const {
  const uint32_t con = registers_[kBankcon0 + 4 * bank];
  BankTiming t;
  t.width = static_cast<uint8_t>(bank_width_bytes(bank));
  switch (bank_type(bank)) {
    case MemoryType::kSdram:
      t.kind = BankTiming::Kind::kSdram;
      t.ras_to_cas = static_cast<uint8_t>(sdram_ras_to_cas_cycles(bank));
      t.precharge = static_cast<uint8_t>(2 + std::min(field(registers_[kRefresh], 20, 3), 2u));
      t.cas_latency = static_cast<uint8_t>(sdram_cas_latency(bank));
      t.row_bytes = (256u << std::min(field(con, 0, 3), 2u)) * t.width;
      return t;
    case MemoryType::kFpDram:
    case MemoryType::kEdoDram:
      t.kind = BankTiming::Kind::kDram;
      t.ras_to_cas = static_cast<uint8_t>(1 + field(con, 4, 3));
      t.precharge = 0;
      t.row_bytes = (256u << std::min(field(con, 0, 3), 2u)) * t.width;
      return t;
    case MemoryType::kRomSram:
      break;
  }
  t.access = static_cast<uint8_t>(kPhaseCycles[field(con, 13, 3)] +
                                  kPhaseCycles[field(con, 11, 3)] + access_cycles(bank) +
                                  kPhaseCycles[field(con, 6, 3)] + kPhaseCycles[field(con, 4, 3)]);
  const unsigned pmc = field(con, 0, 3);
  t.page_access = static_cast<uint8_t>(pmc ? kPageAccessCycles[field(con, 2, 3)] : 0);
  t.page_bytes = static_cast<uint16_t>(pmc ? kPageData[pmc] * t.width : 0);
  return t;
}

void MemoryController::state(StateVisitor& v) { registers_.state(v); }

}  // namespace s3cev40
