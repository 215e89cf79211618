#pragma once
// The LCD controller and the 320 x 240 STN panel it drives.
//
// The controller fetches the picture from memory by itself: from the start address (bank
// A[27:22] of LCDSADDR1 and A[21:1] of LCDBASEU) up to the end address of LCDSADDR2, one line
// of PAGEWIDTH half-words followed by OFFSIZE half-words skipped, the bytes of each word in
// address order when BSWP is set and in reverse order when it is clear. Each byte holds two
// 4-bit pixels (16 grey levels, high nibble first), four 2-bit pixels (4 grey levels through
// BLUELUT) or eight 1-bit pixels (monochrome). Grey is made by time dithering with the DP
// patterns: the panel shows the level whose duty the pattern holds.
//
// Modelled: 4-bit single and dual scan and 8-bit single scan, monochrome, 4 and 16 greys,
// BSWP, INVVD, ENVID, LINECNT and the frame timing. Not modelled (a blank picture, logged
// once): colour mode, DISMODE 11, inverted VCLK/VLINE/VFRAME, self-refresh, CLKVAL below 2, a
// DITHMODE other than the two the chip supports, and any geometry that is not the panel's.
// Nothing is rendered while ENVID is off.
#include <cstdint>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/grey_image.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kLcdControllerBase = 0x01f00000;
inline constexpr uint32_t kLcdControllerSize = 0x48;  // up to DITHMODE
inline constexpr int kPanelWidth = 320;
inline constexpr int kPanelHeight = 240;

class LcdController : public Device {
 public:
  explicit LcdController(Context& ctx);

  std::string name() const override { return "LCD controller"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // The memory the controller's DMA reads (the board's SDRAM): `size` bytes at `base`.
  void attach_memory(const uint8_t* data, uint32_t base, uint32_t size);

  bool enabled() const { return (lcdcon1_ & 1) != 0; }
  // MCLK cycles of one line and one frame with the current settings (0 when CLKVAL < 2).
  uint64_t line_cycles() const;
  uint64_t frame_cycles() const;
  // Frames per second at the current MCLK (0 when the timing is not valid).
  double frame_rate_hz() const;

  // The picture the panel shows now: kPanelWidth x kPanelHeight grey levels.
  GreyImage render();

 private:
  struct Format;
  bool modelled(Format& format);
  bool not_modelled(const std::string& what);  // logs once; returns false
  void render_rows(const Format& format, uint32_t start, int first_row, int rows,
                   GreyImage& picture);
  uint8_t fetch(uint32_t address);
  void build_shades(const Format& format);
  uint32_t line_count();
  // Dithering pattern `i` in register order: DP1_2, DP4_7, DP3_5, DP2_3, DP5_7, DP3_4, DP4_5,
  // DP6_7.
  uint32_t pattern(int i) const;

  uint32_t read_lcdcon1(unsigned) { return lcdcon1_ | line_count() << 22; }
  void lcdcon1_written(unsigned, uint32_t, uint32_t old);

  static const RegisterFile<LcdController>::Table kRegisters;

  Context& ctx_;
  RegisterNotes notes_;
  RegisterFile<LcdController> regs_;
  const uint8_t* memory_ = nullptr;
  uint32_t memory_base_ = 0, memory_size_ = 0;

  uint32_t &lcdcon1_, &lcdcon2_, &lcdcon3_;
  uint32_t &saddr1_, &saddr2_, &saddr3_;
  uint32_t &bluelut_, &dithmode_;
  uint64_t enabled_at_ = 0;  // cycle ENVID was last set: frame 0 starts there

  uint8_t shade_[16] = {};  // grey level the panel shows for each pixel value
};

}  // namespace s3cev40
