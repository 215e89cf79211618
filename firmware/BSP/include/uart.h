// Polled serial console on UART0: 8N1, FIFOs on, 114,286 bit/s at MCLK = 64 MHz.
#ifndef UART_H
#define UART_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Configures UART0; called once by start-up.
void uart0_init(void);
// Waits for room in the transmit FIFO and queues ch.
void uart0_putchar(char ch);
// Waits for a received character and returns it.
char uart0_getchar(void);
// Sends the characters of s up to its terminating 0.
void uart0_puts(const char* s);
// Sends i in decimal.
void uart0_putint(int32 i);
// Sends i in lower-case hexadecimal, without prefix or leading zeros.
void uart0_puthex(uint32 i);
// Reads a line up to a line feed (consumed, not stored) into s and terminates it; no length
// limit, s must hold the whole line.
void uart0_gets(char* s);
// Reads a line and converts it as a decimal number.
int32 uart0_getint(void);
// Reads a line and converts it as a hexadecimal number.
uint32 uart0_gethex(void);

#ifdef __cplusplus
}
#endif

#endif
