// IIS audio interface in polling or DMA mode, and the WAV image player.
//
// Two orderings differ from a plain reading of the DMA sequences, both to keep a transfer's
// end from being lost:
// - iis_play and iis_rec (DMA) mark the interface busy (flag = 1) before the IISCON write
//   that starts it. A transfer that fits the FIFO ends as soon as the interface starts; its
//   end-of-transfer interrupt must find flag already set, or the later write would leave
//   flag at 1 with no end left to clear it.
// - isr_bdma0, at the end of a playback that does not repeat, lets the transmitter play the
//   frames still in the FIFO before it stops the interface: the count runs out when the last
//   half-words enter the FIFO, up to four frames before they are heard.
#include "iis.h"

#include "dma.h"
#include "s3c44b0x.h"

namespace {

// IISCON.
constexpr uint32 IISCON_ENABLE = 1U << 0;

// IISMOD.
constexpr uint32 IISMOD_TRANSMIT = 1U << 7;

// IISFCON counts.
constexpr uint32 rx_count(uint32 fcon) { return fcon & 0xf; }
constexpr uint32 tx_count(uint32 fcon) { return (fcon >> 4) & 0xf; }

// Register values of each configuration: master, 16 bits per channel, IIS format, 256fs
// master clock, 32fs bit clock, both prescalers at 7.
constexpr uint32 IISPSR_SETTING = 0x77;
constexpr uint32 IISMOD_BOTH = 0xc9, IISMOD_NONE = 0x09, IISMOD_TX = 0x89, IISMOD_RX = 0x49;
constexpr uint32 IISFCON_CPU_BOTH = 0x300, IISFCON_DMA_TX = 0xa00, IISFCON_DMA_RX = 0x500;
constexpr uint32 IISCON_RUN = 0x03, IISCON_DMA_TX = 0x23, IISCON_DMA_RX = 0x13;

// BDMA0 descriptor words.
constexpr uint32 BDMA_HALFWORD_INCREMENT = 0x50000000;    // BDISRC: half-word, increment
constexpr uint32 BDMA_TO_MEMORY_INCREMENT = 0x90000000;   // BDIDES: peripheral to memory
constexpr uint32 BDMA_IISFIF_TO_PERIPHERAL = 0x71d18010;  // BDIDES: memory to IISFIF
constexpr uint32 BDMA_IISFIF_SOURCE = 0x71d18010;         // BDISRC: IISFIF, fixed
constexpr uint32 BDICNT_MODE = 0x44c00000;                // IIS requests, end interrupt
constexpr uint32 BDICNT_AUTO_RELOAD = 1U << 21;
constexpr uint32 BDICNT_ENABLE = 1U << 20;
constexpr uint32 BDICNT_COUNT = 0xfffff;

}  // namespace

extern "C" {

// Module state, zero when the image is loaded.
static uint8 iomode;
static volatile uint8 flag;    // 1 while a DMA transfer owns the interface
static volatile uint8 paused;  // 1 while iis_pause holds a DMA transfer that has not ended

static void isr_bdma0(void) __attribute__((interrupt("IRQ")));

// The end of a transfer (BDMA0's count ran out).
static void isr_bdma0(void) {
  if (!(BDICNT0 & BDICNT_AUTO_RELOAD)) {
    // Let a playback's last frames leave the FIFO before stopping the interface.
    while ((IISCON & IISCON_ENABLE) && (IISMOD & IISMOD_TRANSMIT) && tx_count(IISFCON) >= 2) {
    }
    IISCON &= ~IISCON_ENABLE;
    flag = 0;
    paused = 0;
  }
  I_ISPC = BIT_BDMA0;
}

// Programs BDMA0 for one transfer and starts it; the IIS registers follow.
static void start_dma(uint32 source, uint32 destination, uint32 count_word) {
  BDISRC0 = source;
  BDIDES0 = destination;
  BDCON0 = 0;
  BDICNT0 = count_word;
  BDICNT0 |= BDICNT_ENABLE;
}

static void start_interface(uint32 mod, uint32 fcon, uint32 con) {
  IISMOD = mod;
  IISFCON = fcon;
  paused = 0;
  flag = 1;  // before the interface starts: a short transfer may end at once
  IISCON = con;
}

void iis_init(uint8 mode) {
  iomode = mode;
  if (mode == IIS_POLLING) {
    IISPSR = IISPSR_SETTING;
    IISMOD = IISMOD_BOTH;
    IISFCON = IISFCON_CPU_BOTH;
    IISCON = IISCON_RUN;
  } else if (mode == IIS_DMA) {
    IISPSR = IISPSR_SETTING;
    IISMOD = IISMOD_NONE;
    IISFCON = 0;
    IISCON = 0;
    bdma0_init();
    bdma0_open(isr_bdma0);
    flag = 0;
    paused = 0;
  }
}

void iis_putSample(int16 ch0, int16 ch1) {
  while (tx_count(IISFCON) > 6) {
  }
  IISFIF = (uint32)(int32)ch0;
  IISFIF = (uint32)(int32)ch1;
}

void iis_getSample(int16* ch0, int16* ch1) {
  while (rx_count(IISFCON) < 2) {
  }
  *ch0 = (int16)IISFIF;
  *ch1 = (int16)IISFIF;
}

void iis_play(int16* buffer, uint32 length, uint8 loop) {
  if (iomode == IIS_POLLING) {
    // Whole frames only: an incomplete last frame is dropped.
    const uint32 frames = length / 4;
    for (uint32 i = 0; i < 2 * frames; i += 2) iis_putSample(buffer[i], buffer[i + 1]);
  } else if (iomode == IIS_DMA) {
    while (flag != 0) {
    }
    const uint32 reload = loop ? BDICNT_AUTO_RELOAD : 0;
    start_dma((uint32)buffer | BDMA_HALFWORD_INCREMENT, BDMA_IISFIF_TO_PERIPHERAL,
              reload | (length & BDICNT_COUNT) | BDICNT_MODE);
    start_interface(IISMOD_TX, IISFCON_DMA_TX, IISCON_DMA_TX);
  }
}

void iis_rec(int16* buffer, uint32 length) {
  if (iomode == IIS_POLLING) {
    const uint32 frames = length / 4;
    for (uint32 i = 0; i < 2 * frames; i += 2) {
      int16 left, right;
      iis_getSample(&left, &right);
      buffer[i] = left;
      buffer[i + 1] = right;
    }
  } else if (iomode == IIS_DMA) {
    while (flag != 0) {
    }
    start_dma(BDMA_IISFIF_SOURCE, (uint32)buffer | BDMA_TO_MEMORY_INCREMENT,
              (length & BDICNT_COUNT) | BDICNT_MODE);
    start_interface(IISMOD_RX, IISFCON_DMA_RX, IISCON_DMA_RX);
  }
}

void iis_pause(void) {
  IISCON &= ~IISCON_ENABLE;
  if (flag) paused = 1;
  flag = 0;
}

void iis_continue(void) {
  if (paused) {
    paused = 0;
    flag = 1;  // before the restart, for the same reason as in iis_play
  }
  IISCON |= IISCON_ENABLE;
}

uint8 iis_status(void) { return flag; }

// A RIFF image: "RIFF", the size of what follows that field, the form type, then chunks, each an
// identifier, the size of its contents and the contents, padded to an even size.
static uint32 riff_u32(const uint8* p) {
  return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

static boolean riff_is(const uint8* p, const char* id) {
  return p[0] == id[0] && p[1] == id[1] && p[2] == id[2] && p[3] == id[3];
}

void iis_playwawFile(uint8* fileAddr) {
  if (!riff_is(fileAddr, "RIFF") || !riff_is(fileAddr + 8, "WAVE")) return;
  const uint32 riff_size = riff_u32(fileAddr + 4);
  if (riff_size < 4) return;
  // `left` counts the bytes of the form from `chunk` on, so no sum can wrap.
  uint32 left = riff_size - 4;
  uint8* chunk = fileAddr + 12;
  while (left >= 8) {
    const uint32 size = riff_u32(chunk + 4);
    const uint32 room = left - 8;
    if (riff_is(chunk, "data")) {
      iis_play((int16*)(chunk + 8), size <= room ? size : room, FALSE);
      return;
    }
    if (size > room) return;
    const uint32 step = 8 + size + (size & 1);
    if (step >= left) return;
    left -= step;
    chunk += step;
  }
}

}  // extern "C"
