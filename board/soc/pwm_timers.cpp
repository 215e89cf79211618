#include "soc/pwm_timers.h"

namespace s3cev40 {

namespace {

enum Register : uint32_t {
  kTcfg0 = 0x00,
  kTcfg1 = 0x04,
  kTcon = 0x08,
  kTcntb = 0x0c,  // timers 0..4 each have TCNTB, TCMPB and TCNTO in this order
  kTcmpb = 0x10,
  kTcnto = 0x14,
  kTcnto5 = 0x4c,  // timer 5 has no TCMPB
};
// Timer 5's TCNTB is at 0x0c + 5 * 0x0c = 0x48, and its TCNTO follows directly at 0x4c, off the
// stride. Hence TCMPB and TCNTO repeat five times in the table, TCNTB six.
constexpr uint32_t kTimerStride = 0x0c;

// TCON: each timer's field starts at its shift; start and manual update are its two low bits.
constexpr std::array<unsigned, kPwmTimerCount> kTconShift = {0, 8, 12, 16, 20, 24};
constexpr uint32_t kStart = 1u << 0;
constexpr uint32_t kManualUpdate = 1u << 1;
constexpr uint32_t kTconMask = 0x07ffff1f;

constexpr uint32_t kTcfg1Mask = 0x0fffffff;
constexpr uint32_t kDmaModeBits = 0x0f000000;
constexpr uint32_t kCountMask = 0xffff;
constexpr uint32_t kLastInternalDivider = 4;  // codes 0..4: MCLK / 2 .. / 32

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

// clang-format off
const RegisterFile<PwmTimers>::Table PwmTimers::kRegisters = {
    // name     offset   reset  writable    read                   write                     count  stride
    {"TCFG0",  kTcfg0,  0,     0xffffffff, nullptr,               &PwmTimers::tcfg0_written},
    {"TCFG1",  kTcfg1,  0,     kTcfg1Mask, nullptr,               &PwmTimers::tcfg1_written},
    {"TCON",   kTcon,   0,     kTconMask,  nullptr,               &PwmTimers::tcon_written},
    {"TCNTB",  kTcntb,  0,     kCountMask, nullptr,               nullptr,                  6,     kTimerStride},
    {"TCMPB",  kTcmpb,  0,     kCountMask, nullptr,               nullptr,                  5,     kTimerStride},
    {"TCNTO",  kTcnto,  0,     0,          &PwmTimers::read_tcnto, nullptr,                 5,     kTimerStride},
    {"TCNTO5", kTcnto5, 0,     0,          &PwmTimers::read_tcnto5},
};
// clang-format on

PwmTimers::PwmTimers(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, "PWM timers", kPwmTimersBase),
      regs_(*this, kRegisters, kPwmTimersSize, notes_),
      tcfg0_(regs_[kTcfg0]),
      tcfg1_(regs_[kTcfg1]),
      tcon_(regs_[kTcon]),
      zero_{zero_event(0), zero_event(1), zero_event(2),
            zero_event(3), zero_event(4), zero_event(5)} {
  reset();
}

Event PwmTimers::zero_event(int t) {
  return Event(ctx_.scheduler, [this, t] { reach_zero(t); });
}

// Pending zeros are cancelled so that none fires on a cleared timer.
void PwmTimers::reset() {
  for (Event& zero : zero_) zero.cancel();
  timers_ = {};
  regs_.reset();
}

// Timers share a prescaler byte in pairs. Prescaler 249 with code 2 gives 250 * 8 = 2000 cycles. A
// result of 0 means no clock, so callers check it before dividing or starting.
uint64_t PwmTimers::tick_cycles(int t, uint32_t tcfg0, uint32_t tcfg1) {
  const uint32_t prescaler = (tcfg0 >> (8 * (t / 2))) & 0xff;
  const uint32_t code = (tcfg1 >> (4 * t)) & 0xf;
  if (code > kLastInternalDivider) return 0;
  return uint64_t{prescaler + 1} * (2u << code);
}

uint32_t PwmTimers::count(int t) const { return count(t, tick_cycles(t)); }

// Takes the tick as a parameter so that reclock can count at the old rate. From 100 with a tick of
// 2000, 4500 cycles later gives 98. The comparison is made in 64 bits before narrowing, and stops
// at 0 if the zero event is overdue.
uint32_t PwmTimers::count(int t, uint64_t tick) const {
  const Timer& timer = timers_[t];
  if (!timer.running) return timer.count;
  const uint64_t elapsed = (ctx_.clock.now() - timer.base) / tick;
  return elapsed >= timer.count ? 0 : timer.count - static_cast<uint32_t>(elapsed);
}

uint32_t PwmTimers::tcntb(int t) const { return regs_[kTcntb + kTimerStride * t]; }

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
  zero_[t].cancel();
  if (ctx_.trace) trace_output(t);
}

// Counts down from the current count if TCON lets the timer run and it has a clock.
void PwmTimers::start_if_enabled(int t) {
  Timer& timer = timers_[t];
  if (!enabled(t)) return;
  const uint64_t tick = tick_cycles(t);
  if (tick == 0) return notes_.note_once(kExternalClockNotes[t]);
  if (timer.count == 0) return;
  timer.running = true;
  timer.base = ctx_.clock.now();
  zero_[t].at(timer.base + tick * timer.count);
  if (ctx_.trace) trace_output(t);
}

// TOUTn over the period just begun: low from the (re)load until the count reaches TCMPBn,
// high from then until zero; the inverter swaps the two. Timer 5 has no output.
void PwmTimers::trace_output(int t) {
  if (t >= wave::kToutCount) return;
  const Timer& timer = timers_[t];
  const auto stream = static_cast<WaveTrace::Stream>(WaveTrace::kTimer0 + t);
  const uint64_t start = ctx_.trace->ps_at(timer.base);
  ctx_.trace->cut(stream, start);
  if (!timer.running) return;  // a stopped timer's output holds its level
  const uint32_t inverted = (tcon_ & tcon_bits(t, 1u << 2)) ? 1 : 0;
  const uint32_t compare = regs_[kTcmpb + kTimerStride * t];
  const uint32_t id = wave::kTout + t;
  ctx_.trace->set_at(stream, start, id, compare >= timer.count ? 1 ^ inverted : inverted);
  if (compare > 0 && compare < timer.count)
    ctx_.trace->set_at(stream,
                       ctx_.trace->ps_at(timer.base + tick_cycles(t) * (timer.count - compare)), id,
                       1 ^ inverted);
}

void PwmTimers::reach_zero(int t) {
  Timer& timer = timers_[t];
  interrupts_.request(kSrcTimer0 - t);
  if (auto_reload(t) && tcntb(t) > 0) {
    timer.count = tcntb(t);
    timer.base = zero_[t].cycle();
    zero_[t].at(timer.base + tick_cycles(t) * timer.count);
    if (ctx_.trace) trace_output(t);
    return;
  }
  timer.count = 0;
  timer.running = false;
}

void PwmTimers::tcon_written(unsigned, uint32_t, uint32_t old) {
  for (int t = 0; t < kPwmTimerCount; ++t) {
    const bool changed = ((old ^ tcon_) & tcon_bits(t, kStart | kManualUpdate)) != 0;
    const bool updating = (tcon_ & tcon_bits(t, kManualUpdate)) != 0;
    if (!changed && !updating) continue;  // this timer's run is not disturbed
    // While manual update is set, every TCON write loads TCNTB afresh and enabled() keeps the
    // timer stopped. Clearing the bit with start set counts as a change, and the run begins from
    // the loaded count.
    freeze(t, updating ? tcntb(t) : count(t));
    start_if_enabled(t);
  }
}

// The arguments are the settings before the write; the registers already hold the new ones. Ticks
// are compared, not bits, so a dead-zone change or a move between two external clock codes
// disturbs nothing.
void PwmTimers::reclock(uint32_t tcfg0, uint32_t tcfg1) {
  for (int t = 0; t < kPwmTimerCount; ++t) {
    const uint64_t tick = tick_cycles(t, tcfg0, tcfg1);
    if (tick_cycles(t) == tick) continue;
    freeze(t, count(t, tick));  // the count reached at the old rate
    start_if_enabled(t);
  }
  if (tcfg1_ & kDmaModeBits)
    notes_.note_once("DMA request mode is not modelled: timers interrupt as usual");
}

uint32_t PwmTimers::read_tcnto(unsigned t) {
  const uint32_t value = count(static_cast<int>(t));
  if (timers_[t].running && value > 0) {
    // The count holds until the next tick.
    const uint64_t tick = tick_cycles(static_cast<int>(t)), now = ctx_.clock.now();
    // With base 0, tick 2000 and now 4500, this gives 4500 + 2000 - 500 = 6000, the next tick
    // boundary.
    ctx_.bus.value_valid_until(now + tick - (now - timers_[t].base) % tick);
  }
  return value;
}

uint32_t PwmTimers::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

void PwmTimers::write(uint32_t offset, uint32_t value, unsigned size) {
  regs_.write(offset, value, size);
}

void PwmTimers::state(StateVisitor& v) {
  regs_.state(v);
  for (int t = 0; t < kPwmTimerCount; ++t) {
    v.begin("timer" + std::to_string(t));
    timers_[t].state(v);
    v("zero", zero_[t]);
    v.end();
  }
}

}  // namespace s3cev40
