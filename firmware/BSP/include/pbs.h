// The board's two push buttons on PG6 (left) and PG7 (right): a raw scan, the state of a
// button, blocking waits, debounced reads (plain, with the hold time, with a time-out) and the
// buttons' interrupt handler installation. The module keeps no state and waits by polling.
#ifndef PBS_H
#define PBS_H

#include "common_types.h"

// Button codes, each also the mask of its line in PDATG.
#define PB_LEFT (1 << 6)
#define PB_RIGHT (1 << 7)

#define PB_FAILURE 0xff  // no button found by a scan
#define PB_TIMEOUT 0xfe  // a timed read ran out of time

// Results of pb_status.
#define PB_DOWN 1
#define PB_UP 0

#ifdef __cplusplus
extern "C" {
#endif

// Calls timers_init, which stops and clears every timer and calibrates the delays.
void pbs_init(void);
// PB_LEFT if the left button is held, else PB_RIGHT if the right one is, else PB_FAILURE.
uint8 pb_scan(void);
// PB_DOWN when every button named in the mask scancode is held. Bits other than PB_LEFT and
// PB_RIGHT are ignored; a code naming neither button reads PB_UP.
uint8 pb_status(uint8 scancode);
// Returns 30 ms after every button named by scancode is down; the other button is not
// watched. A code naming neither button returns at once.
void pb_wait_keydown(uint8 scancode);
// pb_wait_keydown, then returns 100 ms after a button named by scancode is released. A code
// naming neither button returns at once.
void pb_wait_keyup(uint8 scancode);
// Returns 30 ms after either button goes down.
void pb_wait_any_keydown(void);
// pb_wait_any_keydown, then returns 100 ms after both buttons are free.
void pb_wait_any_keyup(void);
// Debounced read: the button held 30 ms after the press (PB_FAILURE if none), returned 100 ms
// after both are released.
uint8 pb_getchar(void);
// As pb_getchar; stores at ms the time from the press to the release in whole milliseconds,
// saturating at 6553.
uint8 pb_getchartime(uint16* ms);
// As pb_getchar, or PB_TIMEOUT when the press and release do not both fall within ms
// milliseconds of the call. ms = 0 times out at once; any ms up to 65535 is waited in full.
uint8 pb_timeout_getchar(uint16 ms);
// Installs isr as the buttons' interrupt handler, drops their pending requests, unmasks it.
void pbs_open(void (*isr)(void));
// Masks the buttons' interrupt and puts the default handler back.
void pbs_close(void);

#ifdef __cplusplus
}
#endif

#endif
