// Board map of the S3CEV40: memory areas, board devices and the pseudo-vector table through
// which the monitor forwards every exception and interrupt.
#ifndef S3CEV40_H
#define S3CEV40_H

#include "common_types.h"

#define CPU "S3C44B0X"
#define CLKIN 8000000  // crystal, Hz

#define ROM_START_ADDRESS 0x00000000
#define ROM_END_ADDRESS 0x001fffff
#define RAM_START_ADDRESS 0x0c000000
#define RAM_END_ADDRESS 0x0c7fffff  // 8 MB of SDRAM
#define DEVICES_START 0x01c00000
#define DEVICES_END 0x0bffffff

// On-chip areas left alone.
#define SP_START_ADDRESS 0x10000000
#define SP_END_ADDRESS 0x100001ff
#define CACHE_LRU_START 0x10004000
#define CACHE_LRU_END 0x100047ff

// Seven-segment display: one byte written.
#define SEGS (*(volatile uint8*)0x02140000)
// Keypad window: bytes read at KEYPAD_ADDR + row offset.
#define KEYPAD_ADDR ((volatile uint8*)0x06000000)

// Pseudo-vector table: the address of the handler for each exception and source.
#define pISR_RESET (*(volatile uint32*)0x0c7fff00)
#define pISR_UNDEF (*(volatile uint32*)0x0c7fff04)
#define pISR_SWI (*(volatile uint32*)0x0c7fff08)
#define pISR_PABORT (*(volatile uint32*)0x0c7fff0c)
#define pISR_DABORT (*(volatile uint32*)0x0c7fff10)
// 0x0c7fff14: reserved, no slot
#define pISR_IRQ (*(volatile uint32*)0x0c7fff18)
#define pISR_FIQ (*(volatile uint32*)0x0c7fff1c)
#define pISR_ADC (*(volatile uint32*)0x0c7fff20)
#define pISR_RTC (*(volatile uint32*)0x0c7fff24)
#define pISR_UTXD1 (*(volatile uint32*)0x0c7fff28)
#define pISR_UTXD0 (*(volatile uint32*)0x0c7fff2c)
#define pISR_SIO (*(volatile uint32*)0x0c7fff30)
#define pISR_IIC (*(volatile uint32*)0x0c7fff34)
#define pISR_URXD1 (*(volatile uint32*)0x0c7fff38)
#define pISR_URXD0 (*(volatile uint32*)0x0c7fff3c)
#define pISR_TIMER5 (*(volatile uint32*)0x0c7fff40)
#define pISR_TIMER4 (*(volatile uint32*)0x0c7fff44)
#define pISR_TIMER3 (*(volatile uint32*)0x0c7fff48)
#define pISR_TIMER2 (*(volatile uint32*)0x0c7fff4c)
#define pISR_TIMER1 (*(volatile uint32*)0x0c7fff50)
#define pISR_TIMER0 (*(volatile uint32*)0x0c7fff54)
#define pISR_UERR01 (*(volatile uint32*)0x0c7fff58)
#define pISR_WDT (*(volatile uint32*)0x0c7fff5c)
#define pISR_BDMA1 (*(volatile uint32*)0x0c7fff60)
#define pISR_BDMA0 (*(volatile uint32*)0x0c7fff64)
#define pISR_ZDMA1 (*(volatile uint32*)0x0c7fff68)
#define pISR_ZDMA0 (*(volatile uint32*)0x0c7fff6c)
#define pISR_TICK (*(volatile uint32*)0x0c7fff70)
#define pISR_PB (*(volatile uint32*)0x0c7fff74)
#define pISR_ETHERNET (*(volatile uint32*)0x0c7fff78)
#define pISR_TS (*(volatile uint32*)0x0c7fff7c)
#define pISR_KEYPAD (*(volatile uint32*)0x0c7fff80)
#define pISR_USB (*(volatile uint32*)0x0c7fff84)

// Debouncing of the keypad and the push buttons, in milliseconds: waited after a press is
// first seen, and after the release is seen.
#define KEYPAD_KEYDOWN_DELAY 30
#define KEYPAD_KEYUP_DELAY 100
#define PB_KEYDOWN_DELAY 30
#define PB_KEYUP_DELAY 100

#endif
