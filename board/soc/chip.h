/*
 * Holds the peripheral models by value and hands out references to them, so those references are
 * valid only as long as the Chip. Construction wires everything together; after that, callers
 * reach a single block through its accessor and use reset() or state() for the whole set.
 */
#pragma once
// The S3C44B0X's peripherals, each attached to the bus at its register block.
#include <memory>

#include "sim/context.h"
#include "sim/state.h"
#include "soc/bdma.h"
#include "soc/cache_memory.h"
#include "soc/clock_power.h"
#include "soc/iic.h"
#include "soc/iis.h"
#include "soc/interrupt_controller.h"
#include "soc/lcd_controller.h"
#include "soc/memory_controller.h"
#include "soc/ports.h"
#include "soc/pwm_timers.h"
#include "soc/rtc.h"
#include "soc/system_config.h"
#include "soc/uart.h"
#include "soc/watchdog.h"

namespace s3cev40 {

// Must stay at one address once built, because the bus is given its members and the IIS and BDMA0
// are connected to each other by address. The Context must outlive it, since models keep
// references to it.
class Chip {
 public:
  explicit Chip(Context& ctx);

  InterruptController& interrupts() { return interrupts_; }
  ClockPower& clock_power() { return clock_power_; }
  Watchdog& watchdog() { return watchdog_; }
  SystemConfig& system_config() { return system_config_; }
  MemoryController& memory_controller() { return memory_controller_; }
  CacheMemory& cache_memory() { return cache_memory_; }
  Ports& ports() { return ports_; }
  Uart& uart0() { return uart0_; }
  Uart& uart1() { return uart1_; }
  LcdController& lcd() { return lcd_; }
  Iis& iis() { return iis_; }
  Iic& iic() { return iic_; }
  Bdma& bdma0() { return bdma0_; }
  Bdma& bdma1() { return bdma1_; }
  PwmTimers& pwm_timers() { return pwm_timers_; }
  Rtc& rtc() { return rtc_; }

  // Every model back to its reset state.
  void reset();
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

 private:
  // Declared first because members are built in declaration order and many of the later ones take
  // it in their constructors.
  InterruptController interrupts_;
  ClockPower clock_power_;
  Watchdog watchdog_;
  SystemConfig system_config_;
  MemoryController memory_controller_;
  CacheMemory cache_memory_;
  Ports ports_;
  Uart uart0_;
  Uart uart1_;
  LcdController lcd_;
  Iis iis_;
  Iic iic_;
  Bdma bdma0_;
  Bdma bdma1_;
  PwmTimers pwm_timers_;
  Rtc rtc_;
};

}  // namespace s3cev40
