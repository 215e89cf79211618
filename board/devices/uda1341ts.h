#pragma once
// The board's UDA1341TS audio codec: its L3 control port and its two converters.
//
// L3: three port lines the firmware drives by software, clock PB5, mode PB4, data PA9. The
// codec takes the data line on each rising clock edge, least significant bit first, and
// frames eight bits as a byte. A byte clocked with the mode line low is an address byte
// (device address in bits 7..2, transfer type in bits 1..0); bytes clocked with it high are
// data bytes for the type last addressed, until the next address byte. A mode change in the
// middle of a byte drops the bits so far. Every framed byte is recorded; only data bytes
// after an address byte for device 0x05 change registers.
//
// Registers, all 0 at power-on (so both converters start unpowered):
// - STATUS type: status 0 (bit 7 = 0: reset, system clock, input format, DC filter) and
//   status 1 (bit 7 = 1: gain switches, polarities, double speed, ADC and DAC power).
// - DATA0 type: volume (class 00), bass and treble (01), peak position, de-emphasis, mute and
//   tone mode (10), and eight extended registers, each reached by an extended-address byte
//   (110, address in bits 2..0) followed by extended-data bytes (111, data in bits 4..0).
// - DATA1 type (the peak-level read) is not modelled; such bytes are logged once.
// A status 0 byte with the reset bit set returns the DATA0 registers, direct and extended, to
// 0; while the bit stays set both converters are held and produce nothing.
//
// Timing: each L3 clock phase, the mode and data set-up before the clock edges and their hold
// after them are checked against minimums (kL3Timing); the first violation of each kind is
// logged with the time measured.
//
// Audio (as the IIS controller's peer): the microphone keeps sounding whatever the codec does,
// so every ADC frame takes the source's next frame; it reaches the controller while the ADC is
// powered and silence otherwise. A DAC frame reaches the speaker while the DAC is powered:
// silence while muted, otherwise scaled by the volume code, 1 dB less per step from code 0
// (0 dB) and nothing at all at code 63. Gain switches, polarities, double speed, tone
// controls and the mixer are kept as registers but do not change the sound.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/audio.h"
#include "sim/context.h"
#include "sim/state.h"
#include "soc/iis.h"
#include "soc/ports.h"

namespace s3cev40 {

inline constexpr int kL3ClockPin = 5;  // port B
inline constexpr int kL3ModePin = 4;   // port B
inline constexpr int kL3DataPin = 9;   // port A
inline constexpr uint8_t kUda1341tsAddress = 0x05;

// Minimum L3 times in nanoseconds, as the codec's L3 timing gives them; the firmware's delays
// should meet them with room to spare.
struct L3Timing {
  uint32_t clock_high_ns = 250;
  uint32_t clock_low_ns = 250;
  uint32_t mode_setup_ns = 190;  // mode change to the byte's first falling clock edge
  uint32_t mode_hold_ns = 190;   // last rising clock edge of a byte to a mode change
  uint32_t data_setup_ns = 190;  // data change to the rising clock edge
  uint32_t data_hold_ns = 30;    // rising clock edge to a data change
};
inline constexpr L3Timing kL3Timing{};

enum class L3Mode { kAddress, kData };

struct L3Byte {
  L3Mode mode;
  uint8_t value;
  bool operator==(const L3Byte&) const = default;
  template <class V>
  void state(V& v) {
    v("mode", mode), v("value", value);
  }
};

class Uda1341ts : public IisPeer {
 public:
  Uda1341ts(Context& ctx, Ports& ports);

  // Registers and the L3 state back to power-on, the byte record emptied; the microphone and
  // the speaker stay connected.
  void reset();
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // --- Audio.
  StereoFrame adc_frame(double frame_rate) override;
  void dac_frame(const StereoFrame& frame, double frame_rate) override;
  void set_microphone(std::unique_ptr<AudioSource> source) { microphone_ = std::move(source); }
  void set_speaker(AudioSink* sink) { speaker_ = sink; }

  // --- L3 record: every byte framed on the bus, in order.
  const std::vector<L3Byte>& l3_bytes() const { return l3_bytes_; }
  // The virtual time (ps) at which each of l3_bytes() was complete: its eighth clock rise.
  const std::vector<uint64_t>& l3_byte_times_ps() const { return l3_byte_ps_; }
  void clear_l3_bytes() {
    l3_bytes_.clear();
    l3_byte_ps_.clear();
  }

  // --- Registers.
  uint8_t status0() const { return status0_; }  // bits 6..0
  uint8_t status1() const { return status1_; }  // bits 6..0
  bool in_reset() const { return (status0_ & 0x40) != 0; }
  // The system clock status 0 selects, in multiples of the frame rate (0 for the unused code).
  int system_clock_fs() const;
  uint8_t input_format() const { return (status0_ >> 1) & 7; }  // 0 = IIS
  bool dc_filter() const { return (status0_ & 1) != 0; }
  bool adc_powered() const { return (status1_ & 2) != 0; }
  bool dac_powered() const { return (status1_ & 1) != 0; }
  uint8_t volume_code() const { return volume_; }           // 0 = 0 dB
  uint8_t bass_treble() const { return bass_treble_; }      // bits 5..2 bass, 1..0 treble
  uint8_t mode_register() const { return mode_register_; }  // peak, de-emphasis, mute, mode
  bool muted() const { return (mode_register_ & 0x04) != 0; }
  uint8_t extended_address() const { return extended_address_; }
  uint8_t extended(int address) const { return extended_[address & 7]; }
  // Linear gain the volume code gives the DAC's output.
  double volume_gain() const;

 private:
  void on_pin(Port port, int pin, bool level);
  void on_clock(bool level);
  void on_mode(bool level);
  void on_data(bool level);
  void take_bit();
  void on_byte(L3Mode mode, uint8_t value);
  void on_status(uint8_t value);
  void on_data0(uint8_t value);
  void clear_data_registers();
  void read_lines();
  int64_t now_ps() const;
  // Logs, once per kind, an interval shorter than its minimum.
  void check(const char* what, int64_t since_ps, uint32_t minimum_ns);

  Context& ctx_;
  Ports& ports_;
  std::unique_ptr<AudioSource> microphone_;
  AudioSink* speaker_ = nullptr;

  // L3 lines and the time of their last changes.
  bool clock_ = true, mode_ = true, data_ = true;
  int64_t clock_rise_ps_ = 0, clock_fall_ps_ = 0, mode_change_ps_ = 0, data_change_ps_ = 0;
  uint8_t shift_ = 0;
  int bits_ = 0;
  bool addressed_ = false;  // the last address byte named this codec
  uint8_t transfer_type_ = 0;
  std::vector<L3Byte> l3_bytes_;
  std::vector<uint64_t> l3_byte_ps_;

  uint8_t status0_ = 0, status1_ = 0;
  uint8_t volume_ = 0, bass_treble_ = 0, mode_register_ = 0;
  uint8_t extended_address_ = 0;
  std::array<uint8_t, 8> extended_{};
};

}  // namespace s3cev40
