// Polled serial console on UART0. Nothing is interrupt-driven: every operation busy-waits on
// the FIFO status.
//
// Two cases are handled beyond the plain algorithms: the receive wait also accepts the FIFO
// full flag (with 16 characters waiting the count field reads 0), and the number reads take
// their line through a bounded reader, so a line longer than 8 characters keeps its first 8
// and drops the rest instead of overrunning the 9-character buffer. uart0_gets itself stays
// unbounded.
#include "uart.h"

#include "s3c44b0x.h"

namespace {

constexpr uint32 UFSTAT_RX_COUNT = 0xf;     // bits 3..0
constexpr uint32 UFSTAT_RX_FULL = 1U << 8;  // all 16 places taken: the count then reads 0
constexpr uint32 UFSTAT_TX_FULL = 1U << 9;

constexpr uint32 NUMBER_LINE_SIZE = 9;  // 8 characters and the terminator

}  // namespace

extern "C" {

// A character is waiting when the count is non-zero or, with a full FIFO, when the full
// flag is set (the 4-bit count wraps to 0 at 16).
static boolean uart0_rx_ready(void) {
  const uint32 status = UFSTAT0;
  return (status & (UFSTAT_RX_COUNT | UFSTAT_RX_FULL)) != 0;
}

// Reads a line like uart0_gets but keeps at most size - 1 characters: the rest of the line
// is consumed up to its line feed and dropped, so a long line cannot overrun the buffer of
// the number reads.
static void uart0_get_bounded_line(char* s, uint32 size) {
  uint32 length = 0;
  for (char ch = uart0_getchar(); ch != '\n'; ch = uart0_getchar()) {
    if (length < size - 1) s[length++] = ch;
  }
  s[length] = '\0';
}

void uart0_init(void) {
  UFCON0 = 0x1;    // FIFOs on, trigger levels 0
  UMCON0 = 0x0;    // no automatic flow control
  ULCON0 = 0x3;    // normal mode, no parity, one stop bit, 8 data bits
  UBRDIV0 = 0x22;  // 64 MHz / (16 x 35) = 114,286 bit/s
  UCON0 = 0x5;     // receive and transmit by polling
}

void uart0_putchar(char ch) {
  while (UFSTAT0 & UFSTAT_TX_FULL) {
  }
  UTXH0 = (uint8)ch;
}

char uart0_getchar(void) {
  while (!uart0_rx_ready()) {
  }
  return (char)(URXH0 & 0xff);
}

void uart0_puts(const char* s) {
  for (uint32 index = 0; s[index] != '\0'; index++) uart0_putchar(s[index]);
}

void uart0_putint(int32 i) {
  char buffer[12];  // sign, up to 10 digits, terminator
  uint32 place = sizeof buffer - 1;
  buffer[place] = '\0';
  const boolean negative = i < 0;
  uint32 magnitude = negative ? 0U - (uint32)i : (uint32)i;  // 2147483648 for MIN_INT32
  do {
    buffer[--place] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) buffer[--place] = '-';
  uart0_puts(&buffer[place]);
}

void uart0_puthex(uint32 i) {
  char buffer[9];  // up to 8 digits, terminator
  uint32 place = sizeof buffer - 1;
  buffer[place] = '\0';
  do {
    const uint32 digit = i & 0xf;
    buffer[--place] = (char)(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    i >>= 4;
  } while (i != 0);
  uart0_puts(&buffer[place]);
}

void uart0_gets(char* s) {
  uint32 index = 0;
  for (char ch = uart0_getchar(); ch != '\n'; ch = uart0_getchar()) s[index++] = ch;
  s[index] = '\0';
}

// Every character counts, digit or not: d = code - '0' as a byte. The value is carried one
// factor of ten ahead and divided at the end; arithmetic wraps at 32 bits.
int32 uart0_getint(void) {
  char line[NUMBER_LINE_SIZE];
  uart0_get_bounded_line(line, sizeof line);
  uint32 index = 0;
  boolean negative = FALSE;
  if (line[0] == '-') {
    negative = TRUE;
    index = 1;
  }
  uint32 c = 0;
  for (; line[index] != '\0'; index++) {
    const uint8 d = (uint8)(line[index] - 0x30);
    c = (c + d) * 10;
  }
  const int32 value = (int32)c / 10;
  return negative ? -value : value;
}

// d = code - 0x30 up to 0x60, code - 0x57 above (so 'a'..'f' give 10..15), as a byte. The
// value is carried one factor of 16 ahead in 64 bits and divided at the end.
uint32 uart0_gethex(void) {
  char line[NUMBER_LINE_SIZE];
  uart0_get_bounded_line(line, sizeof line);
  int64 c = 0;
  for (uint32 index = 0; line[index] != '\0'; index++) {
    const uint8 code = (uint8)line[index];
    const uint8 d = (uint8)(code <= 0x60 ? code - 0x30 : code - 0x57);
    c = (c + d) << 4;
  }
  return (uint32)(c / 16);
}

}  // extern "C"
