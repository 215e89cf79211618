/*
 * Holds the system configuration registers and derives from them the cache settings that the
 * memory timing uses. A write goes through the register file first, and then the listener is told.
 * cache_setup works its result out from the stored registers on each call, so there is no second
 * copy to keep in step.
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
  // Called after the register file has taken the value, so that a listener calling cache_setup
  // sees the new setting.
  if (written_) written_();
}

void SystemConfig::syscfg_written(unsigned, uint32_t, uint32_t) {
  if (regs_[kSyscfg] & kCacheMode)
    notes_.note_once("the cache is modelled by its timing only: every cacheable read hits");
}

CacheSetup SystemConfig::cache_setup() const {
  const uint32_t syscfg = regs_[kSyscfg];
  CacheSetup c;
  const uint32_t mode = (syscfg & kCacheMode) >> 1;
  c.on = mode == 1 || mode == 3;  // 4 KB or 8 KB (10 is reserved)
  c.stall = syscfg & 1;
  c.write_buffer = syscfg >> 3 & 1;
  for (int i = 0; i < 2; ++i) {
    const uint32_t area = regs_[kNcachbe0 + 4 * i];
    // Each half counts units of 4 KB: 0x20001000 gives an area from 0x01000000 to 0x02000000.
    c.uncached_begin[i] = (area & 0xffff) << 12;
    c.uncached_end[i] = (area >> 16) << 12;
  }
  return c;
}

void SystemConfig::state(StateVisitor& v) { regs_.state(v); }

}  // namespace s3cev40
