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

// IISCON: bits 5..0 as written; bits 8..6 read only.
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kPrescalerEnable = 1u << 1;
constexpr uint32_t kRxIdle = 1u << 2;
constexpr uint32_t kTxIdle = 1u << 3;
constexpr uint32_t kRxDmaEnable = 1u << 4;
constexpr uint32_t kTxDmaEnable = 1u << 5;
constexpr uint32_t kIisconWritable = 0x3f;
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
constexpr uint32_t kIismodWritable = 0x1ff;

// IISFCON: counts in bits 3..0 (receive) and 7..4 (transmit), the rest as written.
constexpr uint32_t kRxFifoEnable = 1u << 8;
constexpr uint32_t kTxFifoEnable = 1u << 9;
constexpr uint32_t kRxFifoDma = 1u << 10;
constexpr uint32_t kTxFifoDma = 1u << 11;
constexpr uint32_t kIisfconWritable = 0xf00;

enum NoteKey { kSlaveMode, kEightBits, kMsbFormat, kPrescalerB, kTxDisabled, kTxFull, kRxEmpty };

}  // namespace

uint32_t iis_prescaler_division(uint32_t setting) {
  setting &= 0xf;
  return setting < 8 ? 2 * (setting + 1) : 2 * (setting - 8) + 1;
}

Iis::Iis(Context& ctx) : ctx_(ctx), warnings_(ctx.log, "IIS", kIisBase) { reset(); }

void Iis::reset() {
  ctx_.scheduler.cancel(frame_event_);
  frame_event_ = 0;
  next_frame_ = kNever;
  iiscon_ = iismod_ = iispsr_ = iisfcon_ = 0;
  tx_.clear();
  rx_.clear();
  last_rx_ = 0;
  frame_start_ = ctx_.clock.now();
  frames_sent_ = frames_received_ = underruns_ = overruns_ = 0;
}

bool Iis::enabled() const { return (iiscon_ & kEnable) != 0; }

bool Iis::running() const {
  return enabled() && (iiscon_ & kPrescalerEnable) && (iismod_ & (kTransmit | kReceive));
}

uint64_t Iis::frame_cycles() const {
  const uint64_t per_frame = (iismod_ & kMasterClock384) ? 384 : 256;
  return iis_prescaler_division(iispsr_ >> 4) * per_frame;
}

double Iis::frame_rate() const {
  return static_cast<double>(ctx_.clock.mclk_hz()) / static_cast<double>(frame_cycles());
}

// ---------------------------------------------------------------- frame clock

void Iis::update_clock() {
  if (running() && frame_event_ == 0) {
    check_unmodelled_modes();
    frame_start_ = ctx_.clock.now();
    schedule_frame(frame_start_ + frame_cycles());
  } else if (!running() && frame_event_ != 0) {
    ctx_.scheduler.cancel(frame_event_);
    frame_event_ = 0;
    next_frame_ = kNever;
  }
}

void Iis::schedule_frame(uint64_t at) {
  next_frame_ = at;
  frame_event_ = ctx_.scheduler.at(at, [this] { on_frame(); });
}

void Iis::on_frame() {
  frame_event_ = 0;
  // The frames stay on their grid even when the event runs a few cycles late.
  frame_start_ = next_frame_;
  const double rate = frame_rate();
  if (iismod_ & kTransmit) transmit_frame(rate);
  if (iismod_ & kReceive) receive_frame(rate);
  schedule_frame(frame_start_ + frame_cycles());
  request_dma();
}

void Iis::transmit_frame(double rate) {
  StereoFrame frame;
  if (!(iiscon_ & kTxIdle)) {
    if (tx_.count >= 2) {
      frame.left = static_cast<int16_t>(tx_.pop());
      frame.right = static_cast<int16_t>(tx_.pop());
      ++frames_sent_;
    } else {
      ++underruns_;
    }
  }
  if (peer_) peer_->dac_frame(frame, rate);
}

void Iis::receive_frame(double rate) {
  const StereoFrame frame = peer_ ? peer_->adc_frame(rate) : StereoFrame{};
  if (iiscon_ & kRxIdle) return;
  if (!(iisfcon_ & kRxFifoEnable) || kIisFifoSize - rx_.count < 2) {
    ++overruns_;
    return;
  }
  rx_.push(static_cast<uint16_t>(frame.left));
  rx_.push(static_cast<uint16_t>(frame.right));
  ++frames_received_;
}

// ---------------------------------------------------------------- FIFOs and DMA

void Iis::push_tx(uint32_t value) {
  if (!(iisfcon_ & kTxFifoEnable))
    return warnings_.note_once(kTxDisabled, "write to the disabled transmit FIFO: dropped");
  if (tx_.count >= kIisFifoSize)
    return warnings_.note_once(kTxFull, "transmit FIFO full: a written half-word was lost");
  tx_.push(static_cast<uint16_t>(value));
}

uint32_t Iis::pop_rx() {
  if (rx_.count == 0) {
    warnings_.note_once(kRxEmpty, "read of the empty receive FIFO: the last value repeats");
    return last_rx_;
  }
  last_rx_ = rx_.pop();
  return last_rx_;
}

bool Iis::dma_wants_write() const {
  const uint32_t fifo = kTxFifoEnable | kTxFifoDma;
  return enabled() && (iiscon_ & kTxDmaEnable) && (iisfcon_ & fifo) == fifo &&
         tx_.count < kIisFifoSize;
}

bool Iis::dma_wants_read() const {
  const uint32_t fifo = kRxFifoEnable | kRxFifoDma;
  return enabled() && (iiscon_ & kRxDmaEnable) && (iisfcon_ & fifo) == fifo && rx_.count > 0;
}

void Iis::dma_write(uint32_t value, unsigned) { push_tx(value); }

uint32_t Iis::dma_read(unsigned) { return pop_rx(); }

void Iis::request_dma() {
  if (dma_ && (dma_wants_write() || dma_wants_read())) dma_->service();
}

// ---------------------------------------------------------------- registers

uint32_t Iis::read_iiscon() {
  uint32_t value = iiscon_;
  if (rx_.count > 0) value |= kRxReady;
  if (tx_.count < kIisFifoSize) value |= kTxReady;
  if (frame_event_ != 0) {
    // Left half of the frame first, then the right half.
    const uint64_t half = frame_start_ + frame_cycles() / 2;
    const uint64_t now = ctx_.clock.now();
    if (now >= half) value |= kRightChannel;
    ctx_.bus.value_valid_until(now < half ? half : next_frame_);
  }
  return value;
}

uint32_t Iis::read(uint32_t offset, unsigned size) {
  uint32_t value = 0;
  switch (offset & ~3u) {
    case kIiscon:
      value = read_iiscon();
      break;
    case kIismod:
      value = iismod_;
      break;
    case kIispsr:
      value = iispsr_;
      break;
    case kIisfcon:
      value = iisfcon_ | static_cast<uint32_t>(rx_.count) | static_cast<uint32_t>(tx_.count) << 4;
      // The counts change only at frame starts (and the DMA transfers made there).
      ctx_.bus.value_valid_until(next_frame_);
      break;
    case kIisfif:
      value = pop_rx();
      break;
    default:
      warnings_.unimplemented_read(offset);
      return 0;
  }
  return read_lanes(value, offset, size);
}

void Iis::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = offset & ~3u;
  uint32_t current = 0;
  switch (reg) {
    case kIiscon:
      current = iiscon_;
      break;
    case kIismod:
      current = iismod_;
      break;
    case kIispsr:
      current = iispsr_;
      break;
    case kIisfcon:
      current = iisfcon_;
      break;
    default:
      break;
  }
  write_register(reg, write_lanes(current, offset, value, size));
  request_dma();
}

void Iis::write_register(uint32_t reg, uint32_t value) {
  switch (reg) {
    case kIiscon:
      iiscon_ = value & kIisconWritable;
      return update_clock();
    case kIismod:
      iismod_ = value & kIismodWritable;
      return update_clock();
    case kIispsr:
      iispsr_ = value & 0xff;
      return;
    case kIisfcon:
      iisfcon_ = value & kIisfconWritable;
      if (!(iisfcon_ & kRxFifoEnable)) rx_.clear();
      if (!(iisfcon_ & kTxFifoEnable)) tx_.clear();
      return;
    case kIisfif:
      return push_tx(value);
    default:
      return warnings_.unimplemented_write(reg);
  }
}

void Iis::check_unmodelled_modes() {
  if (iismod_ & kSlave)
    warnings_.note_once(kSlaveMode, "slave mode is not modelled: runs as master");
  if (!(iismod_ & kSixteenBits))
    warnings_.note_once(kEightBits, "8-bit samples are not modelled: the FIFO carries half-words");
  if (iismod_ & kMsbJustified)
    warnings_.note_once(kMsbFormat, "the MSB-justified format is not modelled: frames pass as IIS");
  if ((iispsr_ >> 4) != (iispsr_ & 0xf))
    warnings_.note_once(kPrescalerB,
                        "prescaler B differs from prescaler A: the codec clock does not match the "
                        "frame clock (not modelled)");
}

}  // namespace s3cev40
