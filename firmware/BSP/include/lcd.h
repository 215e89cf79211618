// The 320 x 240 LCD with 16 grey levels: controller set-up, display on/off, drawing into the
// 4-bit framebuffer, and text in the 8 x 16 font at normal and double size.
#ifndef LCD_H
#define LCD_H

#include "common_types.h"

#define LCD_WIDTH 320
#define LCD_HEIGHT 240
#define LCD_BUFFER_SIZE (LCD_WIDTH * LCD_HEIGHT / 2)  // bytes, 4 bits a pixel

// The largest pixel offset a wallpaper image may give. The headers and the 16-colour palette of
// a 4-bit image take at most a few hundred bytes, so 64 KiB leaves room for any gap a writer
// leaves before the pixels, while an offset read from a damaged header cannot send the copy far
// beyond the image, nor wrap round the address space.
#define LCD_WALLPAPER_MAX_OFFSET 0x10000

// Grey levels.
#define BLACK 0xf
#define WHITE 0x0
#define LIGHTGRAY 0x5
#define DARKGRAY 0xa

#ifdef __cplusplus
extern "C" {
#endif

// Programs the controller for the framebuffer and leaves the display off.
void lcd_init(void);
// Switches the controller's video output on or off.
void lcd_on(void);
void lcd_off(void);
// ON while the video output is on, OFF otherwise.
uint8 lcd_status(void);

// Every pixel WHITE.
void lcd_clear(void);
// Pixel (x, y) in grey level c; pixels off the screen are ignored.
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
// Grey level of pixel (x, y); WHITE off the screen.
uint8 lcd_getpixel(uint16 x, uint16 y);
// A band `width` rows thick from row y down, columns xleft to xright included.
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
// A band `width` columns thick from column x rightwards, rows yup to ydown included.
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
// A frame whose thickness grows right and down from the given edges.
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);
// Copies a 320 x 240, 4-bit, uncompressed BMP file image to the whole screen, each pixel v shown
// as grey level 15 - v, rows bottom-up or, with a negative height, top-down. The header is the
// 12-byte core header or an info header of 40 bytes or more. Draws nothing when the image is not
// such a BMP, or when its pixel offset does not lie past the headers or lies beyond
// LCD_WALLPAPER_MAX_OFFSET. The file size field is not read: writers often leave it 0.
void lcd_putWallpaper(uint8* bmp);

// Text: cells of 8 x 16 pixels (16 x 32 for the _x2 operations) with the top-left pixel at
// (x, y), the character in `color` on WHITE.
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, const char* s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char* s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

#ifdef __cplusplus
}
#endif

#endif
