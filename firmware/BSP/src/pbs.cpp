// Push buttons: the left button's line is PDATG bit 6, the right one's bit 7, each 0 while its
// button is held. Debouncing is by time: 30 ms after a press is seen, 100 ms after the release.
#include "pbs.h"

#include "debounce.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

#define PB_LINES (PB_LEFT | PB_RIGHT)

extern "C" {

// A press: either line low, the left one tested first. A release: both lines high.
static inline boolean any_down(void) {
  if ((PDATG & PB_LEFT) == 0) return TRUE;
  return (PDATG & PB_RIGHT) == 0;
}

static inline boolean both_up(void) {
  if ((PDATG & PB_LEFT) == 0) return FALSE;
  return (PDATG & PB_RIGHT) != 0;
}

static void wait_press(void) {
  while (!any_down()) {
  }
}

static void wait_release(void) {
  while (!both_up()) {
  }
}

static const debounced_input_t button_input = {any_down,         both_up,        pb_scan,
                                               PB_KEYDOWN_DELAY, PB_KEYUP_DELAY, PB_TIMEOUT};

void pbs_init(void) { timers_init(); }

uint8 pb_scan(void) {
  if ((PDATG & PB_LEFT) == 0) return PB_LEFT;
  if ((PDATG & PB_RIGHT) == 0) return PB_RIGHT;
  return PB_FAILURE;
}

// The code is used as a mask of lines; only the buttons' lines count.
uint8 pb_status(uint8 scancode) {
  const uint32 lines = scancode & PB_LINES;
  if (lines == 0) return PB_UP;
  return (PDATG & lines) == 0 ? PB_DOWN : PB_UP;
}

void pb_wait_keydown(uint8 scancode) {
  const uint32 lines = scancode & PB_LINES;
  if (lines == 0) return;
  while ((PDATG & lines) != 0) {
  }
  sw_delay_ms(PB_KEYDOWN_DELAY);
}

void pb_wait_keyup(uint8 scancode) {
  const uint32 lines = scancode & PB_LINES;
  if (lines == 0) return;
  pb_wait_keydown(scancode);
  while ((PDATG & lines) == 0) {
  }
  sw_delay_ms(PB_KEYUP_DELAY);
}

void pb_wait_any_keydown(void) {
  wait_press();
  sw_delay_ms(PB_KEYDOWN_DELAY);
}

void pb_wait_any_keyup(void) {
  pb_wait_any_keydown();
  wait_release();
  sw_delay_ms(PB_KEYUP_DELAY);
}

uint8 pb_getchar(void) { return debounced_read(&button_input, nullptr, nullptr); }

uint8 pb_getchartime(uint16* ms) { return debounced_read(&button_input, ms, nullptr); }

uint8 pb_timeout_getchar(uint16 ms) { return debounced_read_within(&button_input, ms); }

void pbs_open(void (*isr)(void)) {
  EXTINTPND = BIT_RIGHTPB | BIT_LEFTPB;
  irq_open(&pISR_PB, BIT_PB, isr);
}

void pbs_close(void) { irq_close(&pISR_PB, BIT_PB, isr_PB_dummy); }

}  // extern "C"
