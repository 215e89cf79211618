// Timers 0 and 3 and the calibrated software delays.
//
// Timer 3 counts ticks of 0.1 ms (64 MHz / 200 / 32 = 10 kHz) as a stopwatch or a polled
// one-shot time-out; it has one user at a time and is never used from an interrupt handler.
// Timer 0 raises a periodic interrupt (timer0_open_tick) or one after a number of
// milliseconds (timer0_open_ms). The software delays count an empty loop whose speed is
// measured against timer 3 by the calibration.
#ifndef TIMERS_H
#define TIMERS_H

#include "common_types.h"

// Modes of timer0_open_ms.
#define TIMER_ONE_SHOT 0
#define TIMER_INTERVAL 1

#ifdef __cplusplus
extern "C" {
#endif

// Zeroes and stops all six timers, then calibrates the software delays.
void timers_init(void);
// Measures the empty loop against timer 3. A measurement of 0 ticks (a loop faster than
// 10^6 iterations per 0.1 ms, or timer 3 not counting) is taken as 1 tick, and loop_s
// saturates at 2^32 - 1: the delays then err long and nothing divides by zero.
void sw_delay_init(void);
// Busy-wait n milliseconds (n = 0 returns at once); usable inside handlers.
void sw_delay_ms(uint16 n);
// Busy-wait n seconds (n = 0 returns at once), one calibrated second at a time, so long
// waits do not wrap; usable inside handlers.
void sw_delay_s(uint16 n);
// Waits n milliseconds, or n seconds, on timer 3 (n = 0 returns at once).
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);
// Stopwatch: starts timer 3 from 0xffff; timer3_stop returns the ticks of 0.1 ms since,
// 65535 once 6.5535 s have passed.
void timer3_start(void);
uint16 timer3_stop(void);
// Starts a time-out of n ticks of 0.1 ms and returns at once; timer3_timeout returns 1 once it
// has expired, 0 while it runs. n = 0 is a time-out that has already expired.
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);
// A time-out of up to 65535 ms on timer 3, for the input drivers' timed reads: counted in
// rounds of at most 65535 ticks, so that every uint16 time-out is waited in full (ms x 10
// needs 17 bits from 6554 ms on). A round that ends while the caller is in a delay starts the
// next one late by at most that delay. ms must be at least 1.
typedef struct {
  uint32 ticks_left;  // after the current round
} timer3_long_timeout_t;
void timer3_long_timeout_start(timer3_long_timeout_t* t, uint16 ms);
uint16 timer3_long_timeout_expired(timer3_long_timeout_t* t);
// Installs isr for timer 0, unmasks it and interrupts tps times per second. tps = 0 asks for
// no interrupts: the handler is installed and unmasked, but timer 0 stays stopped at 0.
void timer0_open_tick(void (*isr)(void), uint16 tps);
// Installs isr for timer 0, unmasks it and interrupts after ms milliseconds, once
// (TIMER_ONE_SHOT; any mode other than TIMER_INTERVAL) or every ms (TIMER_INTERVAL). ms above
// 6553 is taken as 6553, the longest the count holds; ms = 0 leaves timer 0 stopped, as
// timer0_open_tick does for tps = 0.
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
// Stops timer 0 with zero counts, masks it and puts its default handler back.
void timer0_close(void);

#ifdef __cplusplus
}
#endif

#endif
