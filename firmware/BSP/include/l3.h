// The L3 control bus to the codec, driven by software on port lines: clock PB5, mode PB4,
// data PA9 (outputs from the start-up port configuration). The bus only carries writes.
#ifndef L3_H
#define L3_H

#include "common_types.h"

// Modes of L3_putByte: an address byte (mode line low during the byte) or a data byte
// (mode line high).
#define L3_ADDR_MODE 0
#define L3_DATA_MODE 1

#ifdef __cplusplus
extern "C" {
#endif

// Clock and mode lines high: the bus idle.
void L3_init(void);
// Sends byte, least significant bit first, in the given mode; the codec takes each bit on a
// rising clock edge. Afterwards the clock and mode lines rest high and the LED lines show the
// LED record.
void L3_putByte(uint8 byte, uint8 mode);

#ifdef __cplusplus
}
#endif

#endif
