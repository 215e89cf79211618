#pragma once
// The IIS controller: registers IISCON, IISMOD, IISPSR, IISFCON and IISFIF, transmit and
// receive FIFOs of 8 half-words, the frame clock, and DMA requests to BDMA0.
//
// Frame clock: MCLK divided by prescaler A's division factor (2(N+1) for settings 0..7,
// 2(N-8)+1 for 8..15) and then by 256 (or 384, as IISMOD bit 2 selects). A frame period is
// thus a whole number of MCLK cycles: 16 x 256 = 4096 for setting 7, 15625 frames per second
// at 64 MHz. While the interface runs (IISCON bits 0 and 1 set, a transfer mode selected) one
// scheduler event marks the start of each frame. At it the transmitter takes one frame (two
// half-words, left first) from its FIFO for the peer's DAC; with less than two half-words
// there the peer gets silence and an underrun is counted. The receiver takes one frame from
// the peer's ADC into its FIFO; without room for two half-words the frame is dropped and an
// overrun counted. IISMOD bits 7..6 decide which directions run; a channel's idle command
// (IISCON bit 2 or 3) holds it without counting.
//
// A FIFO whose enable bit (IISFCON bit 8 or 9) is clear holds nothing: clearing the bit
// empties it, and writes to it are dropped. IISFIF writes keep the low 16 bits.
//
// DMA: with the interface enabled, a direction's DMA request enable (IISCON bit 4 / 5) and its
// FIFO in DMA access (IISFCON bit 10 / 11), the transmitter asks BDMA0 for half-words while
// its FIFO has room and the receiver while its FIFO holds data.
//
// Not modelled (logged once): slave mode, 8-bit samples, the MSB-justified format, and a
// prescaler B that differs from prescaler A (the codec's clock would not match the frames).
#include <cstdint>

#include "sim/audio.h"
#include "sim/context.h"
#include "sim/device.h"
#include "sim/event.h"
#include "sim/fifo.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/bdma.h"

namespace s3cev40 {

inline constexpr uint32_t kIisBase = 0x01d18000;
inline constexpr uint32_t kIisSize = 0x14;  // up to IISFIF
inline constexpr uint32_t kIisFifoAddress = kIisBase + 0x10;
inline constexpr int kIisFifoSize = 8;  // half-words

// The device at the other end of the serial audio bus (the codec).
class IisPeer {
 public:
  virtual ~IisPeer() = default;
  // The frame the ADC delivers for this frame period.
  virtual StereoFrame adc_frame(double frame_rate) = 0;
  // The frame the DAC gets for this frame period.
  virtual void dac_frame(const StereoFrame& frame, double frame_rate) = 0;
};

// Division factor of an IIS prescaler setting (0..15).
uint32_t iis_prescaler_division(uint32_t setting);

class Iis : public Device, public DmaPeripheral {
 public:
  explicit Iis(Context& ctx);

  std::string name() const override { return "IIS"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // Registers, FIFOs and counters back to reset; the peer and the DMA channel stay connected.
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  void connect_peer(IisPeer* peer) { peer_ = peer; }
  void connect_dma(Bdma* dma) { dma_ = dma; }

  // --- DmaPeripheral.
  bool dma_wants_write() const override;
  bool dma_wants_read() const override;
  void dma_write(uint32_t value, unsigned size) override;
  uint32_t dma_read(unsigned size) override;

  // Whether the frame clock runs and frames are exchanged.
  bool running() const;
  // MCLK cycles per frame, and frames per second at the current MCLK.
  uint64_t frame_cycles() const;
  double frame_rate() const;

  int tx_count() const { return tx_.count(); }
  int rx_count() const { return rx_.count(); }
  uint64_t frames_sent() const { return frames_sent_; }          // taken from the FIFO
  uint64_t frames_received() const { return frames_received_; }  // put into the FIFO
  // Received frames read out of the FIFO (by the CPU or by DMA), counted in whole frames.
  uint64_t frames_taken() const { return samples_taken_ / 2; }
  uint64_t underruns() const { return underruns_; }
  uint64_t overruns() const { return overruns_; }

 private:
  bool transmitting() const;
  bool receiving() const;
  bool enabled() const;
  void update_clock();  // starts or stops the frame events after a register change
  void on_frame();
  // Each returns the frame on its data line (SDO, SDI).
  StereoFrame transmit_frame(double rate);
  StereoFrame receive_frame(double rate);
  void push_tx(uint32_t value);
  uint32_t pop_rx();
  void request_dma();
  void check_unmodelled_modes();

  // Register actions.
  uint32_t read_iiscon(unsigned);
  uint32_t read_iisfcon(unsigned);
  uint32_t read_iisfif(unsigned) { return pop_rx(); }
  void clock_written(unsigned, uint32_t, uint32_t) { update_clock(); }
  void iisfcon_written(unsigned, uint32_t, uint32_t);
  void iisfif_written(unsigned, uint32_t value, uint32_t) { push_tx(value); }

  static const RegisterFile<Iis>::Table kRegisters;

  Context& ctx_;
  RegisterNotes notes_;
  RegisterFile<Iis> regs_;
  uint32_t &iiscon_, &iismod_, &iispsr_, &iisfcon_;
  IisPeer* peer_ = nullptr;
  Bdma* dma_ = nullptr;

  Fifo<uint16_t, kIisFifoSize> tx_, rx_;
  uint16_t last_rx_ = 0;  // IISFIF when the receive FIFO is empty

  uint64_t frame_start_ = 0;  // cycle the current frame began
  Event frame_;               // the start of the next frame

  uint64_t frames_sent_ = 0, frames_received_ = 0, underruns_ = 0, overruns_ = 0;
  uint64_t samples_taken_ = 0;  // half-words popped from the receive FIFO
};

}  // namespace s3cev40
