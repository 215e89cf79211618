/*
 * Turns level changes on three port lines into register writes, and applies those registers to
 * audio frames. Pin changes enter through on_pin; rising clock edges gather bits in take_bit, and
 * each full byte goes to on_byte, which either selects a transfer type or hands the value to
 * on_status or on_data0. The audio methods never touch the bus: they read the power, reset, mute
 * and volume bits afresh for each frame. Interval checks run on the virtual clock and only log, so
 * a bit that comes too early is still taken.
 */
#include "devices/uda1341ts.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "sim/duration.h"

namespace s3cev40 {

namespace {

// Transfer types of an address byte's low two bits.
constexpr uint8_t kTypeData0 = 0, kTypeData1 = 1, kTypeStatus = 2;

// Initial time of the lines' last changes: long enough ago that no first edge is too soon.
constexpr int64_t kLongAgo = INT64_MIN / 4;

// The largest value six bits can hold, so with volume_ masked to 0x3f only this one code is
// silent.
constexpr uint8_t kSilentVolumeCode = 63;

// The gain is at most 1, so the scaled sample stays in range.
int16_t scaled(int16_t sample, double gain) {
  // Rounds to the nearest sample, where the cast alone would cut towards zero: 1000 at volume code
  // 6 (gain 0.5012) gives 501.
  return static_cast<int16_t>(std::lround(sample * gain));
}

}  // namespace

Uda1341ts::Uda1341ts(Context& ctx, Ports& ports) : ctx_(ctx), ports_(ports) {
  // The callback keeps this pointer, so the codec must stay at its address for as long as the
  // ports can call it.
  ports_.on_pin_change([this](Port port, int pin, bool level) { on_pin(port, pin, level); });
  reset();
}

void Uda1341ts::reset() {
  status0_ = status1_ = 0;
  clear_data_registers();
  shift_ = 0;
  bits_ = 0;
  addressed_ = false;
  transfer_type_ = 0;
  clear_l3_bytes();
  // The lines belong to the ports and keep their levels through a codec reset, so they are read
  // back instead of assumed high.
  read_lines();
}

void Uda1341ts::clear_data_registers() {
  volume_ = bass_treble_ = mode_register_ = 0;
  extended_address_ = 0;
  extended_.fill(0);
}

void Uda1341ts::read_lines() {
  clock_ = ports_.level(Port::B, kL3ClockPin);
  mode_ = ports_.level(Port::B, kL3ModePin);
  data_ = ports_.level(Port::A, kL3DataPin);
  // A quarter of INT64_MIN leaves room for now_ps() minus this value; INT64_MIN itself would
  // overflow the subtraction in check().
  clock_rise_ps_ = clock_fall_ps_ = mode_change_ps_ = data_change_ps_ = kLongAgo;
}

int64_t Uda1341ts::now_ps() const { return static_cast<int64_t>(ctx_.clock.picoseconds()); }

int Uda1341ts::system_clock_fs() const {
  static constexpr int kFs[] = {512, 384, 256, 0};
  // Bits 5..4 pick the entry: a status 0 of 0x10 gives index 1, so 384.
  return kFs[(status0_ >> 4) & 3];
}

double Uda1341ts::volume_gain() const {
  if (volume_ >= kSilentVolumeCode) return 0.0;
  // Code 20 gives 0.1. Code 0 gives exactly 1.0, which dac_frame compares against to pass samples
  // through untouched.
  return std::pow(10.0, -static_cast<double>(volume_) / 20.0);
}

// ---------------------------------------------------------------- L3 lines

void Uda1341ts::on_pin(Port port, int pin, bool level) {
  if (port == Port::B && pin == kL3ClockPin) return on_clock(level);
  if (port == Port::B && pin == kL3ModePin) return on_mode(level);
  if (port == Port::A && pin == kL3DataPin) return on_data(level);
}

void Uda1341ts::check(const char* what, int64_t since_ps, uint32_t minimum_ns) {
  const int64_t elapsed_ps = now_ps() - since_ps;
  // An interval equal to the minimum passes; 249900 ps against 250 ns is logged as 249.9 ns.
  if (elapsed_ps >= static_cast<int64_t>(Duration::ns(minimum_ns).in_ps())) return;
  char message[160];
  std::snprintf(message, sizeof message, "UDA1341TS: L3 %s of %.1f ns is below the %u ns minimum",
                what, static_cast<double>(elapsed_ps) / 1000.0, minimum_ns);
  ctx_.log.warn_once(std::string("uda1341ts l3 ") + what, message);
}

void Uda1341ts::on_clock(bool level) {
  clock_ = level;
  if (level) {
    check("clock low time", clock_fall_ps_, kL3Timing.clock_low_ns);
    check("data set-up", data_change_ps_, kL3Timing.data_setup_ns);
    clock_rise_ps_ = now_ps();
    take_bit();
  } else {
    check("clock high time", clock_rise_ps_, kL3Timing.clock_high_ns);
    // The eighth rise sets bits_ back to 0, so this holds just for the fall that opens a byte;
    // later falls say nothing about mode set-up.
    if (bits_ == 0) check("mode set-up", mode_change_ps_, kL3Timing.mode_setup_ns);
    clock_fall_ps_ = now_ps();
  }
}

void Uda1341ts::on_mode(bool level) {
  mode_ = level;
  check("mode hold", clock_rise_ps_, kL3Timing.mode_hold_ns);
  if (!clock_)
    ctx_.log.warn_once("uda1341ts l3 mode while clock low",
                       "UDA1341TS: L3 mode line changed while the clock was low");
  // Without this drop, three stray bits would stay in shift_ and the next byte would be complete
  // after five of its own, with every later byte out of step.
  if (bits_ != 0) {
    ctx_.log.warn_once("uda1341ts l3 partial byte", "UDA1341TS: L3 mode line changed after " +
                                                        std::to_string(bits_) +
                                                        " bits of a byte; the bits are dropped");
    shift_ = 0;
    bits_ = 0;
  }
  mode_change_ps_ = now_ps();
}

void Uda1341ts::on_data(bool level) {
  data_ = level;
  // With the clock low a data change is the normal preparation of the next bit, and only its
  // set-up time matters.
  if (clock_) check("data hold", clock_rise_ps_, kL3Timing.data_hold_ns);
  data_change_ps_ = now_ps();
}

void Uda1341ts::take_bit() {
  // The count of bits so far is also the position of this one: levels 1, 0, 1 and then five 0s
  // give 0x05.
  if (data_) shift_ |= static_cast<uint8_t>(1u << bits_);
  if (++bits_ < 8) return;
  const uint8_t value = shift_;
  shift_ = 0;
  bits_ = 0;
  // A mode change inside a byte drops its bits, so the level at the eighth rise held for the whole
  // byte.
  on_byte(mode_ ? L3Mode::kData : L3Mode::kAddress, value);
}

// ---------------------------------------------------------------- registers

void Uda1341ts::on_byte(L3Mode mode, uint8_t value) {
  // Both vectors grow and are cleared together, so index i in one belongs to index i in the other.
  l3_bytes_.push_back(L3Byte{mode, value});
  l3_byte_ps_.push_back(now_ps());
  if (mode == L3Mode::kAddress) {
    // 0x16 shifts down to 0x05 and leaves type 2, status. An address byte for another device
    // clears addressed_, and the data bytes after it are recorded but change no register.
    addressed_ = (value >> 2) == kUda1341tsAddress;
    transfer_type_ = value & 3;
    return;
  }
  if (!addressed_) return;
  switch (transfer_type_) {
    case kTypeStatus:
      return on_status(value);
    case kTypeData0:
      return on_data0(value);
    case kTypeData1:
      return ctx_.log.warn_once("uda1341ts data1",
                                "UDA1341TS: DATA1 transfers (peak-level read) are not modelled");
    default:
      return ctx_.log.warn_once("uda1341ts type 3",
                                "UDA1341TS: data byte for transfer type 3, "
                                "which the codec does not define");
  }
}

void Uda1341ts::on_status(uint8_t value) {
  if (value & 0x80) {
    status1_ = value & 0x7f;
    return;
  }
  status0_ = value & 0x7f;
  // status1_ survives, so the power bits return to effect when the reset bit is cleared. DATA0
  // bytes sent during reset are still stored, until another status 0 byte with the bit set clears
  // them.
  if (in_reset()) clear_data_registers();
}

void Uda1341ts::on_data0(uint8_t value) {
  switch (value >> 6) {
    case 0:
      volume_ = value & 0x3f;
      break;
    case 1:
      bass_treble_ = value & 0x3f;
      break;
    case 2:
      mode_register_ = value & 0x3f;
      break;
    default:
      // 0xC2 selects extended register 2, and 0xE5 then stores 5 in it. The address stays
      // selected, so a second data byte overwrites the same register. The mask of 7 keeps the
      // index inside the array.
      if (value & 0x20)
        extended_[extended_address_] = value & 0x1f;
      else
        extended_address_ = value & 7;
      break;
  }
}

// ---------------------------------------------------------------- audio

StereoFrame Uda1341ts::adc_frame(double frame_rate) {
  const StereoFrame heard = microphone_ ? microphone_->next(frame_rate) : StereoFrame{};
  return adc_powered() && !in_reset() ? heard : StereoFrame{};
}

void Uda1341ts::dac_frame(const StereoFrame& frame, double frame_rate) {
  if (!speaker_ || !dac_powered() || in_reset()) return;
  // A muted frame is still delivered, as silence; an unpowered or reset codec delivers none.
  if (muted()) return speaker_->put(StereoFrame{}, frame_rate);
  const double gain = volume_gain();
  if (gain == 1.0) return speaker_->put(frame, frame_rate);
  speaker_->put(StereoFrame{scaled(frame.left, gain), scaled(frame.right, gain)}, frame_rate);
}

// The microphone's position is its source's state; the speaker keeps nothing.
void Uda1341ts::state(StateVisitor& v) {
  v("clock", clock_);
  v("mode", mode_);
  v("data", data_);
  v("clock_rise_ps", clock_rise_ps_);
  v("clock_fall_ps", clock_fall_ps_);
  v("mode_change_ps", mode_change_ps_);
  v("data_change_ps", data_change_ps_);
  v("shift", shift_);
  v("bits", bits_);
  v("addressed", addressed_);
  v("transfer_type", transfer_type_);
  v("l3_bytes", l3_bytes_);
  v("l3_byte_ps", l3_byte_ps_);
  v("status0", status0_);
  v("status1", status1_);
  v("volume", volume_);
  v("bass_treble", bass_treble_);
  v("mode_register", mode_register_);
  v("extended_address", extended_address_);
  v("extended", extended_);
  // Saving writes this kind; loading replaces it with the saved one, which is compared before the
  // source's own fields are visited, so one kind of source never takes in another's state.
  std::string source = microphone_ ? microphone_->kind() : "none";
  v("microphone", source);
  const std::string here = microphone_ ? microphone_->kind() : "none";
  if (v.loading() && source != here)
    throw StateError("the microphone was " + source + ", not " + here);
  if (microphone_) v("source", *microphone_);
}

}  // namespace s3cev40
