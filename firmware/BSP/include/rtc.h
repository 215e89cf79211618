// The real-time clock: started at a fixed date, set and read as plain numbers through its BCD
// registers, and its periodic tick interrupt. The module keeps no variables.
#ifndef RTC_H
#define RTC_H

#include "common_types.h"

// Date and time as plain numbers (not BCD), two decimal digits each at most.
typedef struct {
  uint8 sec;   // 0..59
  uint8 min;   // 0..59
  uint8 hour;  // 0..23
  uint8 mday;  // day of the month, 1..31
  uint8 wday;  // day of the week, 1..7
  uint8 mon;   // 1..12
  uint8 year;  // year within the century, 0..99
} rtc_time_t;

// Conversions of unsigned values; a value above 99 has no BCD form (100 gives 0xa0). Each
// names its argument twice: pass a value, not a register.
#define BIN2BCD(val) ((((val) / 10) << 4) + (val) % 10)
#define BCD2BIN(val) (((val)&15) + ((val) >> 4) * 10)

#ifdef __cplusplus
extern "C" {
#endif

// Stops the alarm and starts the clock at year 13, month 1, day 1, day of the week 2,
// 00:00:00; the tick runs at 128 per second, its source masked.
void rtc_init(void);
// Sets date and time from *rtc_time.
void rtc_puttime(const rtc_time_t* rtc_time);
// Reads date and time into *rtc_time; reads twice when the seconds read 0, so that a carry
// between the fields is not missed.
void rtc_gettime(rtc_time_t* rtc_time);
// Installs isr for the tick, unmasks it and ticks every (tick_count + 1) / 128 s; only the low
// seven bits of tick_count count.
void rtc_open(void (*isr)(void), uint8 tick_count);
// Stops the tick, masks it and puts its default handler back.
void rtc_close(void);

#ifdef __cplusplus
}
#endif

#endif
