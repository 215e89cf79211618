#pragma once
// The IIC bus controller: IICCON (acknowledge, clock, interrupt enable and pending flag),
// IICSTAT (mode, busy, output enable and the bus status bits), IICADD (the chip's own slave
// address) and IICDS (the shift register), from 0x01d60000.
//
// Nothing on the board answers on the IIC bus, so a master transmission sends its byte and
// finds no acknowledge: nine clocks (at MCLK / 16 or / 512, divided by IICCON's prescaler + 1)
// after the byte starts, IICSTAT's last-received bit reads 1, IICCON's pending flag is set and,
// when enabled, the IIC interrupt is requested. Clearing the flag sends the next byte the same
// way; a STOP frees the bus. Receiving and the slave modes never see a byte.
#include <cstdint>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/event.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kIicBase = 0x01d60000;
inline constexpr uint32_t kIicSize = 0x10;

class Iic : public Device {
 public:
  Iic(Context& ctx, InterruptController& interrupts);

  std::string name() const override { return "IIC"; }
  uint32_t read(uint32_t offset, unsigned size) override { return regs_.read(offset, size); }
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override {
    regs_.write(offset, value, size);
  }
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

 private:
  static const RegisterFile<Iic>::Table kRegisters;
  void iiccon_written(unsigned, uint32_t value, uint32_t old);
  void iicstat_written(unsigned, uint32_t value, uint32_t old);
  void start_byte();
  void byte_done();

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<Iic> regs_;
  Event byte_;
};

}  // namespace s3cev40
