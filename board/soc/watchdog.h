#pragma once
// The watchdog timer: counts WTCNT down at MCLK / (prescaler + 1) / division factor; at zero
// it reloads WTDAT and raises BIT_WDT and/or resets the board, as WTCON enables.
//
// The count is computed from the time on each read; one event is posted for the expiry.
#include <cstdint>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/event.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kWatchdogBase = 0x01d30000;
inline constexpr uint32_t kWatchdogSize = 0xc;

class Watchdog : public Device {
 public:
  Watchdog(Context& ctx, InterruptController& interrupts);

  std::string name() const override { return "watchdog"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  bool running() const { return running(wtcon_); }
  // WTCNT now.
  uint32_t count() const { return count(wtcon_); }
  // MCLK cycles per count.
  uint64_t tick_cycles() const { return tick_cycles(wtcon_); }
  // Cycle of the next expiry, kNever while stopped.
  uint64_t expiry_cycle() const { return expiry_.cycle(); }

 private:
  // The same with WTCON holding `wtcon`.
  static bool running(uint32_t wtcon);
  static uint64_t tick_cycles(uint32_t wtcon);
  uint32_t count(uint32_t wtcon) const;
  void restart(uint32_t count);
  void expire();

  uint32_t read_wtcnt(unsigned);
  void wtcon_written(unsigned, uint32_t, uint32_t old) { restart(count(old)); }
  void wtcnt_written(unsigned, uint32_t value, uint32_t) { restart(value & 0xffff); }

  static const RegisterFile<Watchdog>::Table kRegisters;

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<Watchdog> regs_;
  uint32_t &wtcon_, &wtdat_, &wtcnt_;
  uint32_t start_count_ = 0;  // WTCNT at start_
  uint64_t start_ = 0;        // cycle counting (re)started
  Event expiry_;
};

}  // namespace s3cev40
