#include "soc/rtc.h"

#include <string>

namespace s3cev40 {

namespace {

// Offsets from RTCCON.
enum Register : uint32_t {
  kRtccon = 0x00,
  kRtcalm = 0x10,
  kAlmsec = 0x14,
  kAlmmin = 0x18,
  kAlmhour = 0x1c,
  kAlmday = 0x20,
  kAlmmon = 0x24,
  kAlmyear = 0x28,
  kRtcrst = 0x2c,
  kBcdsec = 0x30,  // .. BCDYEAR 0x48, one word per field
  kTicnt = 0x4c,
};
constexpr uint32_t kAlarmRegisters = 6, kTimeRegisters = 7;

constexpr uint64_t kPsPerSecond = Duration::kPsPerSecond;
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
// ALMSEC .. ALMYEAR compare these time fields (the alarm has no day of the week).
constexpr std::array<uint32_t, kAlarmRegisters> kAlarmField = {0, 1, 2, 3, 5, 6};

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

// The alarm registers hold the fields of the time registers with the same masks; the time
// registers (BCDSEC first, one word per field) are computed from virtual time when read.
// clang-format off
const RegisterFile<Rtc>::Table Rtc::kRegisters = {
    // name      offset    reset  writable  read            write                count
    {"RTCCON",  kRtccon,  0,     0xf,      nullptr,        &Rtc::rtccon_written},
    {"RTCALM",  kRtcalm,  0,     0x7f,     nullptr,        &Rtc::rtcalm_written},
    {"ALMSEC",  kAlmsec,  0,     0x7f},
    {"ALMMIN",  kAlmmin,  0,     0x7f},
    {"ALMHOUR", kAlmhour, 0,     0x3f},
    {"ALMDAY",  kAlmday,  1,     0x3f},
    {"ALMMON",  kAlmmon,  1,     0x1f},
    {"ALMYEAR", kAlmyear, 0,     0xff},
    {"RTCRST",  kRtcrst,  0,     0xf,      nullptr,        &Rtc::rtcrst_written},
    {"BCDSEC..BCDYEAR", kBcdsec, 0, 0,     &Rtc::read_time, &Rtc::time_written,  kTimeRegisters},
    {"TICNT",   kTicnt,   0,     0xff,     nullptr,        &Rtc::ticnt_written},
};
// clang-format on

Rtc::Rtc(Context& ctx, InterruptController& interrupts)
    : ctx_(ctx),
      interrupts_(interrupts),
      notes_(ctx.log, "RTC", kRtcBase),
      regs_(*this, kRegisters, kRtcSize, notes_),
      rtccon_(regs_[kRtccon]),
      rtcalm_(regs_[kRtcalm]),
      ticnt_(regs_[kTicnt]),
      tick_(ctx.scheduler, [this] { on_tick(); }),
      second_(ctx.scheduler, [this] { on_second(); }) {
  reset();
}

void Rtc::reset() {
  tick_.cancel();
  second_.cancel();
  regs_.reset();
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

void Rtc::on_tick() {
  interrupts_.request(kSrcTick);
  const uint64_t period = kPsPerTickUnit * ((ticnt_ & kTickCount) + 1);
  do next_tick_ps_ += period;
  while (next_tick_ps_ <= now_ps());
  tick_.at_ps(next_tick_ps_);
}

bool Rtc::alarm_enabled() const {
  return (rtcalm_ & kAlarmEnable) && (rtcalm_ & kAlarmFields) != 0;
}

bool Rtc::alarm_matches(const RtcTime& now) const {
  for (uint32_t i = 0; i < kAlarmRegisters; ++i) {
    if ((rtcalm_ & (1u << i)) && bin2bcd(now.*kMembers[kAlarmField[i]]) != regs_[kAlmsec + 4 * i])
      return false;
  }
  return true;
}

// Each second while the alarm is enabled.
void Rtc::on_second() {
  catch_up();
  if (alarm_matches(base_time_)) interrupts_.request(kSrcRtc);
  second_.at_ps(base_ps_ + kPsPerSecond);
}

uint32_t Rtc::read_time(unsigned index) {
  catch_up();
  // The value holds until the next second.
  ctx_.bus.value_valid_until(ctx_.clock.cycle_at_picoseconds(base_ps_ + kPsPerSecond));
  return bin2bcd(base_time_.*kMembers[index]) & kMasks[index];
}

uint32_t Rtc::read(uint32_t offset, unsigned size) { return regs_.read(offset, size); }

// The time registers show the time now without moving the model's base forward.
uint32_t Rtc::peek(uint32_t offset, unsigned size) {
  const uint32_t reg = offset & ~3u;
  if (reg >= kBcdsec && reg < kBcdsec + 4 * kTimeRegisters) {
    const unsigned index = (reg - kBcdsec) / 4;
    return read_lanes(bin2bcd(time().*kMembers[index]) & kMasks[index], offset, size);
  }
  return regs_.peek(offset, size);
}

void Rtc::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = offset & ~3u;
  // A narrow write to a time register changes some bytes of the time now.
  if (size < 4 && reg >= kBcdsec && reg < kBcdsec + 4 * kTimeRegisters)
    regs_[reg] = read_time((reg - kBcdsec) / 4);
  regs_.write(offset, value, size);
}

void Rtc::time_written(unsigned index, uint32_t value, uint32_t) {
  if (!(rtccon_ & kAccessEnable)) {
    static const std::array<std::string, kTimeRegisters> notes = [] {
      std::array<std::string, kTimeRegisters> out;
      for (uint32_t i = 0; i < kTimeRegisters; ++i)
        out[i] = std::string("write to ") + kNames[i] + " ignored: RTCCON access enable is clear";
      return out;
    }();
    return notes_.note_once(notes[index]);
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
    notes_.note_once(notes[index]);
  }
  catch_up();
  base_time_.*kMembers[index] = number;
}

void Rtc::rtccon_written(unsigned, uint32_t, uint32_t) {
  if (rtccon_ & kTestModes)
    notes_.note_once("the test modes of RTCCON bits 1 and 2 are not modelled");
  if (!(rtccon_ & kClockReset)) return;
  catch_up();
  base_ps_ = now_ps();
  if (second_.scheduled()) second_.at_ps(base_ps_ + kPsPerSecond);
}

void Rtc::ticnt_written(unsigned, uint32_t, uint32_t) {
  tick_.cancel();
  if (!(ticnt_ & kTickEnable)) return;
  next_tick_ps_ = now_ps() + kPsPerTickUnit * ((ticnt_ & kTickCount) + 1);
  tick_.at_ps(next_tick_ps_);
}

void Rtc::rtcalm_written(unsigned, uint32_t, uint32_t) {
  second_.cancel();
  if (!alarm_enabled()) return;
  catch_up();
  second_.at_ps(base_ps_ + kPsPerSecond);
}

void Rtc::rtcrst_written(unsigned, uint32_t, uint32_t) {
  if (regs_[kRtcrst] & kRoundResetEnable)
    notes_.note_once("the round reset of RTCRST is not modelled");
}

void Rtc::state(StateVisitor& v) {
  regs_.state(v);
  v("base_time", base_time_);
  v("base_ps", base_ps_);
  v("next_tick_ps", next_tick_ps_);
  v("tick", tick_);
  v("second", second_);
}

}  // namespace s3cev40
