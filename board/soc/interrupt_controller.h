#pragma once
// The chip's interrupt controller: 26 sources, vectored or not, IRQ or FIQ per source,
// masks, fixed priorities among simultaneous requests, pending and in-service registers.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/interrupt_sources.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kInterruptControllerBase = 0x01e00000;
inline constexpr uint32_t kInterruptControllerSize = 0x40;  // up to F_ISPC

// Told of every change of the pending and in-service bits (interrupt statistics).
class InterruptWatcher {
 public:
  virtual ~InterruptWatcher() = default;
  virtual void lines_changed(uint32_t pending, uint32_t in_service) = 0;
};

class InterruptController : public Device {
 public:
  explicit InterruptController(Context& ctx);

  std::string name() const override { return "interrupt controller"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // --- Source side.
  // An edge-triggered request (a timer reaching zero, a DMA count ending): sets pending.
  void request(int source);
  // A level-sensitive line: pending while held, set again after I_ISPC while still held.
  void set_level(int source, bool asserted);

  // --- Core side.
  // Whether the controller asserts the CPU's IRQ / FIQ input now.
  bool irq_asserted() const { return irq_; }
  bool fiq_asserted() const { return fiq_; }
  // The CPU takes the IRQ: marks the winning source in service and returns it; none while
  // no IRQ is asserted.
  std::optional<int> acknowledge_irq();
  // Whether INTCON's V bit is clear: the controller answers the CPU's fetch at the IRQ vector
  // with a branch to the winning source's own vector.
  bool vectored() const;
  // Whether any source could still interrupt the CPU (some source unmasked, BIT_GLOBAL
  // clear, the line enabled in INTCON), used to tell a halt from a wait.
  bool irq_possible() const;
  bool fiq_possible() const;
  // Called whenever irq_asserted()/fiq_asserted() may have changed.
  void on_change(std::function<void()> callback) { on_change_ = std::move(callback); }

  // Null for none; the watcher is told of each change from then on.
  void set_watcher(InterruptWatcher* watcher) {
    watcher_ = watcher;
    watched_pending_ = pending_;
    watched_ispr_ = ispr_;
  }
  uint32_t mode() const { return mode_; }

  uint32_t pending() const { return pending_; }
  uint32_t mask() const { return mask_; }
  uint32_t in_service() const { return ispr_; }

 private:
  void update();
  uint32_t live() const;  // the requests neither masked nor globally off
  bool irq_line() const;
  bool fiq_line() const;
  void trace_lines(bool irq, bool fiq);
  int winner(uint32_t candidates) const;
  void compute_priority_order();

  uint32_t read_icslv(unsigned) { return pslv_; }  // fixed priorities: the order set
  uint32_t read_icmst(unsigned) { return pmst_ & 0xff; }
  uint32_t read_fispr(unsigned) { return pending_ & mode_ & ~mask_; }
  void control_written(unsigned, uint32_t, uint32_t) { update(); }
  void pslv_written(unsigned, uint32_t, uint32_t);
  void pmst_written(unsigned, uint32_t, uint32_t);
  void ispc_written(unsigned, uint32_t value, uint32_t);
  void fispc_written(unsigned, uint32_t value, uint32_t);

  static const RegisterFile<InterruptController>::Table kRegisters;

  Context& ctx_;
  RegisterNotes notes_;
  RegisterFile<InterruptController> regs_;
  std::function<void()> on_change_;
  uint32_t &intcon_, &pending_, &mode_, &mask_, &pslv_, &pmst_, &ispr_;
  uint32_t levels_ = 0;  // level-sensitive lines currently held
  uint32_t traced_pending_ = 0;
  InterruptWatcher* watcher_ = nullptr;
  uint32_t watched_pending_ = 0, watched_ispr_ = 0;  // as the watcher was last told  // the request
                                                     // lines as the waveform dump last saw them
  bool irq_ = false, fiq_ = false;
  // Every source, highest priority first, as I_PMST and I_PSLV order them.
  std::array<int8_t, kInterruptSources> order_{};
};

}  // namespace s3cev40
