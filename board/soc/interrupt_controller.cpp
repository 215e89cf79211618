#include "soc/interrupt_controller.h"

#include <algorithm>

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kIntcon = 0x00,
  kIntpnd = 0x04,
  kIntmod = 0x08,
  kIntmsk = 0x0c,
  kIPslv = 0x10,
  kIPmst = 0x14,
  kICslv = 0x18,
  kICmst = 0x1c,
  kIIspr = 0x20,
  kIIspc = 0x24,
  kFIspr = 0x38,
  kFIspc = 0x3c,
};

constexpr uint32_t kAllSources = (1u << kInterruptSources) - 1;
constexpr uint32_t kGlobal = 1u << 26;  // BIT_GLOBAL in INTMSK

// INTCON bits.
constexpr uint32_t kNonVectored = 1u << 2;
constexpr uint32_t kIrqLineOff = 1u << 1;
constexpr uint32_t kFiqLineOff = 1u << 0;

// I_PMST bits 12..8: the master and the four slave groups use fixed priorities.
constexpr uint32_t kFixedPriorityBits = 0x1f00;

// Reset values.
constexpr uint32_t kIntconReset = 0x7;
constexpr uint32_t kIntmskReset = 0x07ffffff;
constexpr uint32_t kPslvReset = 0x1b1b1b1b;
constexpr uint32_t kPmstReset = 0x1f1b;

// Master groups A..D hold four sources each, slave A first: mGA is sources 25..22.
constexpr int kMasterGroups = 4;
constexpr int kFirstFixedSource = 9;  // mGKA (9..5) and mGKB (4..0), below mGA..mGD

}  // namespace

using Ic = InterruptController;
// The clear registers I_ISPC and F_ISPC act on the bits written alone and read 0.
// clang-format off
const RegisterFile<Ic>::Table Ic::kRegisters = {
    // name     offset   reset         writable              read             write
    {"INTCON", kIntcon, kIntconReset, 0x7,                  nullptr,         &Ic::control_written},
    {"INTPND", kIntpnd, 0,            0},
    {"INTMOD", kIntmod, 0,            kAllSources,          nullptr,         &Ic::control_written},
    {"INTMSK", kIntmsk, kIntmskReset, kAllSources | kGlobal, nullptr,        &Ic::control_written},
    {"I_PSLV", kIPslv,  kPslvReset,   0xffffffff,           nullptr,         &Ic::pslv_written},
    {"I_PMST", kIPmst,  kPmstReset,   0x1fff,               nullptr,         &Ic::pmst_written},
    {"I_CSLV", kICslv,  0,            0,                    &Ic::read_icslv},
    {"I_CMST", kICmst,  0,            0,                    &Ic::read_icmst},
    {"I_ISPR", kIIspr,  0,            0},
    {"I_ISPC", kIIspc,  0,            0,                    nullptr,         &Ic::ispc_written},
    {"F_ISPR", kFIspr,  0,            0,                    &Ic::read_fispr},
    {"F_ISPC", kFIspc,  0,            0,                    nullptr,         &Ic::fispc_written},
};
// clang-format on

InterruptController::InterruptController(Context& ctx)
    : ctx_(ctx),
      notes_(ctx.log, "interrupt controller", kInterruptControllerBase),
      regs_(*this, kRegisters, kInterruptControllerSize, notes_),
      intcon_(regs_[kIntcon]),
      pending_(regs_[kIntpnd]),
      mode_(regs_[kIntmod]),
      mask_(regs_[kIntmsk]),
      pslv_(regs_[kIPslv]),
      pmst_(regs_[kIPmst]),
      ispr_(regs_[kIIspr]) {
  reset();
}

void InterruptController::reset() {
  regs_.reset();
  levels_ = 0;
  compute_priority_order();
  update();
}

uint32_t InterruptController::read(uint32_t offset, unsigned size) {
  return regs_.read(offset, size);
}

void InterruptController::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

void InterruptController::pslv_written(unsigned, uint32_t, uint32_t) {
  compute_priority_order();
  update();
}

void InterruptController::pmst_written(unsigned, uint32_t, uint32_t) {
  if ((pmst_ & kFixedPriorityBits) != kFixedPriorityBits)
    notes_.note_once("rotating interrupt priorities are not modelled: they stay fixed");
  compute_priority_order();
  update();
}

// Clears pending and in-service; a line still held pends again at once.
void InterruptController::ispc_written(unsigned, uint32_t value, uint32_t) {
  pending_ = (pending_ & ~value) | (levels_ & value);
  ispr_ &= ~value;
  update();
}

void InterruptController::fispc_written(unsigned, uint32_t value, uint32_t) {
  pending_ = (pending_ & ~value) | (levels_ & value);
  update();
}

void InterruptController::request(int source) {
  if (source < 0 || source >= kInterruptSources) return;
  pending_ |= 1u << source;
  update();
}

void InterruptController::set_level(int source, bool asserted) {
  if (source < 0 || source >= kInterruptSources) return;
  const uint32_t bit = 1u << source;
  if (asserted) {
    levels_ |= bit;
    pending_ |= bit;
  } else {
    levels_ &= ~bit;  // the pending bit stays latched until I_ISPC clears it
  }
  update();
}

std::optional<int> InterruptController::acknowledge_irq() {
  if (!irq_) return std::nullopt;
  const int source = winner(pending_ & ~mode_ & ~mask_ & kAllSources);
  ispr_ |= 1u << source;
  update();
  return source;
}

bool InterruptController::vectored() const { return !(intcon_ & kNonVectored); }

bool InterruptController::irq_possible() const {
  return !(intcon_ & kIrqLineOff) && !(mask_ & kGlobal) && (~mode_ & ~mask_ & kAllSources) != 0;
}

bool InterruptController::fiq_possible() const {
  return !(intcon_ & kFiqLineOff) && !(mask_ & kGlobal) && (mode_ & ~mask_ & kAllSources) != 0;
}

bool InterruptController::irq_line() const {
  // No nesting: while a source is in service no further IRQ is presented.
  return !(intcon_ & kIrqLineOff) && ispr_ == 0 && (live() & ~mode_) != 0;
}

bool InterruptController::fiq_line() const {
  return !(intcon_ & kFiqLineOff) && (live() & mode_) != 0;
}

uint32_t InterruptController::live() const {
  return (mask_ & kGlobal) ? 0 : pending_ & ~mask_ & kAllSources;
}

void InterruptController::update() {
  const bool irq = irq_line();
  const bool fiq = fiq_line();
  if (ctx_.trace) trace_lines(irq, fiq);
  if (watcher_ && (pending_ != watched_pending_ || ispr_ != watched_ispr_)) {
    watched_pending_ = pending_;
    watched_ispr_ = ispr_;
    watcher_->lines_changed(pending_, ispr_);
  }
  if (irq == irq_ && fiq == fiq_) return;
  irq_ = irq;
  fiq_ = fiq;
  if (on_change_) on_change_();
}

void InterruptController::trace_lines(bool irq, bool fiq) {
  if (const uint32_t changed = (pending_ ^ traced_pending_) & kAllSources; changed != 0) {
    for (int s = 0; s < kInterruptSources; ++s)
      if (changed >> s & 1) ctx_.trace->set(wave::kIrqLine + s, pending_ >> s & 1);
    traced_pending_ = pending_;
  }
  if (irq != irq_) ctx_.trace->set(wave::kCpuIrq, irq);
  if (fiq != fiq_) ctx_.trace->set(wave::kCpuFiq, fiq);
}

int InterruptController::winner(uint32_t candidates) const {
  for (int8_t source : order_)
    if (candidates & (1u << source)) return source;
  return -1;
}

void InterruptController::compute_priority_order() {
  // I_PMST bits 7..0 give each master group a 2-bit rank (mGA in bits 7..6), I_PSLV's bytes
  // (mGA in the high byte) give each slave of a group a 2-bit rank (slave A in bits 7..6).
  // Rank 0 is served first; equal ranks fall back to the natural order A, B, C, D.
  auto rank = [](uint32_t field_byte, int index) { return (field_byte >> (6 - 2 * index)) & 3; };
  std::array<int, kMasterGroups> masters{0, 1, 2, 3};
  std::stable_sort(masters.begin(), masters.end(),
                   [&](int a, int b) { return rank(pmst_ & 0xff, a) < rank(pmst_ & 0xff, b); });
  size_t next = 0;
  for (int group : masters) {
    const uint32_t slave_ranks = (pslv_ >> (24 - 8 * group)) & 0xff;
    std::array<int, 4> slaves{0, 1, 2, 3};
    std::stable_sort(slaves.begin(), slaves.end(),
                     [&](int a, int b) { return rank(slave_ranks, a) < rank(slave_ranks, b); });
    for (int slave : slaves) order_[next++] = static_cast<int8_t>(25 - 4 * group - slave);
  }
  for (int source = kFirstFixedSource; source >= 0; --source)
    order_[next++] = static_cast<int8_t>(source);
}

void InterruptController::state(StateVisitor& v) {
  regs_.state(v);
  v("levels", levels_);
  v("traced_pending", traced_pending_);
  v("watched_pending", watched_pending_);
  v("watched_ispr", watched_ispr_);
  if (!v.loading()) return;
  // What follows from the registers: the lines to the CPU and the order of priority.
  irq_ = irq_line();
  fiq_ = fiq_line();
  compute_priority_order();
}

}  // namespace s3cev40
