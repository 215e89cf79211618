// The LCD: controller set-up and on/off, the 4-bit framebuffer and drawing into it, and text
// in the 8 x 16 font. Only lcd_init, lcd_on and lcd_off touch the controller; everything else
// works on the framebuffer, which the controller fetches by itself frame after frame.
//
// Framebuffer layout: row-major, 160 bytes a row; pixel (x, y) in byte y * 160 + x / 2, the
// even x in the high nibble.
//
// Beyond the plain algorithms: pixels off the screen are ignored (so no operation writes
// outside the framebuffer), colours are kept to their 4 bits (so a pixel write never touches
// the other pixel of its byte), and the wallpaper copy reads the header fields it relies on
// and draws nothing from an image it could not show as it is.
#include "lcd.h"

#include "s3c44b0x.h"

#define FONT_GLYPH_ROWS 16
#define FONT_GLYPH_COLUMNS 8

// The font table of font8x16: 16 row bytes per character code, bit 7 the leftmost pixel.
extern "C" const uint8 font[];

// The controller takes the bank (address bits 27..22) once, from the start address: the whole
// framebuffer must lie in one 4 MB window, which the linker script checks.
static uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((section(".framebuffer"), aligned(4)));

static uint8 state = OFF;  // ON while the video output is enabled

namespace {

constexpr uint32 LCDCON1_ENVID = 1U << 0;
constexpr uint32 BYTES_PER_ROW = LCD_WIDTH / 2;

// Wallpaper: a BMP file image whose pixel data is 240 rows of 160 bytes. The file header is
// followed by a core header (12 bytes: 16-bit width and height, rows bottom-up) or an info header
// (40 bytes or more: 32-bit width and height, a negative height for rows stored top-down, and the
// compression).
constexpr uint32 BMP_FILE_HEADER_SIZE = 14;
constexpr uint32 BMP_CORE_HEADER_SIZE = 12;
constexpr uint32 BMP_INFO_HEADER_MIN_SIZE = 40;
constexpr uint16 BMP_BITS_PER_PIXEL = 4;
constexpr uint32 BMP_UNCOMPRESSED = 0;

// The header fields the copy relies on.
struct BmpLayout {
  int32 width, height;
  uint16 bits_per_pixel;
  uint32 compression;
};

}  // namespace

extern "C" {

// ---------------------------------------------------------------- controller

void lcd_init(void) {
  DITHMODE = 0x12210;
  DP1_2 = 0xa5a5;
  DP4_7 = 0xba5da65;
  DP3_5 = 0xa5a5f;
  DP2_3 = 0xd6b;
  DP5_7 = 0xeb7b5ed;
  DP3_4 = 0x7dbe;
  DP4_5 = 0x7ebdf;
  DP6_7 = 0x7fdfbfe;
  REDLUT = 0;
  GREENLUT = 0;
  BLUELUT = 0;
  LCDCON1 = 0x1c020;  // CLKVAL 28, 4-bit single scan, video off
  LCDCON2 = 0x13cef;  // HOZVAL 79, LINEVAL 239, no line blank
  LCDCON3 = 0;        // self-refresh off
  const uint32 start = (uint32)lcd_buffer;
  LCDSADDR1 = 0x10000000 | (start >> 1);  // 16 grey levels, bank and A[21:1] of the start
  LCDSADDR2 = 0x20000000 | (((start + LCD_BUFFER_SIZE) & 0x3fffff) >> 1);  // byte swap, end
  LCDSADDR3 = 0x50;  // 80 half-words a row, no offset
  lcd_off();
}

void lcd_on(void) {
  LCDCON1 |= LCDCON1_ENVID;
  state = ON;
}

void lcd_off(void) {
  LCDCON1 &= ~LCDCON1_ENVID;
  state = OFF;
}

uint8 lcd_status(void) { return state; }

// ---------------------------------------------------------------- drawing

void lcd_clear(void) {
  for (uint16 y = 0; y < LCD_HEIGHT; y++)
    for (uint16 x = 0; x < LCD_WIDTH; x++) lcd_putpixel(x, y, WHITE);
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c) {
  if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return;
  const uint32 i = x / 2 + y * BYTES_PER_ROW;
  const uint32 s = (x & 1) ? 0 : 4;
  lcd_buffer[i] = (uint8)((lcd_buffer[i] & ~(0xfU << s)) | ((c & 0xfU) << s));
}

uint8 lcd_getpixel(uint16 x, uint16 y) {
  if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return WHITE;
  const uint32 i = x / 2 + y * BYTES_PER_ROW;
  const uint32 s = (x & 1) ? 0 : 4;
  return (uint8)((lcd_buffer[i] >> s) & 0xf);
}

// The counters are wider than the coordinates, so an end of 0xffff cannot wrap them round.
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width) {
  const uint16 end = (uint16)(y + width);
  for (uint32 row = y; row < end; row++)
    for (uint32 column = xleft; column <= xright; column++)
      lcd_putpixel((uint16)column, (uint16)row, color);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width) {
  const uint16 end = (uint16)(x + width);
  for (uint32 column = x; column < end; column++)
    for (uint32 row = yup; row <= ydown; row++) lcd_putpixel((uint16)column, (uint16)row, color);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color,
                  uint16 width) {
  lcd_draw_hline(xleft, xright, yup, color, width);
  lcd_draw_hline(xleft, (uint16)(xright + width - 1), ydown, color, width);  // covers the corner
  lcd_draw_vline(yup, ydown, xleft, color, width);
  lcd_draw_vline(yup, ydown, xright, color, width);
}

// ---------------------------------------------------------------- wallpaper

// Little-endian fields read byte by byte: the image need not be aligned.
static uint32 bmp_u32(const uint8* p) {
  return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}
static uint16 bmp_u16(const uint8* p) { return (uint16)(p[0] | p[1] << 8); }

// The layout read from whichever header the image has; FALSE for a header of another size.
static boolean bmp_layout(const uint8* bmp, uint32 header_size, BmpLayout* layout) {
  const uint8* header = bmp + BMP_FILE_HEADER_SIZE;
  if (header_size == BMP_CORE_HEADER_SIZE) {
    *layout = {bmp_u16(header + 4), bmp_u16(header + 6), bmp_u16(header + 10), BMP_UNCOMPRESSED};
    return TRUE;
  }
  if (header_size >= BMP_INFO_HEADER_MIN_SIZE) {
    *layout = {(int32)bmp_u32(header + 4), (int32)bmp_u32(header + 8), bmp_u16(header + 14),
               bmp_u32(header + 16)};
    return TRUE;
  }
  return FALSE;
}

// Where the pixel rows of a drawable wallpaper start, or 0 for an image that cannot be drawn:
// not a BMP; not 320 x 240 at 4 bits a pixel, uncompressed; or pixel data that does not start
// past the headers or starts beyond LCD_WALLPAPER_MAX_OFFSET. The file size field is not read.
static uint32 bmp_pixel_offset(const uint8* bmp, boolean* top_down) {
  if (bmp[0] != 'B' || bmp[1] != 'M') return 0;
  const uint32 header_size = bmp_u32(bmp + BMP_FILE_HEADER_SIZE);
  BmpLayout layout;
  if (!bmp_layout(bmp, header_size, &layout)) return 0;
  if (layout.width != LCD_WIDTH || (layout.height != LCD_HEIGHT && layout.height != -LCD_HEIGHT) ||
      layout.bits_per_pixel != BMP_BITS_PER_PIXEL || layout.compression != BMP_UNCOMPRESSED)
    return 0;
  const uint32 offset = bmp_u32(bmp + 10);
  if (offset > LCD_WALLPAPER_MAX_OFFSET || offset < BMP_FILE_HEADER_SIZE ||
      offset - BMP_FILE_HEADER_SIZE < header_size)
    return 0;
  *top_down = layout.height < 0;
  return offset;
}

void lcd_putWallpaper(uint8* bmp) {
  boolean top_down = FALSE;
  const uint32 offset = bmp_pixel_offset(bmp, &top_down);
  if (offset == 0) return;
  const uint8* pixels = bmp + offset;
  for (uint32 row = 0; row < LCD_HEIGHT; row++) {
    const uint8* source = pixels + row * BYTES_PER_ROW;
    const uint32 screen_row = top_down ? row : LCD_HEIGHT - 1 - row;
    uint8* target = lcd_buffer + screen_row * BYTES_PER_ROW;
    for (uint32 k = 0; k < BYTES_PER_ROW; k++) target[k] = (uint8)~source[k];
  }
}

// ---------------------------------------------------------------- text

static boolean font_ink(char ch, uint32 row, uint32 column) {
  return (font[(uint8)ch * FONT_GLYPH_ROWS + row] & (0x80 >> column)) != 0;
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) {
  for (uint32 row = 0; row < FONT_GLYPH_ROWS; row++)
    for (uint32 column = 0; column < FONT_GLYPH_COLUMNS; column++)
      lcd_putpixel((uint16)(x + column), (uint16)(y + row),
                   font_ink(ch, row, column) ? color : WHITE);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) {
  for (uint32 row = 0; row < FONT_GLYPH_ROWS; row++)
    for (uint32 column = 0; column < FONT_GLYPH_COLUMNS; column++) {
      const uint8 c = font_ink(ch, row, column) ? color : WHITE;
      const uint16 px = (uint16)(x + 2 * column), py = (uint16)(y + 2 * row);
      lcd_putpixel(px, py, c);
      lcd_putpixel((uint16)(px + 1), py, c);
      lcd_putpixel(px, (uint16)(py + 1), c);
      lcd_putpixel((uint16)(px + 1), (uint16)(py + 1), c);
    }
}

void lcd_puts(uint16 x, uint16 y, uint8 color, const char* s) {
  for (uint32 i = 0; s[i] != '\0'; i++) lcd_putchar((uint16)(x + 8 * i), y, color, s[i]);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char* s) {
  for (uint32 i = 0; s[i] != '\0'; i++) lcd_putchar_x2((uint16)(x + 16 * i), y, color, s[i]);
}

// The decimal text of i, built from the end of `buffer` (12 characters: a sign, ten digits
// and the terminator); returns where it begins.
static char* decimal_text(int32 i, char* buffer, uint32 size) {
  char* p = buffer + size - 1;
  *p = '\0';
  const boolean negative = i < 0;
  uint32 magnitude = negative ? 0U - (uint32)i : (uint32)i;  // 2147483648 for MIN_INT32
  do {
    *--p = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return p;
}

// The hexadecimal text of i with the prefix "0x", built from the end of `buffer` (11
// characters: the prefix, eight digits and the terminator); returns where it begins.
static char* hex_text(uint32 i, char* buffer, uint32 size) {
  char* p = buffer + size - 1;
  *p = '\0';
  do {
    const uint32 digit = i & 0xf;
    *--p = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
    i >>= 4;
  } while (i != 0);
  *--p = 'x';
  *--p = '0';
  return p;
}

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i) {
  char buffer[12];
  lcd_puts(x, y, color, decimal_text(i, buffer, sizeof buffer));
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i) {
  char buffer[12];
  lcd_puts_x2(x, y, color, decimal_text(i, buffer, sizeof buffer));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i) {
  char buffer[11];
  lcd_puts(x, y, color, hex_text(i, buffer, sizeof buffer));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i) {
  char buffer[11];
  lcd_puts_x2(x, y, color, hex_text(i, buffer, sizeof buffer));
}

}  // extern "C"
