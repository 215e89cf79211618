// The real-time clock: fixed start date, BCD conversions and the tick interrupt.
#include "rtc.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

constexpr uint32 RTC_ACCESS = 1U << 0;   // RTCCON: access to the time registers
constexpr uint32 TICK_ENABLE = 1U << 7;  // TICNT

extern "C" {

void rtc_init(void) {
  TICNT = TICK_ENABLE;  // count 0; the source stays masked
  RTCALM = 0x0;
  RTCRST = 0x0;
  RTCCON |= RTC_ACCESS;
  BCDYEAR = 0x13;
  BCDMON = 0x1;
  BCDDAY = 0x1;   // day of the month
  BCDDATE = 0x2;  // day of the week
  BCDHOUR = 0x0;
  BCDMIN = 0x0;
  BCDSEC = 0x0;
  ALMYEAR = 0x0;
  ALMMON = 0x0;
  ALMDAY = 0x0;
  ALMHOUR = 0x0;
  ALMMIN = 0x0;
  ALMSEC = 0x0;
  RTCCON = 0x0;
}

void rtc_puttime(const rtc_time_t* rtc_time) {
  RTCCON |= RTC_ACCESS;
  BCDYEAR = BIN2BCD((uint32)rtc_time->year);
  BCDMON = BIN2BCD((uint32)rtc_time->mon);
  BCDDAY = BIN2BCD((uint32)rtc_time->mday);
  BCDDATE = BIN2BCD((uint32)rtc_time->wday);
  BCDHOUR = BIN2BCD((uint32)rtc_time->hour);
  BCDMIN = BIN2BCD((uint32)rtc_time->min);
  BCDSEC = BIN2BCD((uint32)rtc_time->sec);
  RTCCON = 0x0;
}

// One read of a register, converted (the macro names its argument twice).
static uint8 from_bcd(uint32 value) { return (uint8)BCD2BIN(value); }

static void read_fields(rtc_time_t* rtc_time) {
  rtc_time->year = from_bcd(BCDYEAR);
  rtc_time->mon = from_bcd(BCDMON);
  rtc_time->mday = from_bcd(BCDDAY);
  rtc_time->wday = from_bcd(BCDDATE);
  rtc_time->hour = from_bcd(BCDHOUR);
  rtc_time->min = from_bcd(BCDMIN);
  rtc_time->sec = from_bcd(BCDSEC);
}

void rtc_gettime(rtc_time_t* rtc_time) {
  RTCCON |= RTC_ACCESS;
  read_fields(rtc_time);
  // Seconds at 0 may mean the other fields were read just before their carry.
  if (rtc_time->sec == 0) read_fields(rtc_time);
  RTCCON = 0x0;
}

void rtc_open(void (*isr)(void), uint8 tick_count) {
  irq_open(&pISR_TICK, BIT_TICK, isr);
  TICNT = tick_count | TICK_ENABLE;
}

void rtc_close(void) {
  TICNT &= ~TICK_ENABLE;
  irq_close(&pISR_TICK, BIT_TICK, isr_TICK_dummy);
}

}  // extern "C"
