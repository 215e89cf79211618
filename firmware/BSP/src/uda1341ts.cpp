// UDA1341TS codec control. Every operation is an address byte followed by its data byte or
// bytes, each sent by its own L3_putByte call.
#include "uda1341ts.h"

#include "l3.h"

#define ADDRESS 0x05    // the codec's L3 device address
#define DATA0 0x0       // transfer type: direct registers (volume, mute, extended)
#define DATA1 0x1       // transfer type: peak-level read (not used)
#define STATUS 0x2      // transfer type: status registers
#define EA (0x18 << 3)  // prefix of an extended-address data byte
#define ED (0x7 << 5)   // prefix of an extended-data data byte

#define ADDR_DATA0 ((ADDRESS << 2) | DATA0)    // 0x14
#define ADDR_STATUS ((ADDRESS << 2) | STATUS)  // 0x16

// Status register 0: reset bit, system clock 256fs (bits 5..4 = 10), IIS input format (000),
// DC filter off.
#define STATUS0_RESET 0x40
#define STATUS0_256FS_IIS 0x20
// Status register 1 (bit 7 set): gain switches, polarities and double speed 0, power in
// bits 1..0.
#define STATUS1 0x80
// DATA0 mode register (bits 7..6 = 10): mute in bit 2, everything else 0.
#define DATA0_MODE 0x80
// Extended register 2: microphone sensitivity 000, mixer mode 01 (input channel 1 only).
#define EXT_MIC_MIXER 2
#define MIC_SENSITIVITY_0_MIXER_CH1 0x01

// The last volume set (0 to VOL_MAX), and the converters' power (bit 0 DAC, bit 1 ADC).
static uint8 volume;
static uint8 state;

static void send_power(void) {
  L3_putByte(ADDR_STATUS, L3_ADDR_MODE);
  L3_putByte(STATUS1 | state, L3_DATA_MODE);
}

extern "C" {

void uda1341ts_init(void) {
  L3_init();
  L3_putByte(ADDR_STATUS, L3_ADDR_MODE);
  L3_putByte(STATUS0_RESET | STATUS0_256FS_IIS, L3_DATA_MODE);
  L3_putByte(STATUS0_256FS_IIS, L3_DATA_MODE);
  L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
  L3_putByte(EA | EXT_MIC_MIXER, L3_DATA_MODE);
  L3_putByte(ED | MIC_SENSITIVITY_0_MIXER_CH1, L3_DATA_MODE);
  uda1341ts_setvol(VOL_MAX);
  // The record is not cleared: both calls OR their bit into it.
  uda1341ts_on(UDA_DAC);
  uda1341ts_on(UDA_ADC);
}

void uda1341ts_mute(uint8 on) {
  L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
  L3_putByte((uint8)(DATA0_MODE | (on << 2)), L3_DATA_MODE);
}

void uda1341ts_on(uint8 converter) {
  state |= converter;
  send_power();
}

void uda1341ts_off(uint8 converter) {
  state &= (uint8)~converter;
  send_power();
}

uint8 uda1341ts_status(uint8 converter) { return (state & converter) != 0 ? ON : OFF; }

// The codec's volume code counts attenuation: code 0 is the loudest. A vol above VOL_MAX
// would give a byte of another register class (0xFF: extended data), so it is taken as
// VOL_MAX.
void uda1341ts_setvol(uint8 vol) {
  if (vol > VOL_MAX) vol = VOL_MAX;
  L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
  L3_putByte((uint8)(VOL_MAX - vol), L3_DATA_MODE);
  volume = vol;
}

uint8 uda1341ts_getvol(void) { return volume; }
}
