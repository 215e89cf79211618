// L3 bus by software on PB5 (clock), PB4 (mode) and PA9 (data).
//
// Port B is shared with the LEDs and port A with other lines, so each line change is a
// read-modify-write of the L3 bits alone: the other lines of both ports, the LEDs among them,
// keep their levels while a byte is sent. At the end of each byte the LED lines are put back
// from the LED record, read before the byte.
#include "l3.h"

#include "leds.h"
#include "s3c44b0x.h"

#define L3_MODE (1U << 4)   // PB4
#define L3_CLOCK (1U << 5)  // PB5
#define L3_DATA_SHIFT 9     // PA9
#define L3_DATA (1U << L3_DATA_SHIFT)
#define LEFT_LED_LINE (1U << 9)    // PB9
#define RIGHT_LED_LINE (1U << 10)  // PB10

// Busy delay between line changes: four passes of an empty loop. The counter is volatile so
// that the compiler keeps every pass. On the board each pass takes several instructions, so
// a delay lasts well over the codec's 250 ns clock phase and 190 ns set-up at 64 MHz.
#define SHORT_DELAY             \
  do {                          \
    volatile int8 n_ = 0;       \
    while (n_ < 4) n_ = n_ + 1; \
  } while (0)

// Sets the clock and mode lines to the bits of lines, leaving the rest of port B.
static inline void l3_clock_mode(uint32 lines) {
  PDATB = (PDATB & ~(L3_CLOCK | L3_MODE)) | (lines & (L3_CLOCK | L3_MODE));
}

// Sets the data line to bit, leaving the rest of port A.
static inline void l3_data(uint32 bit) { PDATA = (PDATA & ~L3_DATA) | (bit << L3_DATA_SHIFT); }

extern "C" {

void L3_init(void) { l3_clock_mode(L3_CLOCK | L3_MODE); }

void L3_putByte(uint8 byte, uint8 mode) {
  // A high line keeps its LED dark.
  const uint32 right_line = led_status(RIGHT_LED) == 0 ? RIGHT_LED_LINE : 0;
  const uint32 left_line = led_status(LEFT_LED) == 0 ? LEFT_LED_LINE : 0;
  const uint32 mode_line = (uint32)mode << 4;

  l3_clock_mode(mode_line | L3_CLOCK);
  SHORT_DELAY;
  for (uint32 i = 0; i < 8; i++) {
    l3_clock_mode(mode_line);  // clock low
    l3_data((byte >> i) & 1U);
    SHORT_DELAY;
    l3_clock_mode(mode_line | L3_CLOCK);  // the codec takes the bit on this rising edge
    SHORT_DELAY;
  }
  PDATB = (PDATB & ~(L3_CLOCK | L3_MODE | LEFT_LED_LINE | RIGHT_LED_LINE)) | L3_CLOCK | L3_MODE |
          left_line | right_line;
}
}
