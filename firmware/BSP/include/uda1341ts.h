// The UDA1341TS codec, set up over the L3 bus. Nothing is read back from the codec, so the
// module keeps its own record of the output volume and of the converters' power.
#ifndef UDA1341TS_H
#define UDA1341TS_H

#include "common_types.h"

// Converter codes: bit 0 of the power record is the DAC (playback), bit 1 the ADC (recording).
#define UDA_DAC 1
#define UDA_ADC 2

// Volumes for uda1341ts_setvol, higher is louder.
#define VOL_MAX 0x3F
#define VOL_MED 0x20
#define VOL_MIN 0x0

// Arguments of uda1341ts_mute.
#define MUTE_ON 1
#define MUTE_OFF 0

#ifdef __cplusplus
extern "C" {
#endif

// Resets the codec and configures it: 256fs system clock, IIS format, input channel 1 in
// mixer mode, volume VOL_MAX, both converters powered.
void uda1341ts_init(void);
// Mutes the output (MUTE_ON) or sounds it (MUTE_OFF). Nothing is recorded.
void uda1341ts_mute(uint8 on);
// Powers the converter(s) named and resends the whole power record.
void uda1341ts_on(uint8 converter);
// Powers the converter(s) named down and resends the whole power record.
void uda1341ts_off(uint8 converter);
// ON (1) when the converter named is powered in the record, OFF (0) when not; for a code
// naming both converters, ON when either is. Sends nothing.
uint8 uda1341ts_status(uint8 converter);
// Sets the output volume, VOL_MIN to VOL_MAX; a larger vol is taken as VOL_MAX.
void uda1341ts_setvol(uint8 vol);
// The volume last set. Sends nothing.
uint8 uda1341ts_getvol(void);

#ifdef __cplusplus
}
#endif

#endif
