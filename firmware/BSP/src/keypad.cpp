// Keypad: the matrix is read through the byte window at KEYPAD_ADDR, one row of four keys per
// byte (0 = held, in bits 3..0); PG1 is low while any key is held. Debouncing is by time:
// 30 ms after the line falls, 100 ms after it rises.
#include "keypad.h"

#include "debounce.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

#define KEYPAD_LINE (1U << 1)  // PDATG bit 1: 0 while any key is held
#define KEYPAD_COLUMNS_FREE 0xf
#define KEYPAD_ROWS 4
#define KEYPAD_COLUMNS 4

extern "C" {

// The window offset of each row, in the order of the scan (bits 4..1 of the offset select the
// row, active low).
static constexpr uint8 row_offset[KEYPAD_ROWS] = {0x1c, 0x1a, 0x16, 0x0d};

static inline boolean key_line_down(void) { return (PDATG & KEYPAD_LINE) == 0; }

static void wait_press(void) {
  while (!key_line_down()) {
  }
}

static void wait_release(void) {
  while (key_line_down()) {
  }
}

static boolean key_line_up(void) { return !key_line_down(); }

static const debounced_input_t key_input = {key_line_down,      key_line_up,
                                            keypad_scan,        KEYPAD_KEYDOWN_DELAY,
                                            KEYPAD_KEYUP_DELAY, KEYPAD_TIMEOUT};

void keypad_init(void) { timers_init(); }

uint8 keypad_scan(void) {
  for (uint8 row = 0; row < KEYPAD_ROWS; ++row) {
    const uint8 columns = KEYPAD_ADDR[row_offset[row]] & KEYPAD_COLUMNS_FREE;
    if (columns == KEYPAD_COLUMNS_FREE) continue;
    // Bit 3 holds the row's lowest code.
    for (uint8 column = 0; column < KEYPAD_COLUMNS; ++column)
      if ((columns & (0x8 >> column)) == 0) return (uint8)(row * KEYPAD_COLUMNS + column);
  }
  return KEYPAD_FAILURE;
}

uint8 keypad_status(uint8 scancode) { return keypad_scan() == scancode ? KEY_DOWN : KEY_UP; }

void keypad_wait_keydown(uint8 scancode) {
  for (;;) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    if (keypad_scan() == scancode) return;
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
  }
}

void keypad_wait_keyup(uint8 scancode) {
  for (;;) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    const uint8 code = keypad_scan();
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    if (code == scancode) return;
  }
}

void keypad_wait_any_keydown(void) {
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

void keypad_wait_any_keyup(void) {
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  wait_release();
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

uint8 keypad_getchar(void) { return debounced_read(&key_input, nullptr, nullptr); }

uint8 keypad_getchartime(uint16* ms) { return debounced_read(&key_input, ms, nullptr); }

uint8 keypad_timeout_getchar(uint16 ms) { return debounced_read_within(&key_input, ms); }

void keypad_open(void (*isr)(void)) { irq_open(&pISR_KEYPAD, BIT_KEYPAD, isr); }

void keypad_close(void) { irq_close(&pISR_KEYPAD, BIT_KEYPAD, isr_KEYPAD_dummy); }

}  // extern "C"
