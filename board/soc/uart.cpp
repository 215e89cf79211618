#include "soc/uart.h"

#include <algorithm>

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kUlcon = 0x00,
  kUcon = 0x04,
  kUfcon = 0x08,
  kUmcon = 0x0c,
  kUtrstat = 0x10,
  kUerstat = 0x14,
  kUfstat = 0x18,
  kUmstat = 0x1c,
  kUtxh = 0x20,
  kUrxh = 0x24,
  kUbrdiv = 0x28,
};

// ULCON fields.
constexpr uint32_t kTwoStopBits = 1u << 2;
constexpr uint32_t kParity = 1u << 5;  // parity modes are 1xx in bits 5..3
constexpr uint32_t kInfraRed = 1u << 6;

// UCON fields.
constexpr uint32_t kInterruptMode = 1;  // 01 in the receive or transmit mode field
constexpr uint32_t kSendBreak = 1u << 4;
constexpr uint32_t kLoopBack = 1u << 5;
constexpr uint32_t kRxTimeout = 1u << 7;
constexpr uint32_t kLevelInterrupts = 3u << 8;

// UFCON fields.
constexpr uint32_t kRxFifoReset = 1u << 1;
constexpr uint32_t kTxFifoReset = 1u << 2;

// UTRSTAT bits.
constexpr uint32_t kRxReady = 1u << 0;
constexpr uint32_t kTxBufferEmpty = 1u << 1;
constexpr uint32_t kTransmitterEmpty = 1u << 2;

// UFSTAT bits.
constexpr uint32_t kRxFull = 1u << 8;
constexpr uint32_t kTxFull = 1u << 9;

// The host is always ready to receive: CTS reads active.
constexpr uint32_t kUmstatCts = 1u << 0;

enum NoteKey {
  kTxOverrun,
  kInfraRedMode,
  kLoopBackMode,
  kBreak,
  kTimeout,
  kDma,
  kLevelType,
};

}  // namespace

Uart::Uart(Context& ctx, InterruptController& interrupts, int channel)
    : ctx_(ctx),
      interrupts_(interrupts),
      warnings_(ctx.log, channel == 0 ? "UART0" : "UART1", channel == 0 ? kUart0Base : kUart1Base),
      channel_(channel),
      tx_source_(channel == 0 ? kSrcUtxd0 : kSrcUtxd1),
      rx_source_(channel == 0 ? kSrcUrxd0 : kSrcUrxd1) {
  reset();
}

void Uart::reset() {
  ctx_.scheduler.cancel(tx_event_);
  ctx_.scheduler.cancel(rx_event_);
  tx_event_ = rx_event_ = 0;
  tx_event_cycle_ = rx_event_cycle_ = kNever;
  ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = 0;
  tx_fifo_.clear();
  rx_fifo_.clear();
  shifting_ = false;
  last_rx_ = 0;
  line_free_at_ = ctx_.clock.now();
  // The receiver is off after reset: held host bytes wait until it is enabled.
  rx_stalled_ = !host_.empty();
}

uint64_t Uart::character_cycles() const {
  const uint64_t data_bits = 5 + (ulcon_ & 3);
  const uint64_t parity_bits = (ulcon_ & kParity) ? 1 : 0;
  const uint64_t stop_bits = (ulcon_ & kTwoStopBits) ? 2 : 1;
  const uint64_t bit_cycles = 16 * (uint64_t{ubrdiv_} + 1);
  return bit_cycles * (1 + data_bits + parity_bits + stop_bits);
}

// ---------------------------------------------------------------- time

void Uart::catch_up() {
  const uint64_t now = ctx_.clock.now();
  advance_tx(now);
  advance_rx(now);
}

void Uart::advance_tx(uint64_t now) {
  while (shifting_ && shift_end_ <= now) {
    shifting_ = false;
    if (tx_sink_) tx_sink_(shift_byte_ & data_mask());
    start_next_tx(shift_end_);
  }
}

// Moves the next FIFO byte into the idle shift register; it leaves one character after `at`.
void Uart::start_next_tx(uint64_t at) {
  if (shifting_ || tx_fifo_.count == 0 || !tx_enabled()) return;
  shift_byte_ = tx_fifo_.pop();
  shifting_ = true;
  shift_end_ = at + character_cycles();
  const int trigger = fifo_mode() ? 4 * static_cast<int>((ufcon_ >> 6) & 3) : 0;
  if (tx_fifo_.count == trigger && ((ucon_ >> 2) & 3) == kInterruptMode)
    interrupts_.request(tx_source_);
}

void Uart::advance_rx(uint64_t now) {
  while (!host_.empty() && !rx_stalled_ && next_rx_ <= now) {
    if (!rx_enabled() || rx_fifo_.count >= capacity()) {
      rx_stalled_ = true;  // the sender holds the byte until there is room
      break;
    }
    rx_fifo_.push(host_.front() & data_mask());
    host_.pop_front();
    line_free_at_ = next_rx_;
    next_rx_ += character_cycles();
    const int trigger = fifo_mode() ? 4 * (1 + static_cast<int>((ufcon_ >> 4) & 3)) : 1;
    if (rx_fifo_.count == trigger && (ucon_ & 3) == kInterruptMode) interrupts_.request(rx_source_);
  }
}

void Uart::resume_rx() {
  if (!rx_stalled_ || !rx_enabled() || rx_fifo_.count >= capacity()) return;
  const uint64_t now = ctx_.clock.now();
  rx_stalled_ = false;
  next_rx_ = std::max(now, line_free_at_) + character_cycles();
}

void Uart::push_rx(std::string_view bytes) {
  if (bytes.empty()) return;
  catch_up();
  if (host_.empty() && !rx_stalled_)
    next_rx_ = std::max(ctx_.clock.now(), line_free_at_) + character_cycles();
  host_.insert(host_.end(), bytes.begin(), bytes.end());
  schedule();
}

// Keeps one event at the end of the character on the line and one at the next arrival.
void Uart::schedule() {
  const uint64_t tx_at = shifting_ ? shift_end_ : kNever;
  if (tx_at != tx_event_cycle_) {
    ctx_.scheduler.cancel(tx_event_);
    tx_event_ = tx_at == kNever ? 0 : ctx_.scheduler.at(tx_at, [this] { on_tx_event(); });
    tx_event_cycle_ = tx_at;
  }
  const uint64_t rx_at = !host_.empty() && !rx_stalled_ ? next_rx_ : kNever;
  if (rx_at != rx_event_cycle_) {
    ctx_.scheduler.cancel(rx_event_);
    rx_event_ = rx_at == kNever ? 0 : ctx_.scheduler.at(rx_at, [this] { on_rx_event(); });
    rx_event_cycle_ = rx_at;
  }
}

void Uart::on_tx_event() {
  tx_event_ = 0;
  tx_event_cycle_ = kNever;
  catch_up();
  schedule();
}

void Uart::on_rx_event() {
  rx_event_ = 0;
  rx_event_cycle_ = kNever;
  catch_up();
  schedule();
}

uint64_t Uart::next_change() const {
  uint64_t at = shifting_ ? shift_end_ : kNever;
  if (!host_.empty() && !rx_stalled_) at = std::min(at, next_rx_);
  return at;
}

bool Uart::tx_busy() const { return shifting_ || (tx_fifo_.count > 0 && tx_enabled()); }

uint64_t Uart::tx_empty_at() const {
  if (!shifting_) return tx_fifo_.count == 0 ? ctx_.clock.now() : kNever;
  if (tx_fifo_.count > 0 && !tx_enabled()) return kNever;
  return shift_end_ + character_cycles() * static_cast<uint64_t>(tx_fifo_.count);
}

// ---------------------------------------------------------------- registers

uint32_t Uart::fifo_status() const {
  if (!fifo_mode()) return 0;
  // Both counts are 4 bits wide: a full FIFO (16) reads 0 with its full bit set.
  uint32_t status = static_cast<uint32_t>(rx_fifo_.count & 0xf) |
                    static_cast<uint32_t>(tx_fifo_.count & 0xf) << 4;
  if (rx_fifo_.count == kUartFifoSize) status |= kRxFull;
  if (tx_fifo_.count == kUartFifoSize) status |= kTxFull;
  return status;
}

uint32_t Uart::tx_rx_status() const {
  uint32_t status = 0;
  if (rx_fifo_.count > 0) status |= kRxReady;
  if (tx_fifo_.count == 0) status |= kTxBufferEmpty;
  if (tx_fifo_.count == 0 && !shifting_) status |= kTransmitterEmpty;
  return status;
}

uint8_t Uart::read_rx() {
  if (rx_fifo_.count > 0) {
    last_rx_ = rx_fifo_.pop();
    resume_rx();
    schedule();
  }
  return last_rx_;
}

uint32_t Uart::read(uint32_t offset, unsigned size) {
  catch_up();
  uint32_t value = 0;
  switch (offset & ~3u) {
    case kUlcon:
      value = ulcon_;
      break;
    case kUcon:
      value = ucon_;
      break;
    case kUfcon:
      value = ufcon_;
      break;
    case kUmcon:
      value = umcon_;
      break;
    case kUbrdiv:
      value = ubrdiv_;
      break;
    case kUerstat:
      break;  // no receive errors: the host never overruns the FIFO
    case kUmstat:
      value = kUmstatCts;
      break;
    case kUtxh:
      break;  // write-only
    case kUtrstat:
      value = tx_rx_status();
      break;
    case kUfstat:
      value = fifo_status();
      break;
    case kUrxh:
      value = read_rx();
      break;
    default:
      warnings_.unimplemented_read(offset);
      return 0;
  }
  // The status may change at the next character boundary without any write.
  ctx_.bus.value_valid_until(next_change());
  return read_lanes(value, offset, size);
}

void Uart::write(uint32_t offset, uint32_t value, unsigned size) {
  catch_up();
  const uint32_t reg = offset & ~3u;
  uint32_t current = 0;
  switch (reg) {
    case kUlcon:
      current = ulcon_;
      break;
    case kUcon:
      current = ucon_;
      break;
    case kUfcon:
      current = ufcon_;
      break;
    case kUmcon:
      current = umcon_;
      break;
    case kUbrdiv:
      current = ubrdiv_;
      break;
    default:
      break;
  }
  write_register(reg, write_lanes(current, offset, value, size));
  schedule();
}

void Uart::write_register(uint32_t reg, uint32_t value) {
  const uint64_t now = ctx_.clock.now();
  switch (reg) {
    case kUlcon:
      ulcon_ = value & 0x7f;
      break;
    case kUcon:
      ucon_ = value & 0x3ff;
      start_next_tx(now);
      resume_rx();
      break;
    case kUfcon:
      // The reset bits empty a FIFO and read back 0.
      if (value & kRxFifoReset) rx_fifo_.clear();
      if (value & kTxFifoReset) tx_fifo_.clear();
      ufcon_ = value & 0xf1;
      resume_rx();
      break;
    case kUmcon:
      umcon_ = value & 0x11;
      break;
    case kUbrdiv:
      ubrdiv_ = value & 0xffff;
      break;
    case kUtxh:
      if (tx_fifo_.count >= capacity()) {
        warnings_.note_once(kTxOverrun, "transmit FIFO overrun: a written byte was lost");
        return;
      }
      tx_fifo_.push(static_cast<uint8_t>(value));
      start_next_tx(now);
      return;
    case kUtrstat:
    case kUerstat:
    case kUfstat:
    case kUmstat:
    case kUrxh:
      return warnings_.read_only_write(reg);
    default:
      return warnings_.unimplemented_write(reg);
  }
  check_unmodelled_modes();
}

void Uart::check_unmodelled_modes() {
  if (ulcon_ & kInfraRed) warnings_.note_once(kInfraRedMode, "infra-red mode is not modelled");
  if (ucon_ & kLoopBack) warnings_.note_once(kLoopBackMode, "loop-back mode is not modelled");
  if (ucon_ & kSendBreak) warnings_.note_once(kBreak, "sending a break is not modelled");
  if (ucon_ & kRxTimeout)
    warnings_.note_once(kTimeout, "the receive time-out interrupt is not modelled");
  if ((ucon_ & 3) > 1 || ((ucon_ >> 2) & 3) > 1)
    warnings_.note_once(kDma, "DMA requests are not modelled: the FIFOs work as in polling");
  if (ucon_ & kLevelInterrupts)
    warnings_.note_once(kLevelType, "level-type interrupts are modelled as pulses");
}

}  // namespace s3cev40
