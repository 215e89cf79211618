#pragma once
// The system configuration registers: SYSCFG (cache and write buffer, with the non-cacheable
// area registers NCACHBE0/1 beside it) and SBUSCON (system bus priorities), one block
// spanning both addresses. They hold what is written; the cache's mode, its write buffer
// and stall option and the non-cacheable areas set what accesses cost (cache_setup, which
// the board hands the CPU's memory timing after every write). The bus arbitration is not
// modelled.
#include <cstdint>
#include <functional>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/memory_timing.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kSystemConfigBase = 0x01c00000;  // SYSCFG
inline constexpr uint32_t kSbusconOffset = 0x40000;        // SBUSCON at 0x01c40000
inline constexpr uint32_t kSystemConfigSize = kSbusconOffset + 4;

class SystemConfig : public Device {
 public:
  explicit SystemConfig(Context& ctx);

  std::string name() const override { return "system configuration"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  uint32_t syscfg() const { return regs_[0]; }
  uint32_t sbuscon() const { return regs_[kSbusconOffset]; }
  // The cache as SYSCFG and NCACHBE0/1 set it.
  CacheSetup cache_setup() const;
  // Called after every write (the timing may have changed).
  void set_written_listener(std::function<void()> listener) { written_ = std::move(listener); }

 private:
  void syscfg_written(unsigned, uint32_t, uint32_t);

  static const RegisterFile<SystemConfig>::Table kRegisters;

  RegisterNotes notes_;
  RegisterFile<SystemConfig> regs_;
  std::function<void()> written_;
};

}  // namespace s3cev40
