// Timers 0 and 3 and the software delays calibrated against timer 3.
#include "timers.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// TCON fields of timers 0 and 3.
constexpr uint32 TIMER0_FIELD = 0xfU;
constexpr uint32 TIMER0_START = 1U << 0;
constexpr uint32 TIMER0_UPDATE = 1U << 1;
constexpr uint32 TIMER0_RELOAD = 1U << 3;
constexpr uint32 TIMER3_FIELD = 0xfU << 16;
constexpr uint32 TIMER3_START = 1U << 16;
constexpr uint32 TIMER3_UPDATE = 1U << 17;

// Timer 3 at 64 MHz / (199 + 1) / 32 = 10 kHz.
constexpr uint32 TIMER3_PRESCALER = 0xc7U << 8;  // TCFG0 bits 15..8
constexpr uint32 TIMER3_DIVIDER = 0x4U << 12;    // TCFG1 bits 15..12: 1/32

// Timer 0's divider codes (TCFG1 bits 3..0).
constexpr uint32 DIV_2 = 0x0, DIV_8 = 0x2, DIV_32 = 0x4;

constexpr uint32 CALIBRATION_LOOPS = 1000000;
constexpr uint64 TICKS_PER_S = 10000;
constexpr uint16 MAX_TIMER0_MS = 6553;  // 10 counts a millisecond in 16 bits

extern "C" {

// Iterations of the empty loop per second and per millisecond; written by the calibration.
static uint32 loop_s;
static uint32 loop_ms;

// The one empty count-down loop of every software delay. noipa keeps it a single function
// that no caller inlines or specialises, so calibration and delays run the same code; the
// empty asm keeps the compiler from removing the loop.
static void sw_delay_loop(uint32 n) __attribute__((noipa));
static void sw_delay_loop(uint32 n) {
  for (uint32 i = n; i != 0; --i) asm volatile("");
}

void timers_init(void) {
  TCFG0 = 0x0;
  TCFG1 = 0x0;
  TCNTB0 = 0x0;
  TCMPB0 = 0x0;
  TCNTB1 = 0x0;
  TCMPB1 = 0x0;
  TCNTB2 = 0x0;
  TCMPB2 = 0x0;
  TCNTB3 = 0x0;
  TCMPB3 = 0x0;
  TCNTB4 = 0x0;
  TCMPB4 = 0x0;
  TCNTB5 = 0x0;
  TCON = 0x2222202;  // manual update of all six: zero counts loaded
  TCON = 0x0;        // all stopped, no auto-reload
  sw_delay_init();
}

void sw_delay_init(void) {
  timer3_start();
  sw_delay_loop(CALIBRATION_LOOPS);
  uint32 ticks = timer3_stop();
  if (ticks == 0) ticks = 1;
  const uint64 per_s = CALIBRATION_LOOPS * TICKS_PER_S / ticks;
  loop_s = per_s > MAX_UINT32 ? MAX_UINT32 : (uint32)per_s;
  loop_ms = loop_s / 1000;
}

void sw_delay_ms(uint16 n) { sw_delay_loop(loop_ms * n); }

void sw_delay_s(uint16 n) {
  for (; n > 0; --n) sw_delay_loop(loop_s);
}

// Loads `count` into timer 3 at 0.1 ms per tick and starts it, one-shot.
static void timer3_load(uint16 count) {
  TCFG0 = (TCFG0 & ~(0xffU << 8)) | TIMER3_PRESCALER;
  TCFG1 = (TCFG1 & ~(0xfU << 12)) | TIMER3_DIVIDER;
  TCNTB3 = count;
  TCON = (TCON & ~TIMER3_FIELD) | TIMER3_UPDATE;
  TCON = (TCON & ~TIMER3_FIELD) | TIMER3_START;
  // The count has been loaded once it reads non-zero; a zero count has nothing to wait for.
  if (count != 0)
    while (TCNTO3 == 0) {
    }
}

void timer3_start(void) { timer3_load(0xffff); }

uint16 timer3_stop(void) {
  TCON &= ~TIMER3_START;
  return (uint16)(0xffff - TCNTO3);
}

void timer3_start_timeout(uint16 n) { timer3_load(n); }

uint16 timer3_timeout(void) { return TCNTO3 == 0 ? 1 : 0; }

void timer3_delay_ms(uint16 n) {
  for (; n > 0; --n) {
    timer3_start_timeout(10);
    while (!timer3_timeout()) {
    }
  }
}

void timer3_delay_s(uint16 n) {
  for (; n > 0; --n) {
    timer3_start_timeout(10000);
    while (!timer3_timeout()) {
    }
  }
}

// Loads zero counts into timer 0 and leaves it stopped; its auto-reload bit stays.
static void timer0_stop_zeroed(void) {
  TCNTB0 = 0x0;
  TCMPB0 = 0x0;
  TCON = (TCON & ~(TIMER0_START | TIMER0_UPDATE)) | TIMER0_UPDATE;
  TCON &= ~(TIMER0_START | TIMER0_UPDATE);
}

void timer0_open_tick(void (*isr)(void), uint16 tps) {
  irq_open(&pISR_TIMER0, BIT_TIMER0, isr);
  if (tps == 0) return timer0_stop_zeroed();
  // The lower ranges write the whole of TCFG0 and TCFG1, with timer 0 at 1/8.
  if (tps <= 10) {
    TCFG0 = 0xc7;  // 64 MHz / 200 / 8 = 40 kHz
    TCFG1 = DIV_8;
    TCNTB0 = 40000U / tps;
  } else if (tps <= 100) {
    TCFG0 = 0x13;  // 64 MHz / 20 / 8 = 400 kHz
    TCFG1 = DIV_8;
    TCNTB0 = 400000U / tps;
  } else if (tps <= 1000) {
    TCFG0 = 0x1;  // 64 MHz / 2 / 8 = 4 MHz
    TCFG1 = DIV_8;
    TCNTB0 = 4000000U / tps;
  } else {
    TCFG0 &= ~0xffU;  // 64 MHz / 1 / 2 = 32 MHz
    TCFG1 = (TCFG1 & ~0xfU) | DIV_2;
    TCNTB0 = 32000000U / tps;
  }
  TCON = (TCON & ~TIMER0_FIELD) | TIMER0_RELOAD | TIMER0_UPDATE;
  TCON = (TCON & ~TIMER0_FIELD) | TIMER0_RELOAD | TIMER0_START;
}

static void long_timeout_next_round(timer3_long_timeout_t* t) {
  const uint16 round = t->ticks_left > 0xffffU ? 0xffffU : (uint16)t->ticks_left;
  t->ticks_left -= round;
  timer3_start_timeout(round);
}

void timer3_long_timeout_start(timer3_long_timeout_t* t, uint16 ms) {
  t->ticks_left = (uint32)ms * 10U;  // ticks of 0.1 ms
  long_timeout_next_round(t);
}

uint16 timer3_long_timeout_expired(timer3_long_timeout_t* t) {
  if (!timer3_timeout()) return 0;
  if (t->ticks_left == 0) return 1;
  long_timeout_next_round(t);
  return 0;
}

void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode) {
  irq_open(&pISR_TIMER0, BIT_TIMER0, isr);
  TCFG0 = 0xc7;  // 64 MHz / 200 / 32 = 10 kHz: ten counts a millisecond
  TCFG1 = DIV_32;
  if (ms == 0) return timer0_stop_zeroed();
  if (ms > MAX_TIMER0_MS) ms = MAX_TIMER0_MS;
  TCNTB0 = ms * 10U;
  const uint32 reload = mode == TIMER_INTERVAL ? TIMER0_RELOAD : 0;
  TCON = (TCON & ~(TIMER0_RELOAD | TIMER0_START | TIMER0_UPDATE)) | reload | TIMER0_UPDATE;
  TCON = (TCON & ~(TIMER0_START | TIMER0_UPDATE)) | TIMER0_START;
}

void timer0_close(void) {
  timer0_stop_zeroed();
  irq_close(&pISR_TIMER0, BIT_TIMER0, isr_TIMER0_dummy);
}

}  // extern "C"
