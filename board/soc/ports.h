#pragma once
// The I/O ports A to G: configuration, data and pull-up registers, a level on every pin, and
// the external interrupt lines EINT0..7 on port G.
//
// A pin's level: an output follows its PDAT bit; an input or function pin has the level a
// board device drives on it, and is high when nothing drives it (pulled up when its pull-up
// is on, and taken as high when floating too, as the board's lines idle high). PDATx reads
// the levels, so a pin in its interrupt function still reads its line.
//
// EINT0..7 are PG0..PG7 in their EINT function (PCONG field 11), detected as EXTINT selects.
// EINT0..3 request sources 25..22: held while a level condition holds, pulsed on an edge.
// EINT4..7 set EXTINTPND bits 0..3 (cleared by writing 1); source 21 is held while any of
// them is set. Lines in a level mode set their pending bit again after a clear while held.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

inline constexpr uint32_t kPortsBase = 0x01d20000;
inline constexpr uint32_t kPortsSize = 0x58;  // up to EXTINTPND

enum class Port { A, B, C, D, E, F, G };

class Ports : public Device {
 public:
  using PinListener = std::function<void(Port, int pin, bool level)>;

  Ports(Context& ctx, InterruptController& interrupts);

  std::string name() const override { return "I/O ports"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // Registers to their reset values; what board devices drive stays driven.
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // --- Board side.
  void drive(Port port, int pin, bool level);  // a board device drives the line
  void release(Port port, int pin);            // it stops driving
  bool level(Port port, int pin) const;        // the line's level now
  uint32_t levels(Port port) const;            // every pin's level, pin 0 in bit 0
  bool is_output(Port port, int pin) const;
  bool pull_up_enabled(Port port, int pin) const;
  // Called on every change of any pin's level; several listeners may register.
  void on_pin_change(PinListener listener) { listeners_.push_back(std::move(listener)); }

  static int pin_count(Port port);

 private:
  struct PortState {
    uint32_t outputs = 0;       // pins configured as outputs, from PCON
    uint32_t driven = 0;        // pins a board device drives
    uint32_t drive_levels = 0;  // the levels it drives them to
    uint32_t levels = 0;        // every pin's level as last computed
  };

  bool valid_pin(Port port, int pin) const;
  PortState& state(Port port) { return ports_[static_cast<int>(port)]; }
  const PortState& state(Port port) const { return ports_[static_cast<int>(port)]; }
  // PCONx, PDATx and PUPx as written, port A in 0.
  uint32_t con(int port) const;
  uint32_t dat(int port) const;
  uint32_t pup(int port) const;
  static uint32_t outputs_of(Port port, uint32_t con);
  // Recomputes the port's levels, runs the external interrupt detectors, tells listeners.
  void refresh(Port port);
  void detect_external_interrupts(uint32_t old_levels, uint32_t new_levels);
  void trace_directions(int port, uint32_t changed);

  uint32_t read_dat(unsigned port) { return ports_[port].levels; }
  void con_written(unsigned port, uint32_t, uint32_t);
  void pins_written(unsigned port, uint32_t, uint32_t) { refresh(static_cast<Port>(port)); }
  uint32_t read_extintpnd(unsigned) { return extintpnd_; }
  void extint_written(unsigned, uint32_t, uint32_t) { refresh(Port::G); }
  void extintpnd_written(unsigned, uint32_t value, uint32_t);

  static const RegisterFile<Ports>::Table kRegisters;

  Context& ctx_;
  InterruptController& interrupts_;
  RegisterNotes notes_;
  RegisterFile<Ports> regs_;
  std::array<PortState, 7> ports_{};
  uint32_t& extint_;
  uint32_t extintpnd_ = 0;  // outside the file: a write acts on the bits written alone
  std::vector<PinListener> listeners_;
};

// One pin of a port, as the board's wiring hands it to the device on its line.
struct PortLine {
  Ports& ports;
  Port port;
  int pin;

  void drive(bool level) const { ports.drive(port, pin, level); }
  void release() const { ports.release(port, pin); }
};

}  // namespace s3cev40
