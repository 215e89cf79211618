#pragma once
// The watchdog timer: counts WTCNT down at MCLK / (prescaler + 1) / division factor; at zero
// it reloads WTDAT and raises BIT_WDT and/or resets the board, as WTCON enables.
//
// The count is computed from the time on each read; one event is posted for the expiry.
#include <cstdint>

#include "core/context.h"
#include "core/device.h"
#include "soc/interrupt_controller.h"
#include "soc/registers.h"

namespace s3cev40 {

inline constexpr uint32_t kWatchdogBase = 0x01d30000;

class Watchdog : public Device {
 public:
  Watchdog(Context& ctx, InterruptController& interrupts);

  std::string name() const override { return "watchdog"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  bool running() const;
  // WTCNT now.
  uint32_t count() const;
  // MCLK cycles per count.
  uint64_t tick_cycles() const;
  // Cycle of the next expiry, kNever while stopped.
  uint64_t expiry_cycle() const { return running() ? expiry_ : kNever; }

 private:
  void restart(uint32_t count);
  void expire();

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterWarnings warnings_;
  uint32_t wtcon_ = 0, wtdat_ = 0;
  uint32_t start_count_ = 0;  // WTCNT at start_
  uint64_t start_ = 0;        // cycle counting (re)started
  uint64_t expiry_ = kNever;
  Scheduler::Id event_ = 0;
};

}  // namespace s3cev40
