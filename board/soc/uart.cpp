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

// UMSTAT: CTS.
constexpr uint32_t kUmstatCts = 1u << 0;

}  // namespace

// UTRSTAT, UFSTAT and URXH are computed when read; UTXH reads 0. There are no receive errors
// (the host never overruns the FIFO) and CTS reads active (the host is always ready).
// clang-format off
const RegisterFile<Uart>::Table Uart::kRegisters = {
    // name      offset    reset       writable  read                 write
    {"ULCON",   kUlcon,   0,          0x7f,     nullptr,             &Uart::mode_written},
    {"UCON",    kUcon,    0,          0x3ff,    nullptr,             &Uart::ucon_written},
    {"UFCON",   kUfcon,   0,          0xf1,     nullptr,             &Uart::ufcon_written},
    {"UMCON",   kUmcon,   0,          0x11,     nullptr,             &Uart::mode_written},
    {"UTRSTAT", kUtrstat, 0,          0,        &Uart::read_utrstat},
    {"UERSTAT", kUerstat, 0,          0},
    {"UFSTAT",  kUfstat,  0,          0,        &Uart::read_ufstat},
    {"UMSTAT",  kUmstat,  kUmstatCts, 0},
    {"UTXH",    kUtxh,    0,          0,        nullptr,             &Uart::utxh_written},
    {"URXH",    kUrxh,    0,          0,        &Uart::read_urxh},
    {"UBRDIV",  kUbrdiv,  0,          0xffff,   nullptr,             &Uart::mode_written},
};
// clang-format on

Uart::Uart(Context& ctx, InterruptController& interrupts, int channel)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, channel == 0 ? "UART0" : "UART1", channel == 0 ? kUart0Base : kUart1Base),
      regs_(*this, kRegisters, kUartSize, notes_),
      ulcon_(regs_[kUlcon]),
      ucon_(regs_[kUcon]),
      ufcon_(regs_[kUfcon]),
      ubrdiv_(regs_[kUbrdiv]),
      channel_(channel),
      tx_source_(channel == 0 ? kSrcUtxd0 : kSrcUtxd1),
      rx_source_(channel == 0 ? kSrcUrxd0 : kSrcUrxd1),
      tx_done_(ctx.scheduler, [this] { on_event(); }),
      rx_arrival_(ctx.scheduler, [this] { on_event(); }) {
  reset();
}

void Uart::reset() {
  tx_done_.cancel();
  rx_arrival_.cancel();
  regs_.reset();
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

// The character's bits on its line for the waveform dump: start bit, data LSB first, parity,
// stop bits.
void Uart::trace_character(bool transmit, uint64_t start_cycle, uint8_t byte) {
  const int data_bits = 5 + static_cast<int>(ulcon_ & 3);
  const uint32_t data = byte & data_mask();
  uint32_t bits = data << 1;
  int count = 1 + data_bits;
  if (ulcon_ & kParity) {
    const uint32_t mode = (ulcon_ >> 3) & 3;  // odd, even, forced 1, forced 0
    const uint32_t ones = static_cast<uint32_t>(__builtin_popcount(data)) & 1;
    const uint32_t parity = mode == 0 ? ones ^ 1 : mode == 1 ? ones : mode == 2 ? 1 : 0;
    bits |= parity << count++;
  }
  const int stop_bits = (ulcon_ & kTwoStopBits) ? 2 : 1;
  for (int i = 0; i < stop_bits; ++i) bits |= 1u << count++;
  const auto stream =
      static_cast<WaveTrace::Stream>(WaveTrace::kUart0Tx + 2 * channel_ + !transmit);
  const uint32_t line = channel_ == 0 ? (transmit ? wave::kUart0Txd : wave::kUart0Rxd)
                                      : (transmit ? wave::kUart1Txd : wave::kUart1Rxd);
  ctx_.trace->serial_character(stream, line, start_cycle, 16 * (uint64_t{ubrdiv_} + 1), bits,
                               count);
}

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
  if (shifting_ || tx_fifo_.empty() || !tx_enabled()) return;
  shift_byte_ = tx_fifo_.pop();
  shifting_ = true;
  shift_end_ = at + character_cycles();
  if (ctx_.trace) trace_character(true, at, shift_byte_);
  const int trigger = fifo_mode() ? 4 * static_cast<int>((ufcon_ >> 6) & 3) : 0;
  if (tx_fifo_.count() == trigger && ((ucon_ >> 2) & 3) == kInterruptMode)
    interrupts_.request(tx_source_);
}

void Uart::advance_rx(uint64_t now) {
  while (!host_.empty() && !rx_stalled_ && next_rx_ <= now) {
    if (!rx_enabled() || rx_fifo_.count() >= capacity()) {
      rx_stalled_ = true;  // the sender holds the byte until there is room
      break;
    }
    rx_fifo_.push(host_.front() & data_mask());
    if (ctx_.trace) trace_character(false, next_rx_ - character_cycles(), host_.front());
    host_.pop_front();
    line_free_at_ = next_rx_;
    next_rx_ += character_cycles();
    const int trigger = fifo_mode() ? 4 * (1 + static_cast<int>((ufcon_ >> 4) & 3)) : 1;
    if (rx_fifo_.count() == trigger && (ucon_ & 3) == kInterruptMode)
      interrupts_.request(rx_source_);
  }
}

void Uart::resume_rx() {
  if (!rx_stalled_ || !rx_enabled() || rx_fifo_.count() >= capacity()) return;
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
  tx_done_.at(shifting_ ? shift_end_ : kNever);
  rx_arrival_.at(!host_.empty() && !rx_stalled_ ? next_rx_ : kNever);
}

void Uart::on_event() {
  catch_up();
  schedule();
}

uint64_t Uart::next_change() const {
  uint64_t at = shifting_ ? shift_end_ : kNever;
  if (!host_.empty() && !rx_stalled_) at = std::min(at, next_rx_);
  return at;
}

bool Uart::tx_busy() const { return shifting_ || (!tx_fifo_.empty() && tx_enabled()); }

uint64_t Uart::tx_empty_at() const {
  if (!shifting_) return tx_fifo_.empty() ? ctx_.clock.now() : kNever;
  if (!tx_fifo_.empty() && !tx_enabled()) return kNever;
  return shift_end_ + character_cycles() * static_cast<uint64_t>(tx_fifo_.count());
}

// ---------------------------------------------------------------- registers

uint32_t Uart::read(uint32_t offset, unsigned size) {
  catch_up();
  const uint32_t value = regs_.read(offset, size);
  // The status may change at the next character boundary without any write.
  ctx_.bus.value_valid_until(next_change());
  return value;
}

// As last brought up to date (a catch-up would send characters early), and URXH shows the
// next character received without taking it.
uint32_t Uart::peek(uint32_t offset, unsigned size) {
  if ((offset & ~3u) == kUrxh)
    return read_lanes(rx_fifo_.empty() ? last_rx_ : rx_fifo_.front(), offset, size);
  return regs_.peek(offset, size);
}

void Uart::write(uint32_t offset, uint32_t value, unsigned size) {
  catch_up();
  regs_.write(offset, value, size);
  schedule();
}

uint32_t Uart::read_ufstat(unsigned) {
  if (!fifo_mode()) return 0;
  // Both counts are 4 bits wide: a full FIFO (16) reads 0 with its full bit set.
  uint32_t status = static_cast<uint32_t>(rx_fifo_.count() & 0xf) |
                    static_cast<uint32_t>(tx_fifo_.count() & 0xf) << 4;
  if (rx_fifo_.full()) status |= kRxFull;
  if (tx_fifo_.full()) status |= kTxFull;
  return status;
}

uint32_t Uart::read_utrstat(unsigned) {
  uint32_t status = 0;
  if (!rx_fifo_.empty()) status |= kRxReady;
  if (tx_fifo_.empty()) status |= kTxBufferEmpty;
  if (tx_fifo_.empty() && !shifting_) status |= kTransmitterEmpty;
  return status;
}

uint32_t Uart::read_urxh(unsigned) {
  if (!rx_fifo_.empty()) {
    last_rx_ = rx_fifo_.pop();
    resume_rx();
    schedule();
  }
  return last_rx_;
}

void Uart::ucon_written(unsigned, uint32_t, uint32_t) {
  start_next_tx(ctx_.clock.now());
  resume_rx();
  check_unmodelled_modes();
}

void Uart::ufcon_written(unsigned, uint32_t value, uint32_t) {
  // The reset bits empty a FIFO and read back 0.
  if (value & kRxFifoReset) rx_fifo_.clear();
  if (value & kTxFifoReset) tx_fifo_.clear();
  resume_rx();
  check_unmodelled_modes();
}

void Uart::utxh_written(unsigned, uint32_t value, uint32_t) {
  if (tx_fifo_.count() >= capacity())
    return notes_.note_once("transmit FIFO overrun: a written byte was lost");
  tx_fifo_.push(static_cast<uint8_t>(value));
  start_next_tx(ctx_.clock.now());
}

void Uart::check_unmodelled_modes() {
  if (ulcon_ & kInfraRed) notes_.note_once("infra-red mode is not modelled");
  if (ucon_ & kLoopBack) notes_.note_once("loop-back mode is not modelled");
  if (ucon_ & kSendBreak) notes_.note_once("sending a break is not modelled");
  if (ucon_ & kRxTimeout) notes_.note_once("the receive time-out interrupt is not modelled");
  if ((ucon_ & 3) > 1 || ((ucon_ >> 2) & 3) > 1)
    notes_.note_once("DMA requests are not modelled: the FIFOs work as in polling");
  if (ucon_ & kLevelInterrupts) notes_.note_once("level-type interrupts are modelled as pulses");
}

void Uart::state(StateVisitor& v) {
  regs_.state(v);
  v("tx_fifo", tx_fifo_);
  v("shifting", shifting_);
  v("shift_byte", shift_byte_);
  v("shift_end", shift_end_);
  v("tx_done", tx_done_);
  v("rx_fifo", rx_fifo_);
  v("last_rx", last_rx_);
  v("host", host_);
  v("rx_stalled", rx_stalled_);
  v("next_rx", next_rx_);
  v("line_free_at", line_free_at_);
  v("rx_arrival", rx_arrival_);
}

}  // namespace s3cev40
