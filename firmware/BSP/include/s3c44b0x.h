// Register map of the S3C44B0X: every peripheral register the firmware uses, as a 32-bit
// volatile location read and written whole, and the interrupt source bits.
#ifndef S3C44B0X_H
#define S3C44B0X_H

#include "common_types.h"

// System configuration and bus priority
#define SYSCFG (*(volatile uint32*)0x01c00000)   // cache and write buffer control
#define SBUSCON (*(volatile uint32*)0x01c40000)  // system bus priority

// UART0
#define ULCON0 (*(volatile uint32*)0x01d00000)    // line control
#define UCON0 (*(volatile uint32*)0x01d00004)     // control
#define UFCON0 (*(volatile uint32*)0x01d00008)    // FIFO control
#define UMCON0 (*(volatile uint32*)0x01d0000c)    // modem control
#define UTRSTAT0 (*(volatile uint32*)0x01d00010)  // transmit/receive status
#define UERSTAT0 (*(volatile uint32*)0x01d00014)  // receive error status
#define UFSTAT0 (*(volatile uint32*)0x01d00018)   // FIFO status
#define UMSTAT0 (*(volatile uint32*)0x01d0001c)   // modem status
#define UTXH0 (*(volatile uint32*)0x01d00020)     // transmit holding (low byte)
#define URXH0 (*(volatile uint32*)0x01d00024)     // receive buffer (low byte)
#define UBRDIV0 (*(volatile uint32*)0x01d00028)   // baud rate divisor

// UART1
#define ULCON1 (*(volatile uint32*)0x01d04000)    // line control
#define UCON1 (*(volatile uint32*)0x01d04004)     // control
#define UFCON1 (*(volatile uint32*)0x01d04008)    // FIFO control
#define UMCON1 (*(volatile uint32*)0x01d0400c)    // modem control
#define UTRSTAT1 (*(volatile uint32*)0x01d04010)  // transmit/receive status
#define UERSTAT1 (*(volatile uint32*)0x01d04014)  // receive error status
#define UFSTAT1 (*(volatile uint32*)0x01d04018)   // FIFO status
#define UMSTAT1 (*(volatile uint32*)0x01d0401c)   // modem status
#define UTXH1 (*(volatile uint32*)0x01d04020)     // transmit holding (low byte)
#define URXH1 (*(volatile uint32*)0x01d04024)     // receive buffer (low byte)
#define UBRDIV1 (*(volatile uint32*)0x01d04028)   // baud rate divisor

// IIS audio interface
#define IISCON (*(volatile uint32*)0x01d18000)   // control
#define IISMOD (*(volatile uint32*)0x01d18004)   // mode
#define IISPSR (*(volatile uint32*)0x01d18008)   // prescalers
#define IISFCON (*(volatile uint32*)0x01d1800c)  // FIFO control and counts
#define IISFIF (*(volatile uint32*)0x01d18010)   // FIFO entry

// I/O ports
#define PCONA (*(volatile uint32*)0x01d20000)
#define PDATA (*(volatile uint32*)0x01d20004)
#define PCONB (*(volatile uint32*)0x01d20008)
#define PDATB (*(volatile uint32*)0x01d2000c)
#define PCONC (*(volatile uint32*)0x01d20010)
#define PDATC (*(volatile uint32*)0x01d20014)
#define PUPC (*(volatile uint32*)0x01d20018)
#define PCOND (*(volatile uint32*)0x01d2001c)
#define PDATD (*(volatile uint32*)0x01d20020)
#define PUPD (*(volatile uint32*)0x01d20024)
#define PCONE (*(volatile uint32*)0x01d20028)
#define PDATE (*(volatile uint32*)0x01d2002c)
#define PUPE (*(volatile uint32*)0x01d20030)
#define PCONF (*(volatile uint32*)0x01d20034)
#define PDATF (*(volatile uint32*)0x01d20038)
#define PUPF (*(volatile uint32*)0x01d2003c)
#define PCONG (*(volatile uint32*)0x01d20040)
#define PDATG (*(volatile uint32*)0x01d20044)
#define PUPG (*(volatile uint32*)0x01d20048)
#define SPUCR (*(volatile uint32*)0x01d2004c)      // special pull-ups (data bus)
#define EXTINT (*(volatile uint32*)0x01d20050)     // external interrupt trigger modes
#define EXTINTPND (*(volatile uint32*)0x01d20054)  // EINT4..7 pending, write 1 to clear

// Watchdog
#define WTCON (*(volatile uint32*)0x01d30000)  // control
#define WTDAT (*(volatile uint32*)0x01d30004)  // reload value
#define WTCNT (*(volatile uint32*)0x01d30008)  // counter

// PWM timers
#define TCFG0 (*(volatile uint32*)0x01d50000)  // prescalers and dead zone
#define TCFG1 (*(volatile uint32*)0x01d50004)  // dividers and DMA mode
#define TCON (*(volatile uint32*)0x01d50008)   // control
#define TCNTB0 (*(volatile uint32*)0x01d5000c)
#define TCMPB0 (*(volatile uint32*)0x01d50010)
#define TCNTO0 (*(volatile uint32*)0x01d50014)
#define TCNTB1 (*(volatile uint32*)0x01d50018)
#define TCMPB1 (*(volatile uint32*)0x01d5001c)
#define TCNTO1 (*(volatile uint32*)0x01d50020)
#define TCNTB2 (*(volatile uint32*)0x01d50024)
#define TCMPB2 (*(volatile uint32*)0x01d50028)
#define TCNTO2 (*(volatile uint32*)0x01d5002c)
#define TCNTB3 (*(volatile uint32*)0x01d50030)
#define TCMPB3 (*(volatile uint32*)0x01d50034)
#define TCNTO3 (*(volatile uint32*)0x01d50038)
#define TCNTB4 (*(volatile uint32*)0x01d5003c)
#define TCMPB4 (*(volatile uint32*)0x01d50040)
#define TCNTO4 (*(volatile uint32*)0x01d50044)
#define TCNTB5 (*(volatile uint32*)0x01d50048)
#define TCNTO5 (*(volatile uint32*)0x01d5004c)

// Real-time clock (time fields in BCD)
#define RTCCON (*(volatile uint32*)0x01d70040)  // control, bit 0 enables access
#define RTCALM (*(volatile uint32*)0x01d70050)  // alarm control
#define ALMSEC (*(volatile uint32*)0x01d70054)
#define ALMMIN (*(volatile uint32*)0x01d70058)
#define ALMHOUR (*(volatile uint32*)0x01d7005c)
#define ALMDAY (*(volatile uint32*)0x01d70060)
#define ALMMON (*(volatile uint32*)0x01d70064)
#define ALMYEAR (*(volatile uint32*)0x01d70068)
#define RTCRST (*(volatile uint32*)0x01d7006c)  // round reset
#define BCDSEC (*(volatile uint32*)0x01d70070)
#define BCDMIN (*(volatile uint32*)0x01d70074)
#define BCDHOUR (*(volatile uint32*)0x01d70078)
#define BCDDAY (*(volatile uint32*)0x01d7007c)   // day of the month
#define BCDDATE (*(volatile uint32*)0x01d70080)  // day of the week
#define BCDMON (*(volatile uint32*)0x01d70084)
#define BCDYEAR (*(volatile uint32*)0x01d70088)
#define TICNT (*(volatile uint32*)0x01d7008c)  // tick interrupt enable and count

// Clock and power management
#define PLLCON (*(volatile uint32*)0x01d80000)    // PLL: MDIV, PDIV, SDIV
#define CLKCON (*(volatile uint32*)0x01d80004)    // peripheral clocks, idle, stop
#define CLKSLOW (*(volatile uint32*)0x01d80008)   // slow clock mode
#define LOCKTIME (*(volatile uint32*)0x01d8000c)  // PLL lock time

// Interrupt controller
#define INTCON (*(volatile uint32*)0x01e00000)  // control: vectored mode, IRQ and FIQ lines
#define INTPND (*(volatile uint32*)0x01e00004)  // pending sources
#define INTMOD (*(volatile uint32*)0x01e00008)  // 1 = FIQ, 0 = IRQ per source
#define INTMSK (*(volatile uint32*)0x01e0000c)  // 1 = masked; bit 26 masks all
#define I_PSLV (*(volatile uint32*)0x01e00010)  // IRQ priority of slaves
#define I_PMST (*(volatile uint32*)0x01e00014)  // IRQ priority of master
#define I_CSLV (*(volatile uint32*)0x01e00018)  // current IRQ priority of slaves
#define I_CMST (*(volatile uint32*)0x01e0001c)  // current IRQ priority of master
#define I_ISPR (*(volatile uint32*)0x01e00020)  // IRQ in service
#define I_ISPC (*(volatile uint32*)0x01e00024)  // IRQ pending clear, write 1
#define F_ISPR (*(volatile uint32*)0x01e00038)  // FIQ in service
#define F_ISPC (*(volatile uint32*)0x01e0003c)  // FIQ pending clear, write 1

// LCD controller
#define LCDCON1 (*(volatile uint32*)0x01f00000)
#define LCDCON2 (*(volatile uint32*)0x01f00004)
#define LCDSADDR1 (*(volatile uint32*)0x01f00008)  // mode, bank, upper start address
#define LCDSADDR2 (*(volatile uint32*)0x01f0000c)  // byte swap, lower end address
#define LCDSADDR3 (*(volatile uint32*)0x01f00010)  // offset and page width
#define REDLUT (*(volatile uint32*)0x01f00014)
#define GREENLUT (*(volatile uint32*)0x01f00018)
#define BLUELUT (*(volatile uint32*)0x01f0001c)
#define DP1_2 (*(volatile uint32*)0x01f00020)  // dithering patterns
#define DP4_7 (*(volatile uint32*)0x01f00024)
#define DP3_5 (*(volatile uint32*)0x01f00028)
#define DP2_3 (*(volatile uint32*)0x01f0002c)
#define DP5_7 (*(volatile uint32*)0x01f00030)
#define DP3_4 (*(volatile uint32*)0x01f00034)
#define DP4_5 (*(volatile uint32*)0x01f00038)
#define DP6_7 (*(volatile uint32*)0x01f0003c)
#define LCDCON3 (*(volatile uint32*)0x01f00040)   // self-refresh
#define DITHMODE (*(volatile uint32*)0x01f00044)  // dithering mode

// Bridge DMA channels
#define BDCON0 (*(volatile uint32*)0x01f80000)   // control
#define BDISRC0 (*(volatile uint32*)0x01f80004)  // initial source
#define BDIDES0 (*(volatile uint32*)0x01f80008)  // initial destination
#define BDICNT0 (*(volatile uint32*)0x01f8000c)  // initial count and mode
#define BDCSRC0 (*(volatile uint32*)0x01f80010)  // current source
#define BDCDES0 (*(volatile uint32*)0x01f80014)  // current destination
#define BDCCNT0 (*(volatile uint32*)0x01f80018)  // current count
#define BDCON1 (*(volatile uint32*)0x01f80020)
#define BDISRC1 (*(volatile uint32*)0x01f80024)
#define BDIDES1 (*(volatile uint32*)0x01f80028)
#define BDICNT1 (*(volatile uint32*)0x01f8002c)
#define BDCSRC1 (*(volatile uint32*)0x01f80030)
#define BDCDES1 (*(volatile uint32*)0x01f80034)
#define BDCCNT1 (*(volatile uint32*)0x01f80038)

// Interrupt sources: bit k of INTPND, INTMOD, INTMSK, I_ISPR, I_ISPC, F_ISPR, F_ISPC.
#define BIT_ADC (1U << 0)
#define BIT_RTC (1U << 1)
#define BIT_UTXD1 (1U << 2)
#define BIT_UTXD0 (1U << 3)
#define BIT_SIO (1U << 4)
#define BIT_IIC (1U << 5)
#define BIT_URXD1 (1U << 6)
#define BIT_URXD0 (1U << 7)
#define BIT_TIMER5 (1U << 8)
#define BIT_TIMER4 (1U << 9)
#define BIT_TIMER3 (1U << 10)
#define BIT_TIMER2 (1U << 11)
#define BIT_TIMER1 (1U << 12)
#define BIT_TIMER0 (1U << 13)
#define BIT_UERR01 (1U << 14)
#define BIT_WDT (1U << 15)
#define BIT_BDMA1 (1U << 16)
#define BIT_BDMA0 (1U << 17)
#define BIT_ZDMA1 (1U << 18)
#define BIT_ZDMA0 (1U << 19)
#define BIT_TICK (1U << 20)
#define BIT_EINT4567 (1U << 21)
#define BIT_EINT3 (1U << 22)
#define BIT_EINT2 (1U << 23)
#define BIT_EINT1 (1U << 24)
#define BIT_EINT0 (1U << 25)
#define BIT_GLOBAL (1U << 26)  // INTMSK only: masks every source

// The board's devices on the external interrupt lines.
#define BIT_PB BIT_EINT4567  // push buttons (EINT6, EINT7)
#define BIT_ETHERNET BIT_EINT3
#define BIT_TS BIT_EINT2  // touch screen
#define BIT_KEYPAD BIT_EINT1
#define BIT_USB BIT_EINT0

// EXTINTPND: the pending bits of the four lines sharing BIT_EINT4567; write 1 to clear.
#define BIT_EINT4 (1U << 0)
#define BIT_EINT5 (1U << 1)
#define BIT_EINT6 (1U << 2)
#define BIT_EINT7 (1U << 3)
#define BIT_IDE_DMACK BIT_EINT4
#define BIT_IDE_INTRQ BIT_EINT5
#define BIT_LEFTPB BIT_EINT6
#define BIT_RIGHTPB BIT_EINT7

#endif
