// Bridge DMA channel 0, which can feed the IIS FIFOs.
#ifndef DMA_H
#define DMA_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clears the channel's control, source, destination and count registers.
void bdma0_init(void);
// Installs isr as the BDMA0 interrupt handler, drops a pending request and unmasks it.
void bdma0_open(void (*isr)(void));
// Masks the BDMA0 interrupt and puts the default handler back; the channel is left as it is.
void bdma0_close(void);

#ifdef __cplusplus
}
#endif

#endif
