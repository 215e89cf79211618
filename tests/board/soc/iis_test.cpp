/*
 * Drives the IIS model through its bus registers and checks frame timing, FIFO contents and
 * counters against a codec double. Writing IISCON starts the frame clock; as simulated cycles run,
 * the end of a frame moves two half-words from the transmit FIFO to dac_frame and puts the result
 * of adc_frame in the receive FIFO, as the IISMOD direction bits allow. The fixture owns both
 * sides, so tests can compare what the codec saw with the counts the model reports.
 */
#include "soc/iis.h"

#include <gtest/gtest.h>

#include <vector>

#include "model_fixture.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008,
                   kIisfcon = 0x01d1800c, kIisfif = 0x01d18010;

// The codec's side: the ADC counts frames (n, -n), the DAC keeps what it gets.
struct FakeCodec : IisPeer {
  // The counter goes up before it is used, so the first frame is (1, -1) and a sample read later
  // tells which frame it came from.
  StereoFrame adc_frame(double) override {
    ++adc_calls;
    const auto n = static_cast<int16_t>(adc_calls);
    return {n, static_cast<int16_t>(-n)};
  }
  void dac_frame(const StereoFrame& frame, double rate) override {
    played.push_back(frame);
    rates.push_back(rate);
  }
  int adc_calls = 0;
  std::vector<StereoFrame> played;
  std::vector<double> rates;
};

class IisTest : public ModelTest {
 protected:
  IisTest() {
    bus.attach(kIisBase, kIisSize, iis);
    iis.connect_peer(&codec);
  }
  // The polling configuration: both FIFOs, both directions, prescalers 7, running.
  void start_polling() {
    write32(kIispsr, 0x77);
    write32(kIismod, 0xc9);
    write32(kIisfcon, 0x300);
    write32(kIiscon, 0x03);
  }
  // Both counts are in half-words, so a stereo frame adds two.
  uint32_t tx_count() { return (read32(kIisfcon) >> 4) & 0xf; }
  uint32_t rx_count() { return read32(kIisfcon) & 0xf; }

  Iis iis{ctx};
  FakeCodec codec;
};

constexpr uint64_t kFrame = 16 * 256;  // prescaler setting 7

TEST(IisPrescaler, DivisionFactorTable) {
  const struct {
    uint32_t setting, division;
  } cases[] = {{0, 2}, {1, 4}, {7, 16}, {8, 1}, {9, 3}, {15, 15}};
  for (const auto& c : cases) EXPECT_EQ(iis_prescaler_division(c.setting), c.division) << c.setting;
}

TEST_F(IisTest, FramesFollowPrescalerAAndTheMasterClockRatio) {
  // The 0xf7 row changes just the high nibble of 0x77 and the period drops from 16 to 15 units,
  // which shows that this nibble is prescaler A.
  const struct {
    uint32_t psr, mod;
    uint64_t cycles;
  } cases[] = {{0x77, 0x89, 16 * 256},
               {0x00, 0x89, 2 * 256},
               {0x88, 0x89, 256},
               {0xf7, 0x89, 15 * 256},
               {0x77, 0x8d, 16 * 384}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "IISPSR " << c.psr << " IISMOD " << c.mod);
    codec.played.clear();
    write32(kIispsr, c.psr);
    write32(kIismod, c.mod);
    write32(kIisfcon, 0x200);
    const uint64_t start = clock.now();
    write32(kIiscon, 0x03);
    // Looking one cycle early and then on the cycle pins the period: with 0x77 and 0x89 nothing
    // has played at 4095 and one frame has at 4096. The transmit FIFO is empty here, yet dac_frame
    // is still called.
    run_until(start + c.cycles - 1);
    EXPECT_EQ(codec.played.size(), 0u);
    run_until(start + c.cycles);
    EXPECT_EQ(codec.played.size(), 1u);
    run_until(start + 10 * c.cycles);
    EXPECT_EQ(codec.played.size(), 10u);
    write32(kIiscon, 0);
  }
}

TEST_F(IisTest, At64MHzSetting7Gives15625FramesPerSecond) {
  clock.set_mclk_hz(64'000'000);
  start_polling();
  // One simulated second: 64,000,000 / 4096 is 15625 with no remainder.
  run_for(64'000'000);
  EXPECT_EQ(codec.played.size(), 15625u);
  EXPECT_EQ(codec.adc_calls, 15625);
  EXPECT_DOUBLE_EQ(codec.rates.back(), 15625.0);
}

TEST_F(IisTest, TransmitFifoPlaysInOrderThenSilenceWithUnderruns) {
  start_polling();
  const int16_t samples[] = {1, -1, 32767, -32768, 300, -300, 7};
  for (int16_t s : samples) write32(kIisfif, static_cast<uint32_t>(static_cast<int32_t>(s)));
  EXPECT_EQ(tx_count(), 7u);
  run_for(kFrame);
  EXPECT_EQ(tx_count(), 5u);
  // The count goes 7, 5, 3, 1. The last two of these five frames find less than a pair, so they
  // play zeros and count as underruns, not as frames sent.
  run_for(4 * kFrame);
  const std::vector<StereoFrame> expected = {{1, -1}, {32767, -32768}, {300, -300}, {0, 0}, {0, 0}};
  EXPECT_EQ(codec.played, expected);
  EXPECT_EQ(iis.frames_sent(), 3u);
  EXPECT_EQ(iis.underruns(), 2u);
  EXPECT_EQ(tx_count(), 1u) << "a lone half-word waits for its pair";
  write32(kIisfif, 8);
  run_for(kFrame);
  EXPECT_EQ(codec.played.back(), (StereoFrame{7, 8}));
}

TEST_F(IisTest, FullTransmitFifoDropsTheWriteAndLogsIt) {
  start_polling();
  // The ninth write, value 8, finds eight half-words queued and is lost; the older samples stay as
  // they were.
  for (uint32_t i = 0; i < 9; ++i) write32(kIisfif, i);
  EXPECT_EQ(tx_count(), 8u);
  EXPECT_TRUE(log.contains("transmit FIFO full"));
  run_for(4 * kFrame);
  EXPECT_EQ(codec.played.back(), (StereoFrame{6, 7}));
}

TEST_F(IisTest, ReceiveFifoKeepsFourFramesAndCountsOverruns) {
  start_polling();
  run_for(4 * kFrame);
  EXPECT_EQ(rx_count(), 8u);
  run_for(kFrame);  // frame 5 finds no room
  EXPECT_EQ(iis.overruns(), 1u);
  EXPECT_EQ(iis.frames_taken(), 0u) << "nothing read the FIFO yet";
  std::vector<int16_t> got;
  for (int i = 0; i < 8; ++i) got.push_back(static_cast<int16_t>(read32(kIisfif)));
  EXPECT_EQ(iis.frames_taken(), 4u);
  EXPECT_EQ(got, (std::vector<int16_t>{1, -1, 2, -2, 3, -3, 4, -4}));
  run_for(kFrame);
  // The dropped frame still called adc_frame and used up number 5, so the next sample is 6. It is
  // left out of frames_received, which is 4 + 1.
  EXPECT_EQ(static_cast<int16_t>(read32(kIisfif)), 6) << "frame 5 was dropped";
  EXPECT_EQ(iis.frames_received(), 5u);
}

TEST_F(IisTest, TransferModeSelectsTheDirections) {
  const struct {
    uint32_t mod;
    int adc, dac;
  } cases[] = {{0x09, 0, 0}, {0x49, 3, 0}, {0x89, 0, 3}, {0xc9, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "IISMOD " << c.mod);
    codec.adc_calls = 0;
    codec.played.clear();
    write32(kIispsr, 0x77);
    write32(kIismod, c.mod);
    write32(kIisfcon, 0x300);
    write32(kIiscon, 0x03);
    run_for(3 * kFrame);
    EXPECT_EQ(codec.adc_calls, c.adc);
    EXPECT_EQ(static_cast<int>(codec.played.size()), c.dac);
    write32(kIiscon, 0);
  }
}

TEST_F(IisTest, ClearingEnableOrPrescalerStopsTheFrames) {
  for (uint32_t stopped : {0x02u, 0x01u}) {
    start_polling();
    run_for(2 * kFrame);
    const size_t frames = codec.played.size();
    // 0x02 leaves the prescaler bit and clears enable; 0x01 does the reverse. Frames from the
    // first pass stay in played, so the size is compared with the one taken just before the stop.
    write32(kIiscon, stopped);
    run_for(10 * kFrame);
    EXPECT_EQ(codec.played.size(), frames) << "IISCON " << stopped;
  }
}

TEST_F(IisTest, DisablingAFifoEmptiesIt) {
  start_polling();
  for (uint32_t i = 0; i < 6; ++i) write32(kIisfif, i);
  run_for(kFrame);
  // One frame took two of the six half-words and brought two in, so the register reads 0x342.
  EXPECT_EQ(read32(kIisfcon), 0x300u | 4 << 4 | 2);
  write32(kIisfcon, 0x000);
  write32(kIisfcon, 0x300);
  EXPECT_EQ(read32(kIisfcon), 0x300u);
}

// The word-select bit changes in mid-frame with no event there: a polled read must not let
// idle skipping jump past the change.
TEST_F(IisTest, PollingTheChannelIndexSeesTheRightHalfOfTheFrame) {
  skip_idle_polling();
  start_polling();
  const uint64_t start = clock.now();
  uint64_t seen_right = 0;
  for (int i = 0; i < 100 && !seen_right; ++i) {
    // Bit 8 turns on half a frame in, at 4096 / 2 = 2048 cycles. A skip straight to the frame's
    // end at 4096 would give a later time and fail the check below.
    if (read32(kIiscon) & (1u << 8)) seen_right = clock.now();
  }
  EXPECT_EQ(seen_right, start + kFrame / 2);
}

}  // namespace
}  // namespace s3cev40
