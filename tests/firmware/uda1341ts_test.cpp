// Codec control: the start-up sequence as the codec model takes it, the bytes of each
// operation, and the module's records.
#include <string>
#include <vector>

#include "../board/devices/codec_start_up.h"
#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

constexpr L3Mode A = L3Mode::kAddress, D = L3Mode::kData;
// The converter numbers are bits, so 3 names both. Volume here rises with loudness, while the
// codec's own code is an attenuation that falls.
constexpr uint32_t kDac = 1, kAdc = 2, kVolMax = 0x3f, kVolMed = 0x20, kVolMin = 0;

class Uda1341tsFirmwareTest : public FirmwareTest {
 protected:
  // The codec is left uninitialised here, so that a test can also look at the state before
  // uda1341ts_init.
  void SetUp() override {
    FirmwareTest::SetUp();
    call("sys_init");
  }
  Uda1341ts& codec() { return board().codec(); }
};

TEST_F(Uda1341tsFirmwareTest, InitConfiguresAndPowersTheCodec) {
  call("uda1341ts_init");
  // The whole byte sequence is compared, order included; the checks after it read the state the
  // codec model derived from those bytes.
  EXPECT_EQ(codec().l3_bytes(), codec_start_up());
  EXPECT_FALSE(codec().in_reset());
  EXPECT_EQ(codec().system_clock_fs(), 256);
  EXPECT_EQ(codec().input_format(), 0);  // IIS
  EXPECT_FALSE(codec().dc_filter());
  EXPECT_EQ(codec().extended(2), 0x01);  // sensitivity 000, mixer mode 01
  EXPECT_EQ(codec().volume_code(), 0);   // 0 dB
  EXPECT_FALSE(codec().muted());
  EXPECT_TRUE(codec().dac_powered());
  EXPECT_TRUE(codec().adc_powered());
  EXPECT_EQ(codec().status1(), 0x03);  // gains, polarities, double speed all 0
  EXPECT_EQ(call("uda1341ts_getvol"), kVolMax);
}

// The cases share one init and run in order, so the power bytes build on each other: DAC off
// leaves 0x82, DAC on restores 0x83, ADC off then gives 0x81. The volume byte is 0x3f minus the
// argument, so 0x20 is sent as 0x3f - 0x20 = 0x1f.
TEST_F(Uda1341tsFirmwareTest, EachOperationSendsItsAddressAndDataByte) {
  const struct {
    const char* function;
    uint32_t arg;
    uint8_t address, data;
  } cases[] = {
      {"uda1341ts_off", kDac, 0x16, 0x82},        // the ADC stays powered
      {"uda1341ts_on", kDac, 0x16, 0x83},         //
      {"uda1341ts_off", kAdc, 0x16, 0x81},        //
      {"uda1341ts_mute", 1, 0x14, 0x84},          // MUTE_ON
      {"uda1341ts_mute", 0, 0x14, 0x80},          // MUTE_OFF
      {"uda1341ts_setvol", kVolMed, 0x14, 0x1f},  //
      {"uda1341ts_setvol", kVolMin, 0x14, 0x3f},  // quietest
      {"uda1341ts_setvol", kVolMax, 0x14, 0x00},  // 0 dB
      {"uda1341ts_setvol", 0x40, 0x14, 0x00},     // above VOL_MAX: taken as VOL_MAX
  };
  call("uda1341ts_init");
  for (const auto& c : cases) {
    // This drops the bytes of init and of earlier cases, leaving just one address and data pair to
    // compare.
    codec().clear_l3_bytes();
    call(c.function, {c.arg});
    EXPECT_EQ(codec().l3_bytes(), (std::vector<L3Byte>{{A, c.address}, {D, c.data}}))
        << c.function << "(" << c.arg << ")";
  }
}

TEST_F(Uda1341tsFirmwareTest, CodecFollowsPowerMuteAndVolume) {
  call("uda1341ts_init");
  call("uda1341ts_off", {kDac});
  EXPECT_FALSE(codec().dac_powered());
  EXPECT_TRUE(codec().adc_powered());
  call("uda1341ts_mute", {1});
  EXPECT_TRUE(codec().muted());
  call("uda1341ts_mute", {0});
  EXPECT_FALSE(codec().muted());
  call("uda1341ts_setvol", {kVolMed});
  EXPECT_EQ(codec().volume_code(), 0x1f);
  // getvol answers in the caller's scale, 0x20, though the codec holds 0x1f.
  EXPECT_EQ(call("uda1341ts_getvol"), kVolMed);
  call("uda1341ts_setvol", {0x40});
  EXPECT_EQ(call("uda1341ts_getvol"), kVolMax);
  EXPECT_EQ(codec().extended(2), 0x01);  // an out-of-range volume reached no other register
}

// Status is 1 when at least one of the named converters is on, not a mask and not a test that both
// are. With the DAC off and the ADC on, asking for 3 still gives 1.
TEST_F(Uda1341tsFirmwareTest, StatusReportsTheNamedConverter) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, uint32_t>> calls;
    uint32_t dac, adc, both, none;  // uda1341ts_status(1), (2), (3), (0)
  } cases[] = {
      {"after loading", {}, 0, 0, 0, 0},
      {"after init", {{"uda1341ts_init", 0}}, 1, 1, 1, 0},
      {"DAC off", {{"uda1341ts_init", 0}, {"uda1341ts_off", kDac}}, 0, 1, 1, 0},
      {"both off", {{"uda1341ts_init", 0}, {"uda1341ts_off", 3}}, 0, 0, 0, 0},
      {"ADC alone on", {{"uda1341ts_on", kAdc}}, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    // Booting again for each case puts the module's records back to their loaded state. Without it
    // the power bits of one case would carry into the next, and "ADC alone on", which runs no
    // init, would start from the wrong state.
    board_->boot(firmware_image());
    call("sys_init");
    for (const auto& [function, arg] : c.calls) call(function, {arg});
    EXPECT_EQ(call("uda1341ts_status", {kDac}), c.dac) << c.what;
    EXPECT_EQ(call("uda1341ts_status", {kAdc}), c.adc) << c.what;
    EXPECT_EQ(call("uda1341ts_status", {3}), c.both) << c.what;
    EXPECT_EQ(call("uda1341ts_status", {0}), c.none) << c.what;
    // The firmware's record and the codec model's own power state must agree, so a record changed
    // without a byte being sent would show up here.
    EXPECT_EQ(codec().dac_powered(), c.dac == 1) << c.what;
    EXPECT_EQ(codec().adc_powered(), c.adc == 1) << c.what;
  }
}

}  // namespace
}  // namespace s3cev40::testing
