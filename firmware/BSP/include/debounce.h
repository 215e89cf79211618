// The debounced read the keypad's and the push buttons' getchar operations share: wait for a
// press, scan once the contacts have settled, wait for the release, let it settle.
#ifndef DEBOUNCE_H
#define DEBOUNCE_H

#include "common_types.h"
#include "timers.h"

// One input: its lines read as pressed / as released, the scan of what is pressed, the
// settling times after each edge in milliseconds, and the code of a read that timed out.
typedef struct {
  boolean (*pressed)(void);
  boolean (*released)(void);
  uint8 (*scan)(void);
  uint16 keydown_delay_ms, keyup_delay_ms;
  uint8 timeout_code;
} debounced_input_t;

// Both expand into each operation, so that the polling loops call the line tests directly,
// as loops written out in each driver would.
//
// Waits until `reached` holds; FALSE when `timeout` (if given) expires first. Each poll reads
// the lines first and the time-out second: expiry decides.
__attribute__((always_inline)) static inline boolean debounce_wait(boolean (*reached)(void),
                                                                   timer3_long_timeout_t* timeout) {
  if (timeout == 0) {
    while (!reached()) {
    }
    return TRUE;
  }
  for (;;) {
    const boolean now = reached();
    if (timer3_long_timeout_expired(timeout)) return FALSE;
    if (now) return TRUE;
  }
}

// What is pressed, scanned keydown_delay_ms after the press and returned keyup_delay_ms after
// the release. With `ms` the time from the press to the release is stored there in whole
// milliseconds (timer 3 runs meanwhile); with `timeout`, its expiry before the release
// returns timeout_code.
__attribute__((always_inline)) static inline uint8 debounced_read(const debounced_input_t* input,
                                                                  uint16* ms,
                                                                  timer3_long_timeout_t* timeout) {
  if (!debounce_wait(input->pressed, timeout)) return input->timeout_code;
  if (ms != 0) timer3_start();
  sw_delay_ms(input->keydown_delay_ms);
  const uint8 code = input->scan();
  if (!debounce_wait(input->released, timeout)) return input->timeout_code;
  if (ms != 0) *ms = timer3_stop() / 10;  // ticks of 0.1 ms
  sw_delay_ms(input->keyup_delay_ms);
  return code;
}

// debounced_read, or timeout_code when the press and the release do not both fall within ms
// milliseconds of the call (ms = 0 times out at once: no press fits in no time).
__attribute__((always_inline)) static inline uint8 debounced_read_within(
    const debounced_input_t* input, uint16 ms) {
  if (ms == 0) return input->timeout_code;
  timer3_long_timeout_t timeout;
  timer3_long_timeout_start(&timeout, ms);
  return debounced_read(input, 0, &timeout);
}

#endif
