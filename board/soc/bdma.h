#pragma once
// One bridge DMA channel (BDMA0 or BDMA1): moves units between memory and a peripheral's
// FIFO register on the peripheral's requests.
//
// Registers: BDCON (command and status), BDISRC / BDIDES (initial source and destination:
// unit size, address step, 28-bit address, transfer direction), BDICNT (request source,
// transfer and interrupt modes, auto-reload, enable, 20-bit byte count) and the read-only
// current registers BDCSRC, BDCDES, BDCCNT.
//
// Setting BDICNT's enable bit loads the current registers from the initial ones. Each request
// the peripheral makes moves one unit (byte, half-word or word) and takes its size from the
// count; requests are served at once, so a transfer keeps pace with the FIFO it serves. When
// less than one unit is left the count has run out: with auto-reload the channel starts the
// same transfer again, otherwise it stops (the enable bit reads 0). Interrupt mode 11 raises
// the channel's interrupt each time the count runs out.
//
// Modelled: memory-to-peripheral and peripheral-to-memory transfers on a connected request
// source. Peripheral-to-peripheral and memory-to-memory transfers, request sources nothing is
// connected to, and interrupt modes other than 00 and 11 are logged once and not run.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kBdmaBase = 0x01f80000;      // BDMA0; BDMA1 follows at + 0x20
inline constexpr uint32_t kBdmaChannelSize = 0x20;     // BDCON .. BDCCNT
inline constexpr uint32_t kBdmaRequestIis = 1;         // BDICNT bits 31..30: the IIS
inline constexpr uint32_t kBdmaCountMask = 0xfffff;    // 20-bit byte count
inline constexpr uint32_t kBdmaEnable = 1u << 20;      // BDICNT
inline constexpr uint32_t kBdmaAutoReload = 1u << 21;  // BDICNT

// A peripheral a DMA channel serves: it asks for units and takes or gives them.
class DmaPeripheral {
 public:
  virtual ~DmaPeripheral() = default;
  // Whether it asks for a unit written to it (its transmit FIFO has room).
  virtual bool dma_wants_write() const = 0;
  // Whether it asks for a unit read from it (its receive FIFO holds data).
  virtual bool dma_wants_read() const = 0;
  virtual void dma_write(uint32_t value, unsigned size) = 0;
  virtual uint32_t dma_read(unsigned size) = 0;
};

class Bdma : public Device {
 public:
  // `channel` 0 or 1 selects the base address and the interrupt source.
  Bdma(Context& ctx, InterruptController& interrupts, int channel);

  std::string name() const override { return channel_ == 0 ? "BDMA0" : "BDMA1"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // Memory the channel can reach directly (the board's SDRAM and ROM).
  void add_memory(uint32_t base, uint32_t size, uint8_t* data, bool writable);
  // The peripheral behind request source `code` (BDICNT bits 31..30), whose FIFO register
  // is at `port_address`.
  void connect_request(uint32_t code, uint32_t port_address, DmaPeripheral& peripheral);

  // Serves the requester while it asks and the channel runs. Requesters call this whenever
  // their request may have become active.
  void service();

  bool running() const { return running_; }
  uint32_t current_count() const { return count_; }
  uint64_t units_moved() const { return units_; }
  uint64_t units_to_memory() const { return units_to_memory_; }  // what it wrote to memory

 private:
  struct Memory {
    uint32_t base, size;
    uint8_t* data;
    bool writable;
  };
  struct Requester {
    uint32_t code, port;
    DmaPeripheral* peripheral;
  };

  unsigned unit_size() const;
  void start();
  void stop();
  bool check_descriptor();
  bool step();
  void run_out();
  uint8_t* memory_at(uint32_t address, unsigned size, bool write);
  static uint32_t advance(uint32_t address, uint32_t step_field, unsigned size);

  uint32_t read_bdcon(unsigned);
  uint32_t read_bdcsrc(unsigned);
  uint32_t read_bdcdes(unsigned);
  uint32_t read_bdccnt(unsigned) { return count_; }
  void bdcon_written(unsigned, uint32_t value, uint32_t);
  void bdicnt_written(unsigned, uint32_t, uint32_t old);

  static const RegisterFile<Bdma>::Table kRegisters;

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<Bdma> regs_;
  const int channel_;
  std::vector<Memory> memory_;
  std::vector<Requester> requesters_;

  uint32_t &bdcon_, &bdisrc_, &bdides_, &bdicnt_;
  bool running_ = false;
  bool ran_out_ = false;  // the count ran out at least once since the channel was enabled
  uint32_t source_ = 0, destination_ = 0, count_ = 0;  // current registers
  DmaPeripheral* peripheral_ = nullptr;                // the requester of this transfer
  bool in_service_ = false;
  uint64_t units_ = 0;
  uint64_t units_to_memory_ = 0;
};

}  // namespace s3cev40
