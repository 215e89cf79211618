// IIS audio interface to the codec: 16-bit stereo frames, left sample first, at the codec's
// frame rate. Polling mode moves one frame at a time through the FIFOs; DMA mode lets BDMA0
// move a whole buffer and raises its interrupt at the end. Buffer lengths count bytes (4 per
// frame).
//
// Frame rate: both prescalers hold 7, whose division factor is 16, so the codec clock is
// 64 MHz / 16 = 4 MHz = 256fs and the frame rate 15625 frames per second (the recorder's
// nominal 16000 is close enough for its pacing).
//
// Choices where the interface leaves them open:
// - A buffer length that is not a whole number of frames: the incomplete last frame is
//   dropped (neither sent nor recorded), so the walk never reaches past the buffer.
// - iis_playwawFile walks the chunks of the image's RIFF form, which must be "WAVE", from the
//   first to the one named "data", wherever it lies, and reads nothing past the RIFF size the
//   header gives: a chunk whose size runs past it ends the walk, and a "data" chunk that runs
//   past it is played up to it. Without a "data" chunk inside the RIFF size it plays nothing.
// - iis_continue restarts the interface (IISCON bit 0) in every case, but reports a
//   transfer running (iis_status 1) only when iis_pause had paused a DMA transfer that has
//   not ended since. With nothing paused no transfer is claimed, so a later iis_play or
//   iis_rec does not wait for an end that never comes.
#ifndef IIS_H
#define IIS_H

#include "common_types.h"

#define IIS_DMA 1
#define IIS_POLLING 2

#ifdef __cplusplus
extern "C" {
#endif

// Records mode and configures the interface for it; other modes only record it.
void iis_init(uint8 mode);
// Waits for room for one frame in the transmit FIFO and queues ch0 (left) and ch1 (right).
void iis_putSample(int16 ch0, int16 ch1);
// Waits for one received frame; stores its left sample in *ch0, then its right in *ch1.
void iis_getSample(int16* ch0, int16* ch1);
// Plays length bytes of frames. Polling: returns when the last frame is queued (loop ignored).
// DMA: waits until the interface is free, starts the transfer and returns; loop TRUE repeats
// it until iis_pause.
void iis_play(int16* buffer, uint32 length, uint8 loop);
// Records length bytes of frames into buffer. Polling: returns when it is full. DMA: waits
// until the interface is free, starts the transfer and returns.
void iis_rec(int16* buffer, uint32 length);
// Stops the interface; no transfer is running afterwards.
void iis_pause(void);
// Restarts the interface, and the DMA transfer iis_pause paused, if any.
void iis_continue(void);
// 1 while a DMA transfer runs, 0 otherwise.
uint8 iis_status(void);
// Plays, once, the samples of the "data" chunk of a WAV image in memory, as 16-bit stereo
// frames at the interface's rate; no field of the format chunk is read.
void iis_playwawFile(uint8* fileAddr);

#ifdef __cplusplus
}
#endif

#endif
