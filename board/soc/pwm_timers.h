#pragma once
// The six PWM timers: 16-bit down-counters clocked at MCLK / (prescaler + 1) / divider.
//
// TCFG0 holds three prescalers (timers 0-1, 2-3, 4-5) and the dead-zone length; TCFG1 a
// divider code per timer (0..4 divide by 2, 4, 8, 16, 32; any other code selects the external
// clock input TCLK, which this board leaves unconnected: the timer does not count, logged
// once). TCON holds each timer's start, manual update, output inverter and auto-reload bits.
//
// A manual update loads TCNTBn (and TCMPBn) into the counter and holds it there while the bit
// is set. A started timer counts down one per timer-clock tick, the first tick one period
// after the start; on reaching zero it requests its interrupt and, with auto-reload, loads
// TCNTBn at once and goes on (so a count of N gives one interrupt every N ticks), else it rests
// at zero. A timer at zero has nothing to count: started there, or reloaded with a TCNTBn of
// 0, it rests at zero without interrupts until the next manual update.
//
// Counts are computed from the clock when read; one scheduler event is posted per zero. A
// change of a timer's clock (prescaler or divider) keeps its count and restarts its tick from
// the change; writes that leave a timer's clock or its start and update bits as they were do
// not disturb it. The TOUT outputs (compare, inverter, dead zone) and DMA requests are not
// modelled.
#include <array>
#include <cstdint>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/event.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kPwmTimersBase = 0x01d50000;
inline constexpr uint32_t kPwmTimersSize = 0x50;  // up to TCNTO5
inline constexpr int kPwmTimerCount = 6;

class PwmTimers : public Device {
 public:
  PwmTimers(Context& ctx, InterruptController& interrupts);

  std::string name() const override { return "PWM timers"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // Timer `t`'s count now (what TCNTOt reads).
  uint32_t count(int t) const;
  // Whether timer `t` is counting down now.
  bool counting(int t) const { return timers_[t].running; }
  // MCLK cycles per count of timer `t`; 0 when it is on the unconnected external clock.
  uint64_t tick_cycles(int t) const { return tick_cycles(t, tcfg0_, tcfg1_); }
  // Cycle at which timer `t` next reaches zero, kNever when it is not counting.
  uint64_t zero_cycle(int t) const { return zero_[t].cycle(); }

 private:
  struct Timer {
    uint32_t count = 0;  // the count at `base` (and while not running)
    uint64_t base = 0;   // cycle counting started from `count`
    bool running = false;
    template <class V>
    void state(V& v) {
      v("count", count), v("base", base), v("running", running);
    }
  };

  static uint64_t tick_cycles(int t, uint32_t tcfg0, uint32_t tcfg1);
  uint32_t count(int t, uint64_t tick) const;
  uint32_t tcntb(int t) const;
  // Restarts the tick of every timer whose clock changed from the one `tcfg0` and `tcfg1` set.
  void reclock(uint32_t tcfg0, uint32_t tcfg1);
  void freeze(int t, uint32_t reached);
  void start_if_enabled(int t);
  void reach_zero(int t);
  void trace_output(int t);
  bool enabled(int t) const;
  bool auto_reload(int t) const;
  Event zero_event(int t);

  uint32_t read_tcnto(unsigned t);
  uint32_t read_tcnto5(unsigned) { return read_tcnto(5); }
  void tcfg0_written(unsigned, uint32_t, uint32_t old) { reclock(old, tcfg1_); }
  void tcfg1_written(unsigned, uint32_t, uint32_t old) { reclock(tcfg0_, old); }
  void tcon_written(unsigned, uint32_t, uint32_t old);

  static const RegisterFile<PwmTimers>::Table kRegisters;

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<PwmTimers> regs_;
  uint32_t &tcfg0_, &tcfg1_, &tcon_;
  std::array<Timer, kPwmTimerCount> timers_{};
  std::array<Event, kPwmTimerCount> zero_;  // each timer's next zero
};

}  // namespace s3cev40
