// The board's 16-key keypad: a raw scan of the matrix, the state of one key, blocking waits
// for presses and releases, debounced reads (plain, with the hold time, with a time-out) and
// the keypad interrupt handler's installation. The module keeps no state and waits by polling.
#ifndef KEYPAD_H
#define KEYPAD_H

#include "common_types.h"

// Key codes, in the order of the scan.
#define KEYPAD_KEY0 0x0
#define KEYPAD_KEY1 0x1
#define KEYPAD_KEY2 0x2
#define KEYPAD_KEY3 0x3
#define KEYPAD_KEY4 0x4
#define KEYPAD_KEY5 0x5
#define KEYPAD_KEY6 0x6
#define KEYPAD_KEY7 0x7
#define KEYPAD_KEY8 0x8
#define KEYPAD_KEY9 0x9
#define KEYPAD_KEYA 0xa
#define KEYPAD_KEYB 0xb
#define KEYPAD_KEYC 0xc
#define KEYPAD_KEYD 0xd
#define KEYPAD_KEYE 0xe
#define KEYPAD_KEYF 0xf

#define KEYPAD_FAILURE 0xff  // no key found by a scan
#define KEYPAD_TIMEOUT 0xfe  // a timed read ran out of time

// Results of keypad_status.
#define KEY_DOWN 1
#define KEY_UP 0

#ifdef __cplusplus
extern "C" {
#endif

// Calls timers_init, which stops and clears every timer and calibrates the delays.
void keypad_init(void);
// The held key with the lowest code, or KEYPAD_FAILURE; reads rows until one holds a key.
uint8 keypad_scan(void);
// KEY_DOWN when keypad_scan returns scancode (so also for KEYPAD_FAILURE with no key held).
uint8 keypad_status(uint8 scancode);
// Returns 30 ms after the given key goes down, still held; other presses are waited out.
void keypad_wait_keydown(uint8 scancode);
// Returns 100 ms after the given key has been pressed and released; other presses are ignored.
void keypad_wait_keyup(uint8 scancode);
// Returns 30 ms after any key goes down.
void keypad_wait_any_keydown(void);
// Waits for a whole press and release of any key, then 100 ms.
void keypad_wait_any_keyup(void);
// Debounced read: the key held 30 ms after the press (KEYPAD_FAILURE if none), returned 100 ms
// after the release of all keys.
uint8 keypad_getchar(void);
// As keypad_getchar; stores at ms the time from the press to the release in whole
// milliseconds, saturating at 6553.
uint8 keypad_getchartime(uint16* ms);
// As keypad_getchar, or KEYPAD_TIMEOUT when the press and release do not both fall within ms
// milliseconds of the call. ms = 0 times out at once; any ms up to 65535 is waited in full.
uint8 keypad_timeout_getchar(uint16 ms);
// Installs isr as the keypad interrupt handler, drops a pending request and unmasks it.
void keypad_open(void (*isr)(void));
// Masks the keypad interrupt and puts the default handler back.
void keypad_close(void);

#ifdef __cplusplus
}
#endif

#endif
