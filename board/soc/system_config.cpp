#include "soc/system_config.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t { kSyscfg = 0x0, kNcachbe0 = 0x4, kNcachbe1 = 0x8 };

constexpr uint32_t kSyscfgReset = 0x1;
constexpr uint32_t kSbusconReset = 0x80000000;
constexpr uint32_t kCacheMode = 3u << 1;  // SYSCFG bits 2..1: 00 = cache off

enum NoteKey { kCacheNotModelled };

}  // namespace

SystemConfig::SystemConfig(Context& ctx)
    : warnings_(ctx.log, "system configuration", kSystemConfigBase) {
  reset();
}

void SystemConfig::reset() {
  syscfg_ = kSyscfgReset;
  ncachbe0_ = ncachbe1_ = 0;
  sbuscon_ = kSbusconReset;
}

uint32_t* SystemConfig::register_at(uint32_t reg) {
  switch (reg) {
    case kSyscfg:
      return &syscfg_;
    case kNcachbe0:
      return &ncachbe0_;
    case kNcachbe1:
      return &ncachbe1_;
    case kSbusconOffset:
      return &sbuscon_;
    default:
      return nullptr;
  }
}

uint32_t SystemConfig::read(uint32_t offset, unsigned size) {
  const uint32_t* reg = register_at(offset & ~3u);
  if (!reg) {
    warnings_.unimplemented_read(offset);
    return 0;
  }
  return read_lanes(*reg, offset, size);
}

void SystemConfig::write(uint32_t offset, uint32_t value, unsigned size) {
  uint32_t* reg = register_at(offset & ~3u);
  if (!reg) return warnings_.unimplemented_write(offset);
  *reg = write_lanes(*reg, offset, value, size);
  if (reg == &syscfg_ && (syscfg_ & kCacheMode))
    warnings_.note_once(kCacheNotModelled,
                        "the cache is not modelled: memory timing stays the same with it on");
}

}  // namespace s3cev40
