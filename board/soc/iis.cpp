/*
 * Moves stereo frames between the two FIFOs and the peer, paced by one event that schedules itself
 * again. Writes to IISCON or IISMOD start or stop that event through update_clock; each firing
 * runs on_frame, which sends, receives, schedules the next frame and then asks for DMA. CPU
 * accesses to IISFIF and DMA transfers share push_tx and pop_rx, so both follow the same rules for
 * full, empty and disabled FIFOs.
 */
#include "soc/iis.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kIiscon = 0x00,
  kIismod = 0x04,
  kIispsr = 0x08,
  kIisfcon = 0x0c,
  kIisfif = 0x10,
};

// IISCON.
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kPrescalerEnable = 1u << 1;
constexpr uint32_t kRxIdle = 1u << 2;
constexpr uint32_t kTxIdle = 1u << 3;
constexpr uint32_t kRxDmaEnable = 1u << 4;
constexpr uint32_t kTxDmaEnable = 1u << 5;
constexpr uint32_t kRxReady = 1u << 6;       // the receive FIFO holds data
constexpr uint32_t kTxReady = 1u << 7;       // the transmit FIFO has room
constexpr uint32_t kRightChannel = 1u << 8;  // the word-select line is in the right half

// IISMOD.
constexpr uint32_t kMasterClock384 = 1u << 2;
constexpr uint32_t kSixteenBits = 1u << 3;
constexpr uint32_t kMsbJustified = 1u << 4;
constexpr uint32_t kReceive = 1u << 6;
constexpr uint32_t kTransmit = 1u << 7;
constexpr uint32_t kSlave = 1u << 8;

// IISFCON: counts in bits 3..0 (receive) and 7..4 (transmit).
constexpr uint32_t kRxFifoEnable = 1u << 8;
constexpr uint32_t kTxFifoEnable = 1u << 9;
constexpr uint32_t kRxFifoDma = 1u << 10;
constexpr uint32_t kTxFifoDma = 1u << 11;

}  // namespace

// IISCON bits 8..6, IISFCON bits 7..0 and IISFIF are computed when read.
// clang-format off
const RegisterFile<Iis>::Table Iis::kRegisters = {
    // name      offset    reset  writable  read                write
    {"IISCON",  kIiscon,  0,     0x03f,    &Iis::read_iiscon,  &Iis::clock_written},
    {"IISMOD",  kIismod,  0,     0x1ff,    nullptr,            &Iis::clock_written},
    {"IISPSR",  kIispsr,  0,     0x0ff},
    {"IISFCON", kIisfcon, 0,     0xf00,    &Iis::read_iisfcon, &Iis::iisfcon_written},
    {"IISFIF",  kIisfif,  0,     0,        &Iis::read_iisfif,  &Iis::iisfif_written},
};
// clang-format on

uint32_t iis_prescaler_division(uint32_t setting) {
  // The factor does not grow steadily with the setting: 7 gives 16, 8 gives 1 and 15 gives 15.
  setting &= 0xf;
  return setting < 8 ? 2 * (setting + 1) : 2 * (setting - 8) + 1;
}

// The register references alias entries of regs_, so regs_ must stay declared before them in the
// class.
Iis::Iis(Context& ctx)
    : ctx_(ctx),
      notes_(ctx.log, "IIS", kIisBase),
      regs_(*this, kRegisters, kIisSize, notes_),
      iiscon_(regs_[kIiscon]),
      iismod_(regs_[kIismod]),
      iispsr_(regs_[kIispsr]),
      iisfcon_(regs_[kIisfcon]),
      frame_(ctx.scheduler, [this] { on_frame(); }) {
  reset();
}

void Iis::reset() {
  // on_frame schedules the next frame without asking running(), so clearing the registers alone
  // would not stop the clock.
  frame_.cancel();
  regs_.reset();
  tx_.clear();
  rx_.clear();
  last_rx_ = 0;
  frame_start_ = ctx_.clock.now();
  frames_sent_ = frames_received_ = underruns_ = overruns_ = samples_taken_ = 0;
}

bool Iis::enabled() const { return (iiscon_ & kEnable) != 0; }

bool Iis::running() const {
  return enabled() && (iiscon_ & kPrescalerEnable) && (iismod_ & (kTransmit | kReceive));
}

uint64_t Iis::frame_cycles() const {
  // With IISPSR 0x77 the factor is 16, giving 4096 cycles, or 6144 when 384 is selected.
  const uint64_t per_frame = (iismod_ & kMasterClock384) ? 384 : 256;
  return iis_prescaler_division(iispsr_ >> 4) * per_frame;
}

double Iis::frame_rate() const {
  return static_cast<double>(ctx_.clock.mclk_hz()) / static_cast<double>(frame_cycles());
}

// ---------------------------------------------------------------- frame clock

void Iis::update_clock() {
  // A clock already running is left alone, so rewriting IISCON or IISMOD does not shift the frame
  // grid. After a start the first exchange comes one whole period later.
  if (running() && !frame_.scheduled()) {
    check_unmodelled_modes();
    frame_start_ = ctx_.clock.now();
    frame_.at(frame_start_ + frame_cycles());
  } else if (!running()) {
    frame_.cancel();
  }
}

void Iis::on_frame() {
  // The frames stay on their grid even when the event runs a few cycles late.
  frame_start_ = frame_.cycle();
  const double rate = frame_rate();
  const StereoFrame out = (iismod_ & kTransmit) ? transmit_frame(rate) : StereoFrame{};
  const StereoFrame in = (iismod_ & kReceive) ? receive_frame(rate) : StereoFrame{};
  if (ctx_.trace) {
    // The serial bit clock: 32 or 48 per frame (16 per frame cannot carry 16-bit words).
    const int slots = (iismod_ & 3) == 2 ? 24 : 16;
    ctx_.trace->iis_frame(frame_start_, frame_cycles(), slots, (iismod_ & kTransmit) != 0, out.left,
                          out.right, (iismod_ & kReceive) != 0, in.left, in.right);
  }
  // Counted from the scheduled cycle: a frame due at 4096 that runs at 4100 still puts the next at
  // 8192 for a 4096-cycle period. The period is worked out anew, so a changed prescaler applies
  // from here.
  frame_.at(frame_start_ + frame_cycles());
  // Asked after the exchange, when the FIFOs show the room and the data this frame has left.
  request_dma();
}

StereoFrame Iis::transmit_frame(double rate) {
  StereoFrame frame;
  if (!(iiscon_ & kTxIdle)) {
    // A lone half-word stays in the FIFO until its partner arrives; popping it now would swap left
    // and right from then on. The peer is called in every case, with silence if nothing was taken.
    if (tx_.count() >= 2) {
      frame.left = static_cast<int16_t>(tx_.pop());
      frame.right = static_cast<int16_t>(tx_.pop());
      ++frames_sent_;
    } else {
      ++underruns_;
    }
  }
  if (peer_) peer_->dac_frame(frame, rate);
  return frame;
}

StereoFrame Iis::receive_frame(double rate) {
  const StereoFrame frame = peer_ ? peer_->adc_frame(rate) : StereoFrame{};
  if (iiscon_ & kRxIdle) return frame;
  // Both halves go in or neither: with 7 half-words held the room is 1, so the whole frame is
  // dropped. A disabled FIFO counts as an overrun too. The frame is still returned, for the trace.
  if (!(iisfcon_ & kRxFifoEnable) || rx_.room() < 2) {
    ++overruns_;
    return frame;
  }
  rx_.push(static_cast<uint16_t>(frame.left));
  rx_.push(static_cast<uint16_t>(frame.right));
  ++frames_received_;
  return frame;
}

// ---------------------------------------------------------------- FIFOs and DMA

void Iis::push_tx(uint32_t value) {
  if (!(iisfcon_ & kTxFifoEnable))
    return notes_.note_once("write to the disabled transmit FIFO: dropped");
  if (tx_.full()) return notes_.note_once("transmit FIFO full: a written half-word was lost");
  tx_.push(static_cast<uint16_t>(value));
}

// Counts only half-words really taken, not repeats from an empty FIFO. Three pops make one whole
// frame in frames_taken().
uint32_t Iis::pop_rx() {
  if (rx_.empty()) {
    notes_.note_once("read of the empty receive FIFO: the last value repeats");
    return last_rx_;
  }
  last_rx_ = rx_.pop();
  ++samples_taken_;
  return last_rx_;
}

bool Iis::dma_wants_write() const {
  const uint32_t fifo = kTxFifoEnable | kTxFifoDma;
  // Both FIFO bits must be set, hence the comparison with the full mask. Only enabled() is
  // required, not running(), so DMA can fill the FIFO before the frame clock starts.
  return enabled() && (iiscon_ & kTxDmaEnable) && (iisfcon_ & fifo) == fifo && !tx_.full();
}

bool Iis::dma_wants_read() const {
  const uint32_t fifo = kRxFifoEnable | kRxFifoDma;
  return enabled() && (iiscon_ & kRxDmaEnable) && (iisfcon_ & fifo) == fifo && !rx_.empty();
}

void Iis::dma_write(uint32_t value, unsigned) { push_tx(value); }

uint32_t Iis::dma_read(unsigned) { return pop_rx(); }

void Iis::request_dma() {
  if (dma_ && (dma_wants_write() || dma_wants_read())) dma_->service();
}

// ---------------------------------------------------------------- registers

uint32_t Iis::read(uint32_t offset, unsigned size) {
  // The firmware polls IISFCON while it waits for the FIFOs: that read skips the table.
  if ((offset & ~3u) == kIisfcon) return read_lanes(read_iisfcon(0), offset, size);
  return regs_.read(offset, size);
}

// IISFIF shows the next sample in the receive FIFO without taking it.
uint32_t Iis::peek(uint32_t offset, unsigned size) {
  if ((offset & ~3u) == kIisfif)
    return read_lanes(rx_.empty() ? last_rx_ : rx_.front(), offset, size);
  return regs_.peek(offset, size);
}

void Iis::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
  // The register actions have run by now, so a write that enables DMA is served at once instead of
  // at the next frame.
  request_dma();
}

uint32_t Iis::read_iiscon(unsigned) {
  uint32_t value = iiscon_;
  if (!rx_.empty()) value |= kRxReady;
  if (!tx_.full()) value |= kTxReady;
  if (frame_.scheduled()) {
    // Left half of the frame first, then the right half.
    const uint64_t half = frame_start_ + frame_cycles() / 2;
    const uint64_t now = ctx_.clock.now();
    if (now >= half) value |= kRightChannel;
    // Passes on the cycle where bit 8 next changes. For a frame from 4096 to 8192 the half is
    // 6144: a read at 5000 gives 0 until 6144, one at 7000 gives 1 until 8192.
    ctx_.bus.value_valid_until(now < half ? half : frame_.cycle());
  }
  return value;
}

uint32_t Iis::read_iisfcon(unsigned) {
  // The counts change only at frame starts (and the DMA transfers made there).
  ctx_.bus.value_valid_until(frame_.cycle());
  // With both FIFOs enabled, 6 half-words received and 3 to send, this reads 0x336.
  return iisfcon_ | static_cast<uint32_t>(rx_.count()) | static_cast<uint32_t>(tx_.count()) << 4;
}

void Iis::iisfcon_written(unsigned, uint32_t, uint32_t) {
  // Tests the value just stored. last_rx_ survives the clearing, so IISFIF then repeats the last
  // sample taken.
  if (!(iisfcon_ & kRxFifoEnable)) rx_.clear();
  if (!(iisfcon_ & kTxFifoEnable)) tx_.clear();
}

void Iis::check_unmodelled_modes() {
  if (iismod_ & kSlave) notes_.note_once("slave mode is not modelled: runs as master");
  if (!(iismod_ & kSixteenBits))
    notes_.note_once("8-bit samples are not modelled: the FIFO carries half-words");
  if (iismod_ & kMsbJustified)
    notes_.note_once("the MSB-justified format is not modelled: frames pass as IIS");
  // 0x77 passes, 0x73 is noted.
  if ((iispsr_ >> 4) != (iispsr_ & 0xf))
    notes_.note_once(
        "prescaler B differs from prescaler A: the codec clock does not match the "
        "frame clock (not modelled)");
}

void Iis::state(StateVisitor& v) {
  // Also covers iiscon_ and the other references, which point into regs_.
  regs_.state(v);
  v("tx", tx_);
  v("rx", rx_);
  v("last_rx", last_rx_);
  v("frame_start", frame_start_);
  v("frame", frame_);
  v("frames_sent", frames_sent_);
  v("frames_received", frames_received_);
  v("underruns", underruns_);
  v("overruns", overruns_);
}

}  // namespace s3cev40
