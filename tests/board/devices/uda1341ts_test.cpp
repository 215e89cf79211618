/*
 * Plays the firmware's part towards a codec model: each L3 byte is clocked out bit by bit through
 * writes to the port registers, so the ports, the codec's bus decoding and its registers are
 * exercised together. The bytes take effect through the `Ports` object that the codec was built
 * on, and virtual time moves between line changes because the codec also measures the waveform.
 * The tests then read the codec's registers, its list of received bytes, the log and the audio
 * frames passed through it. A codec starts with both converters off, so the audio tests have to
 * send a power byte first.
 */
#include "devices/uda1341ts.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec_start_up.h"
#include "model_fixture.h"
#include "soc/interrupt_controller.h"
#include "soc/ports.h"

namespace s3cev40 {
namespace {

// Three port bits form the L3 bus here: bit 9 of port A is data, bit 4 of port B is mode and bit 5
// of port B is the clock.
constexpr uint32_t kPcona = kPortsBase + 0x00, kPdata = kPortsBase + 0x04,
                   kPconb = kPortsBase + 0x08, kPdatb = kPortsBase + 0x0c;
constexpr L3Mode A = L3Mode::kAddress, D = L3Mode::kData;

// A microphone counting up from 1, and a speaker keeping what it plays.
class CountingMicrophone : public AudioSource {
 public:
  // The count moves before the frame is made, so the first frame is {1, -1}, and a frame that was
  // fetched but not delivered shows as a gap. The opposite signs tell left from right.
  StereoFrame next(double) override {
    ++n;
    return {n, static_cast<int16_t>(-n)};
  }
  int16_t n = 0;
};

class KeepingSpeaker : public AudioSink {
 public:
  // Silence is stored as a {0, 0} frame, so an empty `frames` means that the codec passed nothing
  // on.
  void put(const StereoFrame& f, double) override { frames.push_back(f); }
  std::vector<StereoFrame> frames;
};

class Uda1341tsTest : public ModelTest {
 protected:
  Uda1341tsTest() {
    clock.set_mclk_hz(64'000'000);
    bus.attach(kPortsBase, kPortsSize, ports);
    // The lines as the firmware's start-up leaves them: outputs, high.
    write32(kPdata, 0x3ff);
    // The data register is written first, so the pins already have their high level when they
    // become outputs. 0xfe leaves bit 9 clear, and 0x14f below leaves bits 4 and 5 clear: the
    // lines `send` drives.
    write32(kPcona, 0xfe);
    write32(kPdatb, 0x7ff);
    write32(kPconb, 0x14f);
  }

  void wait_ns(uint64_t ns) { clock.advance(clock.cycles_for_ns(ns)); }

  // One byte as the firmware's L3 driver sends it, each line change `phase_ns` after the last.
  void send(uint8_t byte, L3Mode mode, uint64_t phase_ns = 1000) {
    // Mode is high for data and low for address bytes. Bit 5, the clock, rests high.
    const uint32_t mode_bit = mode == D ? 0x10 : 0;
    write32(kPdatb, mode_bit | 0x20);
    wait_ns(phase_ns);
    for (int i = 0; i < 8; ++i) {
      write32(kPdatb, mode_bit);
      // Least significant bit first: 0x14 goes out as 0, 0, 1, 0, 1, 0, 0, 0. The data changes
      // with the falling clock and is taken at the rising one, so its set-up time is one phase.
      write32(kPdata, (byte >> i & 1u) << 9);
      wait_ns(phase_ns);
      write32(kPdatb, mode_bit | 0x20);
      wait_ns(phase_ns);
    }
    write32(kPdatb, 0x30);
    wait_ns(phase_ns);
  }
  void send_all(const std::vector<L3Byte>& bytes) {
    for (const L3Byte& b : bytes) send(b.value, b.mode);
  }
  // The firmware's codec start-up: reset, 256fs and IIS; mixer mode; 0 dB; both converters on.
  void init_codec() { send_all(testing::codec_start_up()); }

  // Declaration order matters: the ports are built on the interrupt controller and the codec on
  // the ports.
  InterruptController ic{ctx};
  Ports ports{ctx, ic};
  Uda1341ts codec{ctx, ports};
};

TEST_F(Uda1341tsTest, StartUpSequenceLeavesTheCodecConfiguredAndPowered) {
  EXPECT_FALSE(codec.adc_powered());
  EXPECT_FALSE(codec.dac_powered());
  init_codec();
  EXPECT_FALSE(codec.in_reset());
  EXPECT_EQ(codec.system_clock_fs(), 256);
  EXPECT_EQ(codec.input_format(), 0);
  EXPECT_FALSE(codec.dc_filter());
  EXPECT_EQ(codec.extended(2), 0x01);  // mixer mode 01, sensitivity 000
  EXPECT_EQ(codec.volume_code(), 0);
  EXPECT_DOUBLE_EQ(codec.volume_gain(), 1.0);
  EXPECT_TRUE(codec.adc_powered());
  EXPECT_TRUE(codec.dac_powered());
  // Bit 0 is the DAC's power and bit 1 the ADC's, as the single-converter bytes 0x81 and 0x82 in
  // later tests show.
  EXPECT_EQ(codec.status1(), 0x03);
  EXPECT_EQ(codec.l3_bytes().size(), 12u);
  EXPECT_EQ(codec.l3_bytes()[1], (L3Byte{D, 0x60}));
  // The streamed message is evaluated only on failure, so `front()` is not called on an empty
  // list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// The top two bits of a data byte pick the register: 00 volume, 01 bass and treble, 10 mode. 0x5b
// is 01 011011, so bass and treble get 0x1b.
TEST_F(Uda1341tsTest, Data0ClassesReachTheirRegisters) {
  const struct {
    uint8_t byte;
    uint8_t volume, bass_treble, mode_register;
    bool muted;
  } cases[] = {
      {0x1f, 0x1f, 0, 0, false}, {0x3f, 0x3f, 0, 0, false}, {0x84, 0, 0, 0x04, true},
      {0x80, 0, 0, 0x00, false}, {0x5b, 0, 0x1b, 0, false}, {0x98, 0, 0, 0x18, false},
  };
  for (const auto& c : cases) {
    codec.reset();
    send_all({{A, 0x14}, {D, c.byte}});
    EXPECT_EQ(codec.volume_code(), c.volume) << std::hex << int(c.byte);
    EXPECT_EQ(codec.bass_treble(), c.bass_treble) << std::hex << int(c.byte);
    EXPECT_EQ(codec.mode_register(), c.mode_register) << std::hex << int(c.byte);
    EXPECT_EQ(codec.muted(), c.muted) << std::hex << int(c.byte);
  }
}

// Here 110 in the top three bits selects an extended register and 111 writes five bits to it: 0xc4
// selects 4, 0xf3 writes 0x13, then 0xe5 writes 0x05.
TEST_F(Uda1341tsTest, ExtendedDataGoesToTheRegisterLastAddressed) {
  // Consecutive data bytes need no mode pulse between them.
  send_all({{A, 0x14}, {D, 0xc4}, {D, 0xf3}, {D, 0xe5}, {D, 0xc0}, {D, 0xff}});
  EXPECT_EQ(codec.extended(4), 0x05);  // the second data byte overwrote the first
  EXPECT_EQ(codec.extended(0), 0x1f);
  EXPECT_EQ(codec.extended_address(), 0);
}

TEST_F(Uda1341tsTest, BytesForAnotherDeviceAreRecordedButChangeNothing) {
  // The device number is the address byte without its low two bits: 0x1a >> 2 is 6, while the
  // codec's own 0x14 and 0x16 give 5.
  send_all({{A, 0x1a}, {D, 0x81}, {A, 0x08}, {D, 0x1f}});  // devices 6 and 2
  EXPECT_FALSE(codec.dac_powered());
  EXPECT_EQ(codec.volume_code(), 0);
  EXPECT_EQ(codec.l3_bytes(), (std::vector<L3Byte>{{A, 0x1a}, {D, 0x81}, {A, 0x08}, {D, 0x1f}}));
}

TEST_F(Uda1341tsTest, ResetBitClearsTheData0RegistersAndHoldsTheConverters) {
  init_codec();
  send_all({{A, 0x14}, {D, 0x10}, {D, 0x84}});
  // Bit 6 of this status byte is the reset bit. Sending 0x20 later releases it with the other
  // settings unchanged.
  send_all({{A, 0x16}, {D, 0x60}});
  EXPECT_TRUE(codec.in_reset());
  EXPECT_EQ(codec.volume_code(), 0);
  EXPECT_FALSE(codec.muted());
  EXPECT_EQ(codec.extended(2), 0);
  EXPECT_TRUE(codec.dac_powered());  // status 1 is kept
  CountingMicrophone* mic = new CountingMicrophone;
  codec.set_microphone(std::unique_ptr<AudioSource>(mic));
  KeepingSpeaker speaker;
  codec.set_speaker(&speaker);
  EXPECT_EQ(codec.adc_frame(15625), StereoFrame{});
  codec.dac_frame({100, 200}, 15625);
  EXPECT_TRUE(speaker.frames.empty());
  send_all({{A, 0x16}, {D, 0x20}});
  // The frame fetched during reset used up {1, -1}. No power byte was sent again, because status 1
  // outlived the reset.
  EXPECT_EQ(codec.adc_frame(15625), (StereoFrame{2, -2}));
  codec.dac_frame({100, 200}, 15625);
  EXPECT_EQ(speaker.frames, (std::vector<StereoFrame>{{100, 200}}));
}

TEST_F(Uda1341tsTest, ModeChangeInsideAByteDropsItsBits) {
  write32(kPdatb, 0x20);  // mode low: an address byte begins
  wait_ns(1000);
  for (int i = 0; i < 3; ++i) {
    write32(kPdatb, 0x00);
    wait_ns(1000);
    write32(kPdatb, 0x20);
    wait_ns(1000);
  }
  write32(kPdatb, 0x30);
  wait_ns(1000);
  EXPECT_TRUE(log.contains("after 3 bits of a byte"));
  // Had the three bits been kept, these bytes would be decoded shifted by three.
  send_all({{A, 0x16}, {D, 0x81}});  // the next bytes frame correctly
  EXPECT_EQ(codec.l3_bytes(), (std::vector<L3Byte>{{A, 0x16}, {D, 0x81}}));
  EXPECT_TRUE(codec.dac_powered());
}

TEST_F(Uda1341tsTest, TooFastWaveformIsLoggedOncePerKind) {
  send(0x16, A, 125);  // 8 cycles at 64 MHz
  send(0x81, D, 125);
  EXPECT_TRUE(log.contains("clock high time of 125.0 ns is below the 250 ns minimum"));
  EXPECT_TRUE(log.contains("clock low time"));
  EXPECT_TRUE(log.contains("data set-up"));
  EXPECT_TRUE(log.contains("mode set-up"));
  EXPECT_TRUE(log.contains("mode hold"));
  const size_t lines = log.lines().size();
  send(0x16, A, 125);
  EXPECT_EQ(log.lines().size(), lines);
  EXPECT_EQ(codec.l3_bytes().back(), (L3Byte{A, 0x16}));  // the codec still takes the bytes
  // A data change right at a rising edge breaks the hold time.
  write32(kPdatb, 0x10);
  wait_ns(1000);
  write32(kPdatb, 0x30);
  // No time passes after the rising edge, hence 0.0 ns. The line was low from the last bit of
  // 0x16, so this write really changes it.
  write32(kPdata, 1u << 9);
  EXPECT_TRUE(log.contains("data hold of 0.0 ns"));
}

TEST_F(Uda1341tsTest, AdcDeliversTheMicrophoneOnlyWhilePowered) {
  CountingMicrophone* mic = new CountingMicrophone;
  codec.set_microphone(std::unique_ptr<AudioSource>(mic));
  EXPECT_EQ(codec.adc_frame(15625), StereoFrame{});
  send_all({{A, 0x16}, {D, 0x82}});
  EXPECT_EQ(codec.adc_frame(15625), (StereoFrame{2, -2}));  // the microphone kept sounding
  EXPECT_EQ(codec.adc_frame(15625), (StereoFrame{3, -3}));
  codec.set_microphone(nullptr);
  EXPECT_EQ(codec.adc_frame(15625), StereoFrame{});
}

TEST_F(Uda1341tsTest, DacPlaysWhilePoweredMutedAsSilenceAndAttenuatedByTheVolume) {
  KeepingSpeaker speaker;
  codec.set_speaker(&speaker);
  // In the cases below the volume code is the attenuation in dB: code 6 scales by 10^(-6/20),
  // about 0.5012, and 20000 becomes 10023.7, rounded to 10024.
  const StereoFrame loud{20000, -20000};
  codec.dac_frame(loud, 15625);  // unpowered: nothing reaches the speaker
  EXPECT_TRUE(speaker.frames.empty());
  send_all({{A, 0x16}, {D, 0x81}});
  const struct {
    uint8_t volume;
    bool mute;
    StereoFrame out;
  } cases[] = {
      {0x00, false, loud},             // 0 dB
      {0x06, false, {10024, -10024}},  // -6 dB
      {0x14, false, {2000, -2000}},    // -20 dB
      {0x3e, false, {16, -16}},        // -62 dB
      {0x3f, false, {0, 0}},           // quietest: nothing
      {0x00, true, {0, 0}},
  };
  for (const auto& c : cases) {
    speaker.frames.clear();
    // The mode byte is sent in both cases, so a mute cannot carry over into the next one. Muted,
    // the speaker still gets a frame, of zeros.
    send_all({{A, 0x14}, {D, c.volume}, {D, static_cast<uint8_t>(c.mute ? 0x84 : 0x80)}});
    codec.dac_frame(loud, 15625);
    EXPECT_EQ(speaker.frames, std::vector<StereoFrame>{c.out}) << int(c.volume) << c.mute;
  }
}

}  // namespace
}  // namespace s3cev40
