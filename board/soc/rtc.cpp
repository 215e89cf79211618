#include "soc/rtc.h"

#include <string>

namespace s3cev40 {

namespace {

// Offsets from RTCCON.
enum Register : uint32_t {
  kRtccon = 0x00,
  kRtcalm = 0x10,
  kAlmsec = 0x14,  // .. kAlmyear 0x28, one word per field
  kRtcrst = 0x2c,
  kBcdsec = 0x30,  // .. BCDYEAR 0x48, one word per field
  kTicnt = 0x4c,
};
constexpr uint32_t kAlarmRegisters = 6, kTimeRegisters = 7;

constexpr uint64_t kPsPerSecond = 1'000'000'000'000ULL;
constexpr uint64_t kPsPerTickUnit = kPsPerSecond / 128;  // the tick counter's 128 Hz clock

// RTCCON bits.
constexpr uint32_t kAccessEnable = 1u << 0;
constexpr uint32_t kTestModes = 3u << 1;  // CLKSEL, CNTSEL
constexpr uint32_t kClockReset = 1u << 3;
// RTCALM bits: one per field, sec first, and the global enable.
constexpr uint32_t kAlarmFields = 0x3f;
constexpr uint32_t kAlarmEnable = 1u << 6;
constexpr uint32_t kRoundResetEnable = 1u << 3;
constexpr uint32_t kTickEnable = 1u << 7;
constexpr uint32_t kTickCount = 0x7f;

// The time registers in address order, BCDSEC first; the alarm registers follow the same
// order for their first six.
constexpr std::array<uint8_t RtcTime::*, kTimeRegisters> kMembers = {
    &RtcTime::sec,  &RtcTime::min, &RtcTime::hour, &RtcTime::mday,
    &RtcTime::wday, &RtcTime::mon, &RtcTime::year};
constexpr std::array<uint8_t, kTimeRegisters> kMasks = {0x7f, 0x7f, 0x3f, 0x3f, 0x07, 0x1f, 0xff};
constexpr std::array<uint8_t, kTimeRegisters> kLow = {0, 0, 0, 1, 1, 1, 0};
constexpr std::array<uint8_t, kTimeRegisters> kHigh = {59, 59, 23, 31, 7, 12, 99};
constexpr std::array<const char*, kTimeRegisters> kNames = {
    "BCDSEC", "BCDMIN", "BCDHOUR", "BCDDAY (day of the month)", "BCDDATE (day of the week)",
    "BCDMON", "BCDYEAR"};
constexpr std::array<uint32_t, kAlarmRegisters> kAlarmResets = {0, 0, 0, 1, 1, 0};
// ALMSEC .. ALMYEAR compare these time fields (the alarm has no day of the week).
constexpr std::array<uint32_t, kAlarmRegisters> kAlarmField = {0, 1, 2, 3, 5, 6};

bool implemented(uint32_t reg) { return reg == kRtccon || (reg >= kRtcalm && reg <= kTicnt); }

enum NoteKey : int {
  kIgnoredWrite = 0,  // + register index
  kInvalidValue = 8,  // + register index
  kTestMode = 16,
  kRoundReset,
};

constexpr uint8_t bin2bcd(uint32_t value) {
  return static_cast<uint8_t>(((value / 10) << 4) + value % 10);
}
constexpr uint8_t bcd2bin(uint32_t value) {
  return static_cast<uint8_t>((value & 15) + (value >> 4) * 10);
}
constexpr bool valid_bcd(uint32_t value) { return (value & 15) <= 9 && ((value >> 4) & 15) <= 9; }

unsigned month_days(unsigned mon, unsigned year) {
  constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12) return 31;
  return mon == 2 && year % 4 == 0 ? 29 : kDays[mon - 1];
}

void next_day(RtcTime& t) {
  t.wday = t.wday >= 7 ? 1 : t.wday + 1;
  if (++t.mday <= month_days(t.mon, t.year)) return;
  t.mday = 1;
  if (++t.mon <= 12) return;
  t.mon = 1;
  t.year = (t.year + 1) % 100;
}

}  // namespace

Rtc::Rtc(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx), interrupts_(interrupts), warnings_(ctx.log, "RTC", kRtcBase) {
  reset();
}

void Rtc::reset() {
  ctx_.scheduler.cancel(tick_event_);
  ctx_.scheduler.cancel(alarm_event_);
  tick_event_ = alarm_event_ = 0;
  rtccon_ = rtcalm_ = rtcrst_ = ticnt_ = 0;
  for (uint32_t i = 0; i < kAlarmRegisters; ++i) alarm_[i] = kAlarmResets[i];
  base_time_ = kRtcPowerOnTime;
  base_ps_ = now_ps();
  next_tick_ps_ = 0;
}

RtcTime Rtc::advance(RtcTime t, uint64_t seconds) {
  uint64_t carry = t.sec + seconds;
  t.sec = carry % 60;
  carry = carry / 60 + t.min;
  t.min = carry % 60;
  carry = carry / 60 + t.hour;
  t.hour = carry % 24;
  for (uint64_t days = carry / 24; days > 0; --days) next_day(t);
  return t;
}

RtcTime Rtc::time() const { return advance(base_time_, (now_ps() - base_ps_) / kPsPerSecond); }

// Folds the whole seconds elapsed into the base, keeping the sub-second phase.
void Rtc::catch_up() {
  const uint64_t seconds = (now_ps() - base_ps_) / kPsPerSecond;
  if (seconds == 0) return;
  base_time_ = advance(base_time_, seconds);
  base_ps_ += seconds * kPsPerSecond;
}

// Posts `action` at the cycle virtual time reaches `ps`, replacing `event`.
void Rtc::post(Scheduler::Id& event, uint64_t ps, void (Rtc::*action)()) {
  ctx_.scheduler.cancel(event);
  event = ctx_.scheduler.at(ctx_.clock.cycle_at_picoseconds(ps), [this, &event, ps, action] {
    if (now_ps() < ps) return post(event, ps, action);  // MCLK rose since: not yet
    event = 0;
    (this->*action)();
  });
}

void Rtc::on_tick() {
  interrupts_.request(kSrcTick);
  const uint64_t period = kPsPerTickUnit * ((ticnt_ & kTickCount) + 1);
  do next_tick_ps_ += period;
  while (next_tick_ps_ <= now_ps());
  post(tick_event_, next_tick_ps_, &Rtc::on_tick);
}

bool Rtc::alarm_enabled() const {
  return (rtcalm_ & kAlarmEnable) && (rtcalm_ & kAlarmFields) != 0;
}

bool Rtc::alarm_matches(const RtcTime& now) const {
  for (uint32_t i = 0; i < kAlarmRegisters; ++i) {
    if ((rtcalm_ & (1u << i)) && bin2bcd(now.*kMembers[kAlarmField[i]]) != alarm_[i]) return false;
  }
  return true;
}

// Each second while the alarm is enabled.
void Rtc::on_second() {
  catch_up();
  if (alarm_matches(base_time_)) interrupts_.request(kSrcRtc);
  post(alarm_event_, base_ps_ + kPsPerSecond, &Rtc::on_second);
}

uint32_t Rtc::read_register(uint32_t reg) {
  switch (reg) {
    case kRtccon:
      return rtccon_;
    case kRtcalm:
      return rtcalm_;
    case kRtcrst:
      return rtcrst_;
    case kTicnt:
      return ticnt_;
    default:
      break;
  }
  if (reg >= kAlmsec && reg < kAlmsec + 4 * kAlarmRegisters) return alarm_[(reg - kAlmsec) / 4];
  if (reg >= kBcdsec && reg < kBcdsec + 4 * kTimeRegisters) {
    catch_up();
    // The value holds until the next second.
    ctx_.bus.value_valid_until(ctx_.clock.cycle_at_picoseconds(base_ps_ + kPsPerSecond));
    const uint32_t i = (reg - kBcdsec) / 4;
    return bin2bcd(base_time_.*kMembers[i]) & kMasks[i];
  }
  return 0;
}

uint32_t Rtc::read(uint32_t offset, unsigned size) {
  const uint32_t reg = offset & ~3u;
  if (!implemented(reg)) {
    warnings_.unimplemented_read(offset);
    return 0;
  }
  return read_lanes(read_register(reg), offset, size);
}

void Rtc::write_time(uint32_t index, uint32_t value) {
  if (!(rtccon_ & kAccessEnable)) {
    static const std::array<std::string, kTimeRegisters> notes = [] {
      std::array<std::string, kTimeRegisters> out;
      for (uint32_t i = 0; i < kTimeRegisters; ++i)
        out[i] = std::string("write to ") + kNames[i] + " ignored: RTCCON access enable is clear";
      return out;
    }();
    return warnings_.note_once(kIgnoredWrite + index, notes[index].c_str());
  }
  value &= kMasks[index];
  const uint8_t number = bcd2bin(value);
  if (!valid_bcd(value) || number < kLow[index] || number > kHigh[index]) {
    static const std::array<std::string, kTimeRegisters> notes = [] {
      std::array<std::string, kTimeRegisters> out;
      for (uint32_t i = 0; i < kTimeRegisters; ++i)
        out[i] = std::string(kNames[i]) + " written with a value outside its field's range";
      return out;
    }();
    warnings_.note_once(kInvalidValue + index, notes[index].c_str());
  }
  catch_up();
  base_time_.*kMembers[index] = number;
}

void Rtc::write_control(uint32_t value) {
  rtccon_ = value & 0xf;
  if (rtccon_ & kTestModes)
    warnings_.note_once(kTestMode, "the test modes of RTCCON bits 1 and 2 are not modelled");
  if (!(rtccon_ & kClockReset)) return;
  catch_up();
  base_ps_ = now_ps();
  if (alarm_event_) post(alarm_event_, base_ps_ + kPsPerSecond, &Rtc::on_second);
}

void Rtc::write_tick(uint32_t value) {
  ticnt_ = value & 0xff;
  ctx_.scheduler.cancel(tick_event_);
  tick_event_ = 0;
  if (!(ticnt_ & kTickEnable)) return;
  next_tick_ps_ = now_ps() + kPsPerTickUnit * ((ticnt_ & kTickCount) + 1);
  post(tick_event_, next_tick_ps_, &Rtc::on_tick);
}

void Rtc::write_alarm_control(uint32_t value) {
  rtcalm_ = value & 0x7f;
  ctx_.scheduler.cancel(alarm_event_);
  alarm_event_ = 0;
  if (!alarm_enabled()) return;
  catch_up();
  post(alarm_event_, base_ps_ + kPsPerSecond, &Rtc::on_second);
}

void Rtc::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = offset & ~3u;
  if (!implemented(reg)) return warnings_.unimplemented_write(offset);
  const uint32_t merged = size == 4 ? value : write_lanes(read_register(reg), offset, value, size);
  switch (reg) {
    case kRtccon:
      return write_control(merged);
    case kRtcalm:
      return write_alarm_control(merged);
    case kRtcrst:
      rtcrst_ = merged & 0xf;
      if (rtcrst_ & kRoundResetEnable)
        warnings_.note_once(kRoundReset, "the round reset of RTCRST is not modelled");
      return;
    case kTicnt:
      return write_tick(merged);
    default:
      break;
  }
  if (reg >= kAlmsec && reg < kAlmsec + 4 * kAlarmRegisters) {
    const uint32_t i = (reg - kAlmsec) / 4;
    alarm_[i] = merged & kMasks[kAlarmField[i]];
    return;
  }
  write_time((reg - kBcdsec) / 4, merged);
}

}  // namespace s3cev40
