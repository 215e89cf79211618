// The board's two LEDs on port B lines 9 (left) and 10 (right), lit while their line is low.
// The module keeps a record of which are on; the L3 driver restores the LED lines from it.
#ifndef LEDS_H
#define LEDS_H

#include "common_types.h"

// LED codes: a bit of the record each and, shifted left by 9, the LED's bit in PDATB. The
// code 3 names both LEDs for led_on, led_off and led_toggle.
#define LEFT_LED 1
#define RIGHT_LED 2

#ifdef __cplusplus
extern "C" {
#endif

// Makes both lines outputs and darkens both LEDs; the record is not changed.
void leds_init(void);
// Lights the LED(s) named by led, then records them as on.
void led_on(uint8 led);
// Darkens the LED(s) named by led, then records them as off.
void led_off(uint8 led);
// Lights led if led_status(led) reports it off, darkens it otherwise.
void led_toggle(uint8 led);
// 1 when the named LED is on, 0 when off. Any code other than LEFT_LED reports the right LED.
uint8 led_status(uint8 led);

#ifdef __cplusplus
}
#endif

#endif
