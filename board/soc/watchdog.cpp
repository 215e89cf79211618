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

Watchdog::Watchdog(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx), interrupts_(interrupts), warnings_(ctx.log, "watchdog", kWatchdogBase) {
  reset();
}

void Watchdog::reset() {
  wtcon_ = kWtconReset;
  wtdat_ = kWtdatReset;
  restart(kWtcntReset);
}

bool Watchdog::running() const { return (wtcon_ & kEnable) != 0; }

uint64_t Watchdog::tick_cycles() const {
  const uint64_t prescaler = (wtcon_ >> 8) & 0xff;
  const uint64_t division = 16u << ((wtcon_ >> 3) & 3);
  return (prescaler + 1) * division;
}

uint32_t Watchdog::count() const {
  if (!running()) return start_count_;
  const uint64_t elapsed = (ctx_.clock.now() - start_) / tick_cycles();
  return elapsed >= start_count_ ? 0 : static_cast<uint32_t>(start_count_ - elapsed);
}

// Counting starts again from `count` now; a count of 0 expires at the next tick.
void Watchdog::restart(uint32_t count) {
  ctx_.scheduler.cancel(event_);
  event_ = 0;
  start_count_ = count;
  start_ = ctx_.clock.now();
  expiry_ = kNever;
  if (!running()) return;
  expiry_ = start_ + tick_cycles() * (count == 0 ? 1 : count);
  event_ = ctx_.scheduler.at(expiry_, [this] { expire(); });
}

void Watchdog::expire() {
  // Reload first: a board reset requested below may reset this model in turn.
  const uint64_t at = expiry_;
  event_ = 0;
  start_count_ = wtdat_;
  start_ = at;
  expiry_ = at + tick_cycles() * (wtdat_ == 0 ? 1 : wtdat_);
  event_ = ctx_.scheduler.at(expiry_, [this] { expire(); });
  if (wtcon_ & kInterruptEnable) interrupts_.request(kSrcWdt);
  if ((wtcon_ & kResetEnable) && ctx_.reset_board) ctx_.reset_board("watchdog timeout");
}

uint32_t Watchdog::read(uint32_t offset, unsigned size) {
  uint32_t value = 0;
  switch (offset & ~3u) {
    case kWtcon:
      value = wtcon_;
      break;
    case kWtdat:
      value = wtdat_;
      break;
    case kWtcnt:
      value = count();
      // The count holds until the next tick.
      if (running() && value > 0) {
        const uint64_t tick = tick_cycles();
        ctx_.bus.value_valid_until(ctx_.clock.now() + tick - (ctx_.clock.now() - start_) % tick);
      }
      break;
    default:
      warnings_.unimplemented_read(offset);
      break;
  }
  return read_lanes(value, offset, size);
}

void Watchdog::write(uint32_t offset, uint32_t value, unsigned size) {
  switch (offset & ~3u) {
    case kWtcon: {
      const uint32_t now_count = count();
      wtcon_ = write_lanes(wtcon_, offset, value, size) & 0xff3d;
      restart(now_count);
      break;
    }
    case kWtdat:
      wtdat_ = write_lanes(wtdat_, offset, value, size) & 0xffff;
      break;
    case kWtcnt:
      restart(write_lanes(count(), offset, value, size) & 0xffff);
      break;
    default:
      warnings_.unimplemented_write(offset);
      break;
  }
}

}  // namespace s3cev40
