#include "soc/lcd_controller.h"

#include <bit>
#include <cmath>
#include <string>

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kLcdcon1 = 0x00,
  kLcdcon2 = 0x04,
  kLcdsaddr1 = 0x08,
  kLcdsaddr2 = 0x0c,
  kLcdsaddr3 = 0x10,
  kRedlut = 0x14,
  kGreenlut = 0x18,
  kBluelut = 0x1c,
  kDp1_2 = 0x20,  // the eight patterns follow, one word each, up to DP6_7 at 0x3c
  kLcdcon3 = 0x40,
  kDithmode = 0x44,
};

// LCDCON1 fields.
constexpr uint32_t kEnvid = 1u << 0;
constexpr uint32_t kInvvd = 1u << 1;
constexpr uint32_t kInvframe = 1u << 2;
constexpr uint32_t kInvline = 1u << 3;
constexpr uint32_t kInvclk = 1u << 4;

constexpr uint32_t kSelfRefresh = 1u << 0;  // LCDCON3
constexpr uint32_t kByteSwap = 1u << 29;    // BSWP of LCDSADDR2

enum DisplayMode : uint32_t { kDualScan4 = 0, kSingleScan4 = 1, kSingleScan8 = 2 };
enum GreyMode : uint32_t { kMono = 0, kGrey4 = 1, kGrey16 = 2, kColour = 3 };

constexpr uint32_t kWindowMask = 0x3fffff;  // the address counter holds A[21:0]

// The number of bits each dithering pattern holds, in register order.
constexpr int kPatternBits[8] = {16, 28, 20, 12, 28, 16, 20, 28};
constexpr uint32_t kDithmodeA = 0x00000, kDithmodeB = 0x12210;

// The duty (fraction of frames a pixel is on) of each of the 16 grey levels, and the pattern
// that makes it: levels below one half use the complement of the pattern for 1 - duty.
struct Shade {
  double duty;
  int pattern;  // index into the patterns, -1 for always off / always on
  bool complement;
};
constexpr Shade kShades[16] = {
    {0.0, -1, false},    {1.0 / 7, 7, true},  {1.0 / 5, 6, true},  {1.0 / 4, 5, true},
    {1.0 / 3, 3, true},  {2.0 / 5, 2, true},  {3.0 / 7, 1, true},  {1.0 / 2, 0, false},
    {4.0 / 7, 1, false}, {3.0 / 5, 2, false}, {2.0 / 3, 3, false}, {5.0 / 7, 4, false},
    {3.0 / 4, 5, false}, {4.0 / 5, 6, false}, {6.0 / 7, 7, false}, {1.0, -1, false}};

// The level whose duty is nearest to `duty`.
uint8_t level_of_duty(double duty) {
  uint8_t best = 0;
  for (uint8_t v = 1; v < 16; ++v)
    if (std::abs(kShades[v].duty - duty) < std::abs(kShades[best].duty - duty)) best = v;
  return best;
}

uint32_t field(uint32_t reg, int high, int low) {
  return (reg >> low) & ((1u << (high - low + 1)) - 1);
}

}  // namespace

struct LcdController::Format {
  int bits_per_pixel;   // 1, 2 or 4
  bool dual;            // upper and lower halves fetched from two addresses
  uint32_t bank;        // A[27:22]
  uint32_t upper;       // A[21:0] of the first line
  uint32_t lower;       // A[21:0] of LCDBASEL: the end (single scan) or the lower half (dual)
  uint32_t line_bytes;  // PAGEWIDTH in bytes
  uint32_t stride;      // PAGEWIDTH + OFFSIZE in bytes
  bool in_address_order;
};

// LINECNT (LCDCON1 bits 31..22) is computed when read. The dithering patterns reset to
// their recommended values.
// clang-format off
const RegisterFile<LcdController>::Table LcdController::kRegisters = {
    // name        offset      reset      writable    read                         write
    {"LCDCON1",   kLcdcon1,   0,         0x3fffff,   &LcdController::read_lcdcon1, &LcdController::lcdcon1_written},
    {"LCDCON2",   kLcdcon2,   0,         0xffffffff},
    {"LCDSADDR1", kLcdsaddr1, 0,         0x1fffffff},
    {"LCDSADDR2", kLcdsaddr2, 0,         0x3fffffff},
    {"LCDSADDR3", kLcdsaddr3, 0,         0xfffff},
    {"REDLUT",    kRedlut,    0,         0xffffffff},
    {"GREENLUT",  kGreenlut,  0,         0xffffffff},
    {"BLUELUT",   kBluelut,   0,         0xffff},
    {"DP1_2",     0x20,       0xa5a5,    0xffff},
    {"DP4_7",     0x24,       0xba5da65, 0xfffffff},
    {"DP3_5",     0x28,       0xa5a5f,   0xfffff},
    {"DP2_3",     0x2c,       0xd6b,     0xfff},
    {"DP5_7",     0x30,       0xeb7b5ed, 0xfffffff},
    {"DP3_4",     0x34,       0x7dbe,    0xffff},
    {"DP4_5",     0x38,       0x7ebdf,   0xfffff},
    {"DP6_7",     0x3c,       0x7fdfbfe, 0xfffffff},
    {"LCDCON3",   kLcdcon3,   0,         kSelfRefresh},
    {"DITHMODE",  kDithmode,  0,         0x7ffff},
};
// clang-format on

LcdController::LcdController(Context& ctx)
    : ctx_(ctx),
      notes_(ctx.log, "LCD controller", kLcdControllerBase),
      regs_(*this, kRegisters, kLcdControllerSize, notes_),
      lcdcon1_(regs_[kLcdcon1]),
      lcdcon2_(regs_[kLcdcon2]),
      lcdcon3_(regs_[kLcdcon3]),
      saddr1_(regs_[kLcdsaddr1]),
      saddr2_(regs_[kLcdsaddr2]),
      saddr3_(regs_[kLcdsaddr3]),
      bluelut_(regs_[kBluelut]),
      dithmode_(regs_[kDithmode]) {
  reset();
}

void LcdController::reset() {
  regs_.reset();
  enabled_at_ = 0;
}

uint32_t LcdController::pattern(int i) const { return regs_[kDp1_2 + 4 * i]; }

void LcdController::attach_memory(const uint8_t* data, uint32_t base, uint32_t size) {
  memory_ = data;
  memory_base_ = base;
  memory_size_ = size;
}

// ---------------------------------------------------------------- timing

uint64_t LcdController::line_cycles() const {
  const uint64_t clkval = field(lcdcon1_, 21, 12);
  if (clkval < 2) return 0;
  const uint64_t hozval = field(lcdcon2_, 20, 10);
  const uint64_t wlh = 4 * (field(lcdcon1_, 11, 10) + 1);        // VLINE high, in MCLK
  const uint64_t wdly = 4 * (field(lcdcon1_, 9, 8) + 1);         // VLINE to VCLK, in MCLK
  const uint64_t blank = 8 * uint64_t{field(lcdcon2_, 31, 21)};  // LINEBLANK, units of 8 MCLK
  return (hozval + 1) * 2 * clkval + wlh + wdly + blank;
}

uint64_t LcdController::frame_cycles() const { return line_cycles() * (field(lcdcon2_, 9, 0) + 1); }

double LcdController::frame_rate_hz() const {
  const uint64_t frame = frame_cycles();
  return frame == 0 ? 0.0 : static_cast<double>(ctx_.clock.mclk_hz()) / static_cast<double>(frame);
}

// LINECNT counts the frame's lines down from LINEVAL to 0; it holds until the next line.
uint32_t LcdController::line_count() {
  const uint64_t line = line_cycles();
  if (!enabled() || line == 0) return 0;
  const uint64_t phase = (ctx_.clock.now() - enabled_at_) % frame_cycles();
  ctx_.bus.value_valid_until(ctx_.clock.now() + line - phase % line);
  return field(lcdcon2_, 9, 0) - static_cast<uint32_t>(phase / line);
}

// ---------------------------------------------------------------- registers

uint32_t LcdController::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void LcdController::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

void LcdController::lcdcon1_written(unsigned, uint32_t, uint32_t old) {
  if (enabled() && !(old & kEnvid)) enabled_at_ = ctx_.clock.now();
}

// ---------------------------------------------------------------- picture

bool LcdController::modelled(Format& f) {
  const uint32_t dismode = field(lcdcon1_, 6, 5);
  const uint32_t modesel = field(saddr1_, 28, 27);
  if (dismode == 3) return not_modelled("display mode DISMODE 11 (reserved)");
  if (modesel == kColour) return not_modelled("colour mode (MODESEL 11)");
  if (lcdcon1_ & (kInvclk | kInvline | kInvframe))
    return not_modelled("an inverted VCLK, VLINE or VFRAME signal");
  if (lcdcon3_ & kSelfRefresh) return not_modelled("self-refresh mode");
  if (field(lcdcon1_, 21, 12) < 2) return not_modelled("CLKVAL below 2");
  if (dithmode_ != kDithmodeA && dithmode_ != kDithmodeB)
    return not_modelled("DITHMODE " + hex_word(dithmode_));

  f.dual = dismode == kDualScan4;
  const int width =
      static_cast<int>(field(lcdcon2_, 20, 10) + 1) * (dismode == kSingleScan8 ? 8 : 4);
  const int height = static_cast<int>(field(lcdcon2_, 9, 0) + 1) * (f.dual ? 2 : 1);
  if (width != kPanelWidth || height != kPanelHeight)
    return not_modelled("a " + std::to_string(width) + "x" + std::to_string(height) +
                        " picture (the panel is 320x240)");
  f.bits_per_pixel = modesel == kMono ? 1 : modesel == kGrey4 ? 2 : 4;
  const uint32_t pagewidth = field(saddr3_, 8, 0);
  if (pagewidth * 16 != static_cast<uint32_t>(kPanelWidth * f.bits_per_pixel))
    return not_modelled("PAGEWIDTH " + std::to_string(pagewidth) + " for lines of " +
                        std::to_string(kPanelWidth * f.bits_per_pixel / 16) + " half-words");
  f.bank = field(saddr1_, 26, 21) << 22;
  f.upper = field(saddr1_, 20, 0) << 1;
  f.lower = field(saddr2_, 20, 0) << 1;
  f.line_bytes = pagewidth * 2;
  f.stride = (pagewidth + field(saddr3_, 19, 9)) * 2;
  f.in_address_order = (saddr2_ & kByteSwap) != 0;
  return true;
}

bool LcdController::not_modelled(const std::string& what) {
  const std::string message =
      "LCD controller: " + what + " is not modelled; the panel shows a blank picture";
  ctx_.log.warn_once(message);
  return false;
}

// The grey level shown for each pixel value, from the grey mode, BLUELUT and the patterns.
void LcdController::build_shades(const Format& f) {
  auto dithered = [this](uint32_t level) -> uint8_t {
    const Shade& s = kShades[level];
    if (s.pattern < 0) return static_cast<uint8_t>(level);
    const double on = std::popcount(pattern(s.pattern)) / double(kPatternBits[s.pattern]);
    return level_of_duty(s.complement ? 1.0 - on : on);
  };
  if (f.bits_per_pixel == 4) {
    for (uint32_t v = 0; v < 16; ++v) shade_[v] = dithered(v);
  } else if (f.bits_per_pixel == 2) {
    for (uint32_t v = 0; v < 4; ++v) shade_[v] = dithered(field(bluelut_, 4 * v + 3, 4 * v));
  } else {
    shade_[0] = 0;
    shade_[1] = 15;
  }
}

uint8_t LcdController::fetch(uint32_t address) {
  if (memory_ && address - memory_base_ < memory_size_) return memory_[address - memory_base_];
  const std::string message = "LCD controller: the frame reaches " + hex_word(address) +
                              ", outside SDRAM; shown blank there";
  ctx_.log.warn_once("LCD controller: fetch outside SDRAM", message);
  return 0;
}

// Draws `rows` lines fetched from offset `start` of the bank into the picture from
// `first_row` on. In single scan the fetch stops at the end address.
void LcdController::render_rows(const Format& f, uint32_t start, int first_row, int rows,
                                GreyImage& picture) {
  const uint32_t limit = f.dual ? kWindowMask + 1 : ((f.lower - start) & kWindowMask);
  const uint32_t expected_end = (start + f.stride * static_cast<uint32_t>(rows)) & kWindowMask;
  if (!f.dual && f.lower != expected_end) {
    const std::string message = "LCD controller: end address " + hex_word(f.bank | f.lower) +
                                " is not the frame's end " + hex_word(f.bank | expected_end);
    ctx_.log.warn_once(message);
  }
  const int per_byte = 8 / f.bits_per_pixel;
  const uint32_t mask = (1u << f.bits_per_pixel) - 1;
  for (int r = 0; r < rows; ++r) {
    const uint32_t line = start + static_cast<uint32_t>(r) * f.stride;
    for (uint32_t p = 0; p < f.line_bytes; ++p) {
      const uint32_t offset = (line + p) & kWindowMask;
      if (((offset - start) & kWindowMask) >= limit) continue;  // past the end: blank
      uint32_t address = f.bank | offset;
      if (!f.in_address_order) address ^= 3;  // bytes of each word in reverse order
      const uint8_t byte = fetch(address);
      for (int j = 0; j < per_byte; ++j) {
        const uint32_t value = (byte >> (8 - f.bits_per_pixel * (j + 1))) & mask;
        picture.at(static_cast<int>(p) * per_byte + j, first_row + r) = shade_[value];
      }
    }
  }
}

GreyImage LcdController::render() {
  GreyImage picture(kPanelWidth, kPanelHeight);
  Format f{};
  if (!enabled() || !modelled(f)) return picture;
  build_shades(f);
  if (f.dual) {
    render_rows(f, f.upper, 0, kPanelHeight / 2, picture);
    render_rows(f, f.lower, kPanelHeight / 2, kPanelHeight / 2, picture);
  } else {
    render_rows(f, f.upper, 0, kPanelHeight, picture);
  }
  if (lcdcon1_ & kInvvd)
    for (uint8_t& v : picture.levels) v = static_cast<uint8_t>(15 - v);
  return picture;
}

void LcdController::state(StateVisitor& v) {
  regs_.state(v);
  v("enabled_at", enabled_at_);
  v("shade", shade_);
}

}  // namespace s3cev40
