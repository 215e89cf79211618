#pragma once
// One UART channel: line control, bit rate from UBRDIV and MCLK, 16-entry transmit and
// receive FIFOs (or single holding registers in non-FIFO mode) and their status registers.
//
// Timing: a bit lasts 16 x (UBRDIV + 1) MCLK cycles and a character start + data + parity +
// stop bits (10 for 8N1). Each character that leaves the shift register is one scheduler
// event; status reads compute the state at the current cycle.
//
// Receive: host bytes arrive one character time apart. A byte that finds the FIFO full (or
// the receiver off) waits on the host side, as if the sender were flow-controlled, and is
// sent one character time after room appears: no byte is lost and none overruns.
//
// Interrupts (pulse type): transmit when the FIFO falls to its trigger level (empty, 4, 8,
// 12; the holding register emptying in non-FIFO mode), receive when the FIFO reaches its
// trigger level (4, 8, 12, 16; every character in non-FIFO mode). The receive time-out,
// DMA requests, infra-red mode, loop-back and break are not modelled (logged once).
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/event.h"
#include "sim/fifo.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kUart0Base = 0x01d00000;
inline constexpr uint32_t kUart1Base = 0x01d04000;
inline constexpr uint32_t kUartSize = 0x2c;  // up to UBRDIV
inline constexpr int kUartFifoSize = 16;

class Uart : public Device {
 public:
  // `channel` 0 or 1 selects the base address and interrupt sources.
  Uart(Context& ctx, InterruptController& interrupts, int channel);

  std::string name() const override { return channel_ == 0 ? "UART0" : "UART1"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // Registers and FIFOs back to reset; the sink and the bytes the host still holds stay.
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // Gets each byte when its stop bit has left the line.
  void set_tx_sink(std::function<void(uint8_t)> sink) { tx_sink_ = std::move(sink); }
  // Queues bytes the host sends; they arrive at the line's pace.
  void push_rx(std::string_view bytes);
  // Host bytes not yet received.
  size_t rx_waiting() const { return host_.size(); }

  // Whether bytes are still to reach the sink: false when the transmitter is idle, or
  // disabled with only the FIFO holding data (which can then never leave).
  bool tx_busy() const;
  // The cycle by which every byte written so far has been sent (the current cycle when the
  // transmitter is already empty, kNever when disabled with data waiting).
  uint64_t tx_empty_at() const;
  // MCLK cycles one character takes on the line with the current settings.
  uint64_t character_cycles() const;

 private:
  bool fifo_mode() const { return (ufcon_ & 1) != 0; }
  int capacity() const { return fifo_mode() ? kUartFifoSize : 1; }
  bool tx_enabled() const { return ((ucon_ >> 2) & 3) != 0; }
  bool rx_enabled() const { return (ucon_ & 3) != 0; }
  uint8_t data_mask() const { return static_cast<uint8_t>(0xff >> (3 - (ulcon_ & 3))); }

  void catch_up();  // brings transmit and receive to the current cycle
  void trace_character(bool transmit, uint64_t start_cycle, uint8_t byte);
  void advance_tx(uint64_t now);
  void start_next_tx(uint64_t at);
  void advance_rx(uint64_t now);
  void resume_rx();  // a waiting host byte is sent now that there may be room
  void schedule();
  void on_event();
  // Cycle at which a status register's value changes next without a write.
  uint64_t next_change() const;
  void check_unmodelled_modes();

  // Register actions.
  uint32_t read_utrstat(unsigned);
  uint32_t read_ufstat(unsigned);
  uint32_t read_urxh(unsigned);
  void mode_written(unsigned, uint32_t, uint32_t) { check_unmodelled_modes(); }
  void ucon_written(unsigned, uint32_t, uint32_t);
  void ufcon_written(unsigned, uint32_t value, uint32_t);
  void utxh_written(unsigned, uint32_t value, uint32_t);

  static const RegisterFile<Uart>::Table kRegisters;

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<Uart> regs_;
  uint32_t &ulcon_, &ucon_, &ufcon_, &ubrdiv_;
  const int channel_;
  const int tx_source_, rx_source_;
  std::function<void(uint8_t)> tx_sink_;

  Fifo<uint8_t, kUartFifoSize> tx_fifo_;
  bool shifting_ = false;  // the shift register holds a character
  uint8_t shift_byte_ = 0;
  uint64_t shift_end_ = 0;  // cycle its stop bit ends
  Event tx_done_;           // at shift_end_

  Fifo<uint8_t, kUartFifoSize> rx_fifo_;
  uint8_t last_rx_ = 0;        // URXH when the FIFO is empty
  std::deque<uint8_t> host_;   // bytes the host has yet to send
  bool rx_stalled_ = false;    // the next host byte waits for room
  uint64_t next_rx_ = 0;       // cycle the next host byte arrives
  uint64_t line_free_at_ = 0;  // cycle the last received byte ended
  Event rx_arrival_;           // at next_rx_
};

}  // namespace s3cev40
