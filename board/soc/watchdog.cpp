#include "soc/watchdog.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t { kWtcon = 0x0, kWtdat = 0x4, kWtcnt = 0x8 };

constexpr uint32_t kWtconReset = 0x8021;
constexpr uint32_t kWtdatReset = 0x8000;
constexpr uint32_t kWtcntReset = 0x8000;

// WTCON fields.
constexpr uint32_t kResetEnable = 1u << 0;
constexpr uint32_t kInterruptEnable = 1u << 2;
constexpr uint32_t kEnable = 1u << 5;

}  // namespace

// clang-format off
const RegisterFile<Watchdog>::Table Watchdog::kRegisters = {
    // name    offset  reset        writable  read                    write
    {"WTCON", kWtcon, kWtconReset, 0xff3d,   nullptr,                &Watchdog::wtcon_written},
    {"WTDAT", kWtdat, kWtdatReset, 0xffff},
    {"WTCNT", kWtcnt, kWtcntReset, 0xffff,   &Watchdog::read_wtcnt,  &Watchdog::wtcnt_written},
};
// clang-format on

Watchdog::Watchdog(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, "watchdog", kWatchdogBase),
      regs_(*this, kRegisters, kWatchdogSize, notes_),
      wtcon_(regs_[kWtcon]),
      wtdat_(regs_[kWtdat]),
      wtcnt_(regs_[kWtcnt]),
      expiry_(ctx.scheduler, [this] { expire(); }) {
  reset();
}

void Watchdog::reset() {
  regs_.reset();
  restart(kWtcntReset);
}

bool Watchdog::running(uint32_t wtcon) { return (wtcon & kEnable) != 0; }

uint64_t Watchdog::tick_cycles(uint32_t wtcon) {
  const uint64_t prescaler = (wtcon >> 8) & 0xff;
  const uint64_t division = 16u << ((wtcon >> 3) & 3);
  return (prescaler + 1) * division;
}

uint32_t Watchdog::count(uint32_t wtcon) const {
  if (!running(wtcon)) return start_count_;
  const uint64_t elapsed = (ctx_.clock.now() - start_) / tick_cycles(wtcon);
  return elapsed >= start_count_ ? 0 : static_cast<uint32_t>(start_count_ - elapsed);
}

// Counting starts again from `count` now; a count of 0 expires at the next tick.
void Watchdog::restart(uint32_t count) {
  expiry_.cancel();
  start_count_ = count;
  start_ = ctx_.clock.now();
  if (running()) expiry_.at(start_ + tick_cycles() * (count == 0 ? 1 : count));
}

void Watchdog::expire() {
  // Reload first: a board reset requested below may reset this model in turn.
  const uint64_t at = expiry_.cycle();
  start_count_ = wtdat_;
  start_ = at;
  expiry_.at(at + tick_cycles() * (wtdat_ == 0 ? 1 : wtdat_));
  if (wtcon_ & kInterruptEnable) interrupts_.request(kSrcWdt);
  if ((wtcon_ & kResetEnable) && ctx_.reset_board) ctx_.reset_board("watchdog timeout");
}

uint32_t Watchdog::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void Watchdog::write(uint32_t offset, uint32_t value, unsigned size) {
  wtcnt_ = count();  // a narrow write to WTCNT changes some bytes of the count now
  regs_.write(offset, value, size);
}

uint32_t Watchdog::read_wtcnt(unsigned) {
  const uint32_t value = count();
  // The count holds until the next tick.
  if (running() && value > 0) {
    const uint64_t tick = tick_cycles();
    ctx_.bus.value_valid_until(ctx_.clock.now() + tick - (ctx_.clock.now() - start_) % tick);
  }
  return value;
}

void Watchdog::state(StateVisitor& v) {
  regs_.state(v);
  v("start_count", start_count_);
  v("start", start_);
  v("expiry", expiry_);
}

}  // namespace s3cev40
