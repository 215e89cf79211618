#pragma once
// The real-time clock: seven BCD time registers counting seconds with the chip's calendar, an
// alarm, and the periodic tick interrupt.
//
// The clock runs from its own 32.768 kHz crystal, so it follows virtual time (picoseconds),
// not MCLK cycles. The calendar: seconds, minutes, hours, day of the month (months of 28 to 31
// days; February has 29 in every year divisible by 4, which holds for 2000..2099), day of the
// week counting 1..7, month, and a two-digit year that wraps from 99 to 00.
//
// Writes to the seven time registers take effect only while RTCCON bit 0 (access enable) is
// set; a write without it is ignored and logged once per register. A written value that is not
// valid BCD or lies outside its field's range is logged once per register and kept; the
// calendar counts on from it arithmetically. Reads work whatever RTCCON holds.
//
// TICNT bit 7 enables the tick: BIT_TICK is requested every (n + 1) / 128 s (n = TICNT bits
// 6..0), the first one period after the write. The alarm (RTCALM bit 6 and the bits of the
// fields to compare) requests BIT_RTC on each second at which every compared field equals its
// alarm register. RTCCON bit 3 restarts the sub-second count. The round reset (RTCRST) and
// the test modes of RTCCON bits 1 and 2 are not modelled (logged once).
//
// Its events are set for a virtual time, which holds whatever MCLK does meanwhile.
#include <array>
#include <cstdint>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/event.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kRtcBase = 0x01d70040;  // RTCCON
inline constexpr uint32_t kRtcSize = 0x50;        // up to TICNT

// Date and time as plain numbers.
struct RtcTime {
  uint8_t sec, min, hour, mday, wday, mon, year;
  bool operator==(const RtcTime&) const = default;
};

// What the clock holds at power-on, before any write: year 00, 1 January, day of the week 1,
// 00:00:00.
inline constexpr RtcTime kRtcPowerOnTime{0, 0, 0, 1, 1, 1, 0};

class Rtc : public Device {
 public:
  Rtc(Context& ctx, InterruptController& interrupts);

  std::string name() const override { return "RTC"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // The date and time now.
  RtcTime time() const;
  // `time` moved on by `seconds` with the chip's calendar.
  static RtcTime advance(RtcTime time, uint64_t seconds);

 private:
  void catch_up();
  void on_tick();
  void on_second();
  bool alarm_enabled() const;
  bool alarm_matches(const RtcTime& now) const;
  uint64_t now_ps() const { return ctx_.clock.picoseconds(); }

  // Time register `index` (BCDSEC 0 .. BCDYEAR 6).
  uint32_t read_time(unsigned index);
  void time_written(unsigned index, uint32_t value, uint32_t);
  void rtccon_written(unsigned, uint32_t, uint32_t);
  void rtcalm_written(unsigned, uint32_t, uint32_t);
  void rtcrst_written(unsigned, uint32_t, uint32_t);
  void ticnt_written(unsigned, uint32_t, uint32_t);

  static const RegisterFile<Rtc>::Table kRegisters;

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<Rtc> regs_;
  uint32_t &rtccon_, &rtcalm_, &ticnt_;
  RtcTime base_time_ = kRtcPowerOnTime;  // the time at base_ps_
  uint64_t base_ps_ = 0;                 // a second boundary, at most one second ago
  uint64_t next_tick_ps_ = 0;
  Event tick_, second_;  // the next tick, and the next second while the alarm is on
};

}  // namespace s3cev40
