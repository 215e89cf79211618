/*
 * Builds the peripheral models, places each on the bus and passes reset and state visits on to
 * them. The constructor also makes the one DMA connection, between the IIS and BDMA0. Memory for
 * the channels is not added here: add_memory() has to be called on them before a transfer can
 * reach any.
 */
#include "soc/chip.h"

namespace s3cev40 {

// Each block is attached over its registers' window, so any other address in the SFR area
// stays unclaimed and the bus reports it.
Chip::Chip(Context& ctx)
    : interrupts_(ctx),
      clock_power_(ctx),
      watchdog_(ctx, interrupts_),
      system_config_(ctx),
      memory_controller_(ctx),
      cache_memory_(ctx),
      ports_(ctx, interrupts_),
      uart0_(ctx, interrupts_, 0),
      uart1_(ctx, interrupts_, 1),
      lcd_(ctx),
      iis_(ctx),
      iic_(ctx, interrupts_),
      bdma0_(ctx, interrupts_, 0),
      bdma1_(ctx, interrupts_, 1),
      pwm_timers_(ctx, interrupts_),
      rtc_(ctx, interrupts_) {
  ctx.bus.attach(kInterruptControllerBase, kInterruptControllerSize, interrupts_);
  ctx.bus.attach(kClockPowerBase, kClockPowerSize, clock_power_);
  ctx.bus.attach(kWatchdogBase, kWatchdogSize, watchdog_);
  ctx.bus.attach(kSystemConfigBase, kSystemConfigSize, system_config_);
  ctx.bus.attach(kMemoryControllerBase, kMemoryControllerSize, memory_controller_);
  ctx.bus.attach(kCacheMemoryBase, kCacheMemorySize, cache_memory_);
  ctx.bus.attach(kPortsBase, kPortsSize, ports_);
  ctx.bus.attach(kUart0Base, kUartSize, uart0_);
  ctx.bus.attach(kUart1Base, kUartSize, uart1_);
  ctx.bus.attach(kLcdControllerBase, kLcdControllerSize, lcd_);
  ctx.bus.attach(kIisBase, kIisSize, iis_);
  ctx.bus.attach(kIicBase, kIicSize, iic_);
  ctx.bus.attach(kBdmaBase, kBdmaChannelSize, bdma0_);
  // BDMA1's window starts where BDMA0's ends: 0x01f80020 to 0x01f8003f.
  ctx.bus.attach(kBdmaBase + kBdmaChannelSize, kBdmaChannelSize, bdma1_);
  ctx.bus.attach(kPwmTimersBase, kPwmTimersSize, pwm_timers_);
  ctx.bus.attach(kRtcBase, kRtcSize, rtc_);
  // The IIS FIFOs are BDMA0's request source 01.
  bdma0_.connect_request(kBdmaRequestIis, kIisFifoAddress, iis_);
  // The link is needed both ways: the channel asks the IIS whether it wants a unit, and the IIS
  // needs the channel to tell it of new requests. BDMA1 gets no requester here.
  iis_.connect_dma(&bdma0_);
}

void Chip::reset() {
  // The controller first: the others may assert lines again as they reset.
  interrupts_.reset();
  clock_power_.reset();
  watchdog_.reset();
  system_config_.reset();
  memory_controller_.reset();
  cache_memory_.reset();
  ports_.reset();
  uart0_.reset();
  uart1_.reset();
  lcd_.reset();
  iis_.reset();
  iic_.reset();
  bdma0_.reset();
  bdma1_.reset();
  pwm_timers_.reset();
  rtc_.reset();
}

// The same visits serve saving and loading. BDMA state holds a requester's position in the
// connection list, so a state must be loaded into a chip whose connections were made in the same
// order.
void Chip::state(StateVisitor& v) {
  v("interrupts", interrupts_);
  v("clock_power", clock_power_);
  v("watchdog", watchdog_);
  v("system_config", system_config_);
  v("memory_controller", memory_controller_);
  v("cache_memory", cache_memory_);
  v("ports", ports_);
  v("uart0", uart0_);
  v("uart1", uart1_);
  v("lcd", lcd_);
  v("iis", iis_);
  v("iic", iic_);
  v("bdma0", bdma0_);
  v("bdma1", bdma1_);
  v("pwm_timers", pwm_timers_);
  v("rtc", rtc_);
}

}  // namespace s3cev40
