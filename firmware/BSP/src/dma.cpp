// Bridge DMA channel 0: initialisation and its interrupt's handler slot.
#include "dma.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

extern "C" {

void bdma0_init(void) {
  BDCON0 = 0;
  BDISRC0 = 0;
  BDIDES0 = 0;
  BDICNT0 = 0;
}

void bdma0_open(void (*isr)(void)) { irq_open(&pISR_BDMA0, BIT_BDMA0, isr); }

void bdma0_close(void) { irq_close(&pISR_BDMA0, BIT_BDMA0, isr_BDMA0_dummy); }

}  // extern "C"
