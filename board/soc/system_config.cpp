/*
 * Stores the cache, non-cacheable area and bus priority settings: reads and writes pass straight
 * to a table-driven register file, and SYSCFG alone has a write action, which does no more than
 * log a note.
 */
#include "soc/system_config.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t { kSyscfg = 0x0, kNcachbe0 = 0x4, kNcachbe1 = 0x8 };

constexpr uint32_t kSyscfgReset = 0x1;
constexpr uint32_t kSbusconReset = 0x80000000;
constexpr uint32_t kCacheMode = 3u << 1;  // SYSCFG bits 2..1: 00 = cache off

}  // namespace

// clang-format off
const RegisterFile<SystemConfig>::Table SystemConfig::kRegisters = {
    // name       offset          reset          writable    read     write
    {"SYSCFG",   kSyscfg,        kSyscfgReset,  0xffffffff, nullptr, &SystemConfig::syscfg_written},
    {"NCACHBE0", kNcachbe0,      0,             0xffffffff},
    {"NCACHBE1", kNcachbe1,      0,             0xffffffff},
    {"SBUSCON",  kSbusconOffset, kSbusconReset, 0xffffffff},
};
// clang-format on

SystemConfig::SystemConfig(Context& ctx)
    : notes_(ctx.log, "system configuration", kSystemConfigBase),
      regs_(*this, kRegisters, kSystemConfigSize, notes_) {
  reset();
}

void SystemConfig::reset() { regs_.reset(); }

uint32_t SystemConfig::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void SystemConfig::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

void SystemConfig::syscfg_written(unsigned, uint32_t, uint32_t) {
  // Either bit of the field is enough: a stored 0x7 gives 0x7 & 0x6 = 0x6 and logs the note, while
  // the reset value gives 0x1 & 0x6 = 0 and stays silent.
  if (regs_[kSyscfg] & kCacheMode)
    notes_.note_once("the cache is not modelled: memory timing stays the same with it on");
}

}  // namespace s3cev40
