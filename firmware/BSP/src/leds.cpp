// LEDs on PB9 and PB10. Port B is shared with the L3 bus, so every port access here is a
// read-modify-write of the LED bits alone; the port changes before the record.
#include "leds.h"

#include "s3c44b0x.h"

#define LED_SHIFT 9  // a code shifted left by 9 is its line in PDATB
#define LED_LINES (0x3U << LED_SHIFT)

// Bit 0: left LED on; bit 1: right LED on.
static uint8 state;

extern "C" {

void leds_init(void) {
  PCONB &= ~LED_LINES;  // outputs
  PDATB |= LED_LINES;   // high: dark
}

void led_on(uint8 led) {
  PDATB &= ~((uint32)led << LED_SHIFT);
  state |= led;
}

void led_off(uint8 led) {
  PDATB |= (uint32)led << LED_SHIFT;
  state &= (uint8)~led;
}

void led_toggle(uint8 led) {
  if (led_status(led) == 0)
    led_on(led);
  else
    led_off(led);
}

uint8 led_status(uint8 led) {
  const uint8 bits = state & led;
  return led == LEFT_LED ? bits : bits >> 1;
}
}
