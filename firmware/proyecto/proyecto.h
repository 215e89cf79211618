// The recorder application: up to four clips recorded from the codec into one sample store, played
// back in four modes, erased with the store compacted, and a clock on the main menu. Operations,
// handlers and globals have C linkage, so that they keep their names in the image.
#ifndef PROYECTO_H
#define PROYECTO_H

#include "common_types.h"
#include "iis.h"
#include "keypad.h"
#include "lcd.h"
#include "pbs.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "uda1341ts.h"

#define SPS 16000                    // timer 0 ticks per second while recording or playing
#define BUFFER ((int16*)0x0c200000)  // the sample store
#define MAXBYTES 640000              // capacity of the store, in 16-bit samples (not bytes)
#define MAX_GRABS 4                  // entries of the recording table
#define MAX_OPTIONS 4                // highest key kept in the playing state, besides 7

// How long the refusal of a recording stays on screen before the main menu returns: long enough to
// be read, short enough not to stall the operator.
#define NO_GRABAR_MS 2000

typedef enum : uint8 { waiting = 0, recording = 1, playing = 2, erased = 3 } state_t;

// The sample store: samples 0 to size - 1 hold every recording, back to back.
typedef struct {
  int16* buffer;   // always BUFFER
  uint32 maxsize;  // always MAXBYTES
  uint32 size;     // samples in use
  uint32 index;    // position of the playback in progress
  uint16 full;     // 1 once the recording handler found the store at capacity
  uint16 played;   // 1 once a playback handler reached the end of its clip
} audioBuffer_t;

// One recording: its first and last (inclusive) sample; fin = ini - 1 when it holds none.
typedef struct {
  uint32 ini;
  uint32 fin;
} grabacion_t;

// Seconds of sound counted by the running timer 0 handler, and the redraw flag it raises.
typedef struct {
  volatile uint16 numSecs;
  volatile boolean updated;
} time_t;

#ifdef __cplusplus
extern "C" {
#endif

extern volatile state_t state;         // phase of the main loop; the main menu's choice
extern volatile uint8 key;             // last key delivered by isr_keypad, or a no-choice value
extern volatile uint8 goOut;           // non-zero ends the main loop
extern volatile uint8 numSong;         // recording chosen to play or erase, 7 for back
extern volatile boolean irAtras;       // key 7 held during a normal playback
extern volatile uint8 numGrabaciones;  // recordings stored
extern volatile time_t time;
extern volatile audioBuffer_t audioBlock;
extern volatile grabacion_t grabaciones[MAX_GRABS];

#define ISR_ __attribute__((interrupt("IRQ")))

// Program entry and main loop.
int main(void);
void init_program(void);
void esperar(void);
void start_recording(void);
void start_playing(void);
void start_erased(void);

// Screens and keypad dialogue.
void clean(void);
void print_menu(void);
void errores_keypad(uint8 scancode);
void isr_keypad(void) ISR_;
void isr_rtc(void) ISR_;
void menu_reproducir(void);
void menu_modo_reproduccion(void);

// Recording and erasing.
void grabar(void);
void timer0_recording(void) ISR_;
void borrar(void);

// Playback.
void reproducir(void (*fun)(void));
void timer0_playing(void) ISR_;
void timer0_doubleSpeed(void) ISR_;
void timer0_halfSpeed(void) ISR_;
void timer0_Inverso(void) ISR_;

#undef ISR_

#ifdef __cplusplus
}
#endif

#endif
