#include "soc/pwm_timers.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t { kTcfg0 = 0x00, kTcfg1 = 0x04, kTcon = 0x08, kFirstTimer = 0x0c };
// Timers 0..4 each have TCNTB, TCMPB and TCNTO in this order; timer 5 has no TCMPB.
constexpr uint32_t kTimerStride = 0x0c;
enum TimerRegister : uint32_t { kTcntb = 0, kTcmpb = 1, kTcnto = 2 };

// TCON: each timer's field starts at its shift; start and manual update are its two low bits.
constexpr std::array<unsigned, kPwmTimerCount> kTconShift = {0, 8, 12, 16, 20, 24};
constexpr uint32_t kStart = 1u << 0;
constexpr uint32_t kManualUpdate = 1u << 1;
constexpr uint32_t kTconMask = 0x07ffff1f;

constexpr uint32_t kTcfg1Mask = 0x0fffffff;
constexpr uint32_t kDmaModeBits = 0x0f000000;
constexpr uint32_t kCountMask = 0xffff;
constexpr uint32_t kLastInternalDivider = 4;  // codes 0..4: MCLK / 2 .. / 32

enum NoteKey { kExternalClock = 0, kDmaMode = kPwmTimerCount };
constexpr std::array<const char*, kPwmTimerCount> kExternalClockNotes = {
    "timer 0 is clocked from the external input TCLK, which is not connected: it does not count",
    "timer 1 is clocked from the external input TCLK, which is not connected: it does not count",
    "timer 2 is clocked from the external input TCLK, which is not connected: it does not count",
    "timer 3 is clocked from the external input TCLK, which is not connected: it does not count",
    "timer 4 is clocked from the external input TCLK, which is not connected: it does not count",
    "timer 5 is clocked from the external input TCLK, which is not connected: it does not count",
};

uint32_t tcon_bits(int t, uint32_t bits) { return bits << kTconShift[t]; }

}  // namespace

PwmTimers::PwmTimers(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx), interrupts_(interrupts), warnings_(ctx.log, "PWM timers", kPwmTimersBase) {
  reset();
}

void PwmTimers::reset() {
  for (Timer& timer : timers_) ctx_.scheduler.cancel(timer.event);
  timers_ = {};
  tcfg0_ = tcfg1_ = tcon_ = 0;
}

uint64_t PwmTimers::tick_cycles(int t) const {
  const uint32_t prescaler = (tcfg0_ >> (8 * (t / 2))) & 0xff;
  const uint32_t code = (tcfg1_ >> (4 * t)) & 0xf;
  if (code > kLastInternalDivider) return 0;
  return uint64_t{prescaler + 1} * (2u << code);
}

uint32_t PwmTimers::count(int t) const {
  const Timer& timer = timers_[t];
  if (!timer.running) return timer.count;
  const uint64_t elapsed = (ctx_.clock.now() - timer.base) / tick_cycles(t);
  return elapsed >= timer.count ? 0 : timer.count - static_cast<uint32_t>(elapsed);
}

bool PwmTimers::enabled(int t) const {
  return (tcon_ & tcon_bits(t, kStart | kManualUpdate)) == tcon_bits(t, kStart);
}

bool PwmTimers::auto_reload(int t) const {
  // Timer 5 has no inverter bit: its auto-reload is bit 2 of its field, the others' bit 3.
  return (tcon_ & tcon_bits(t, t == 5 ? 1u << 2 : 1u << 3)) != 0;
}

// Stops counting at `count`.
void PwmTimers::freeze(int t, uint32_t reached) {
  Timer& timer = timers_[t];
  timer.count = reached;
  timer.base = ctx_.clock.now();
  timer.running = false;
  timer.zero_at = kNever;
  ctx_.scheduler.cancel(timer.event);
  timer.event = 0;
}

// Counts down from the current count if TCON lets the timer run and it has a clock.
void PwmTimers::start_if_enabled(int t) {
  Timer& timer = timers_[t];
  if (!enabled(t)) return;
  const uint64_t tick = tick_cycles(t);
  if (tick == 0) return warnings_.note_once(kExternalClock + t, kExternalClockNotes[t]);
  if (timer.count == 0) return;
  timer.running = true;
  timer.base = ctx_.clock.now();
  timer.zero_at = timer.base + tick * timer.count;
  timer.event = ctx_.scheduler.at(timer.zero_at, [this, t] { reach_zero(t); });
}

void PwmTimers::reach_zero(int t) {
  Timer& timer = timers_[t];
  timer.event = 0;
  interrupts_.request(kSrcTimer0 - t);
  if (auto_reload(t) && timer.tcntb > 0) {
    timer.count = timer.tcntb;
    timer.base = timer.zero_at;
    timer.zero_at = timer.base + tick_cycles(t) * timer.count;
    timer.event = ctx_.scheduler.at(timer.zero_at, [this, t] { reach_zero(t); });
    return;
  }
  timer.count = 0;
  timer.running = false;
  timer.zero_at = kNever;
}

void PwmTimers::write_tcon(uint32_t value) {
  const uint32_t old = tcon_;
  tcon_ = value & kTconMask;
  for (int t = 0; t < kPwmTimerCount; ++t) {
    const bool changed = ((old ^ tcon_) & tcon_bits(t, kStart | kManualUpdate)) != 0;
    const bool updating = (tcon_ & tcon_bits(t, kManualUpdate)) != 0;
    if (!changed && !updating) continue;  // this timer's run is not disturbed
    freeze(t, updating ? timers_[t].tcntb : count(t));
    start_if_enabled(t);
  }
}

void PwmTimers::write_clock_config(uint32_t& reg, uint32_t value) {
  std::array<uint64_t, kPwmTimerCount> ticks;
  for (int t = 0; t < kPwmTimerCount; ++t) ticks[t] = tick_cycles(t);
  std::array<uint32_t, kPwmTimerCount> counts;
  for (int t = 0; t < kPwmTimerCount; ++t) counts[t] = count(t);
  reg = value;
  for (int t = 0; t < kPwmTimerCount; ++t) {
    if (tick_cycles(t) == ticks[t]) continue;
    freeze(t, counts[t]);  // the count reached at the old rate
    start_if_enabled(t);
  }
  if (tcfg1_ & kDmaModeBits)
    warnings_.note_once(kDmaMode, "DMA request mode is not modelled: timers interrupt as usual");
}

uint32_t PwmTimers::read_register(uint32_t reg) {
  switch (reg) {
    case kTcfg0:
      return tcfg0_;
    case kTcfg1:
      return tcfg1_;
    case kTcon:
      return tcon_;
    default:
      break;
  }
  const int t = static_cast<int>((reg - kFirstTimer) / kTimerStride);
  uint32_t kind = (reg - kFirstTimer) % kTimerStride / 4;
  if (t == 5 && kind == kTcmpb) kind = kTcnto;
  if (kind == kTcntb) return timers_[t].tcntb;
  if (kind == kTcmpb) return timers_[t].tcmpb;
  const uint32_t value = count(t);
  if (timers_[t].running && value > 0) {
    // The count holds until the next tick.
    const uint64_t tick = tick_cycles(t), now = ctx_.clock.now();
    ctx_.bus.value_valid_until(now + tick - (now - timers_[t].base) % tick);
  }
  return value;
}

uint32_t PwmTimers::read(uint32_t offset, unsigned size) {
  const uint32_t reg = offset & ~3u;
  if (reg >= kPwmTimersSize) {
    warnings_.unimplemented_read(offset);
    return 0;
  }
  return read_lanes(read_register(reg), offset, size);
}

void PwmTimers::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = offset & ~3u;
  switch (reg) {
    case kTcfg0:
      return write_clock_config(tcfg0_, write_lanes(tcfg0_, offset, value, size));
    case kTcfg1:
      return write_clock_config(tcfg1_, write_lanes(tcfg1_, offset, value, size) & kTcfg1Mask);
    case kTcon:
      return write_tcon(write_lanes(tcon_, offset, value, size));
    default:
      break;
  }
  if (reg >= kPwmTimersSize) return warnings_.unimplemented_write(offset);
  const int t = static_cast<int>((reg - kFirstTimer) / kTimerStride);
  uint32_t kind = (reg - kFirstTimer) % kTimerStride / 4;
  if (t == 5 && kind == kTcmpb) kind = kTcnto;
  Timer& timer = timers_[t];
  if (kind == kTcntb)
    timer.tcntb = write_lanes(timer.tcntb, offset, value, size) & kCountMask;
  else if (kind == kTcmpb)
    timer.tcmpb = write_lanes(timer.tcmpb, offset, value, size) & kCountMask;
  else
    warnings_.read_only_write(offset);
}

}  // namespace s3cev40
