/*
 * Runs the DMA channel, the IIS interface and the interrupt controller together on one bus, with a
 * fake codec at the far end. A test fills or inspects ram, programs the channel's registers, then
 * starts the interface, whose FIFO requests drive the channel. As the clock runs, frames pass
 * through the FIFO two half-words at a time and the end of the count shows up in INTPND. The tests
 * write the descriptor before IISCON, since playback makes its first transfers within that write.
 */
#include "soc/bdma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "soc/iis.h"

namespace s3cev40 {
namespace {

constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008,
                   kIisfcon = 0x01d1800c;
constexpr uint32_t kBdcon0 = 0x01f80000, kBdisrc0 = 0x01f80004, kBdides0 = 0x01f80008,
                   kBdicnt0 = 0x01f8000c, kBdccnt0 = 0x01f80018;
constexpr uint32_t kIntpnd = 0x01e00004, kIIspc = 0x01e00024;
constexpr uint32_t kBdma0Bit = 1u << kSrcBdma0;

constexpr uint32_t kRam = 0x0c000000;
// Cycles per stereo frame with the settings start_iis is given: prescaler setting 7 divides by 16,
// and a frame lasts 256 of the divided clocks, so 4096 in all.
constexpr uint64_t kFrame = 16 * 256;

struct FakeCodec : IisPeer {
  // The counter goes up before the frame is built, so the first recorded frame is (101, -101) and
  // the second (102, -102).
  StereoFrame adc_frame(double) override {
    ++adc_calls;
    return {static_cast<int16_t>(100 + adc_calls), static_cast<int16_t>(-100 - adc_calls)};
  }
  void dac_frame(const StereoFrame& frame, double) override { played.push_back(frame); }
  int adc_calls = 0;
  std::vector<StereoFrame> played;
};

class BdmaTest : public ModelTest {
 protected:
  BdmaTest() {
    bus.attach(kInterruptControllerBase, 0x40, ic);
    bus.attach(kIisBase, kIisSize, iis);
    bus.attach(kBdmaBase, kBdmaChannelSize, dma);
    dma.add_memory(kRam, static_cast<uint32_t>(ram.size()), ram.data(), true);
    dma.connect_request(kBdmaRequestIis, kIisFifoAddress, iis);
    iis.connect_dma(&dma);
    iis.connect_peer(&codec);
  }

  // Copies raw frames to the start of ram with no bounds check, so at most 1024 four-byte frames
  // fit in its 0x1000 bytes.
  void put_frames(const std::vector<StereoFrame>& frames) {
    std::memcpy(ram.data(), frames.data(), frames.size() * sizeof(StereoFrame));
  }
  StereoFrame frame_at(uint32_t index) {
    StereoFrame f;
    std::memcpy(&f, ram.data() + 4 * index, 4);
    return f;
  }
  // The play descriptor as the driver writes it, the enable bit by a second write.
  void program_play(uint32_t count, bool loop) {
    // The address sits in the low 28 bits and control fields above it. Here bits 29:28 are 1,
    // which steps through memory, while the 3 in 0x71d18010 holds the FIFO address fixed.
    write32(kBdisrc0, kRam | 0x50000000);
    write32(kBdides0, 0x71d18010);
    write32(kBdcon0, 0);
    write32(kBdicnt0, 0x44c00000 | (loop ? kBdmaAutoReload : 0) | count);
    write32(kBdicnt0, read32(kBdicnt0) | kBdmaEnable);
  }
  // IISCON goes last because it sets the interface running; mode, prescaler and FIFO settings have
  // to be in place by then.
  void start_iis(uint32_t mod, uint32_t fcon, uint32_t con) {
    write32(kIispsr, 0x77);
    write32(kIismod, mod);
    write32(kIisfcon, fcon);
    write32(kIiscon, con);
  }
  // Looks at INTPND, which latches a request even while the source is masked, so no test here has
  // to unmask anything.
  bool interrupt_pending() { return (read32(kIntpnd) & kBdma0Bit) != 0; }

  InterruptController ic{ctx};
  Iis iis{ctx};
  // Takes ic by reference, so ic has to stay declared above it: members are constructed in
  // declaration order.
  Bdma dma{ctx, ic, 0};
  FakeCodec codec;
  // The channel is handed a raw pointer to this storage, so the vector must not be resized after
  // the constructor has run.
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x1000);
};

const std::vector<StereoFrame> kSix = {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}, {6, -6}};

TEST_F(BdmaTest, PlaysABufferIntoTheFifoAndInterruptsWhenTheCountRunsOut) {
  put_frames(kSix);
  program_play(6 * 4, false);
  start_iis(0x89, 0xa00, 0x23);
  // 24 bytes are 12 half-words. Eight go into the FIFO at once, which takes 16 bytes off the count
  // and leaves 8.
  EXPECT_EQ(iis.tx_count(), 8) << "the channel fills the FIFO at once";
  EXPECT_EQ(read32(kBdccnt0), 6u * 4 - 16);
  // Each frame played frees two places, so units 9 and 10 move after the first frame and 11 and 12
  // after the second. The count therefore ends exactly at 2 * kFrame.
  run_for(2 * kFrame - 1);
  EXPECT_FALSE(interrupt_pending());
  run_for(1);  // the second frame leaves room for the last two half-words
  EXPECT_TRUE(interrupt_pending());
  EXPECT_EQ(read32(kBdicnt0) & kBdmaEnable, 0u) << "the channel stopped";
  EXPECT_EQ(read32(kBdcon0) & 0x30, 0x20u) << "status: the count ran out";
  run_for(6 * kFrame);
  const std::vector<StereoFrame> played(codec.played.begin(), codec.played.begin() + 6);
  EXPECT_EQ(played, kSix);
  EXPECT_EQ(codec.played[6], StereoFrame{});
  EXPECT_EQ(dma.units_moved(), 12u);
}

TEST_F(BdmaTest, AutoReloadRepeatsTheBufferAndInterruptsEachPass) {
  put_frames({{1, -1}, {2, -2}, {3, -3}});
  program_play(3 * 4, true);
  start_iis(0x89, 0xa00, 0x23);
  int interrupts = 0;
  // The initial fill moves 8 units and so passes the six-unit mark before the loop starts. Later
  // totals are 10, 12, 14, 16, 18, 20, 22, 24 and 26, so an interrupt is seen after frames 1, 2, 5
  // and 8.
  for (int frame = 0; frame < 9; ++frame) {
    run_for(kFrame);
    if (interrupt_pending()) {
      ++interrupts;
      // Without this clear the pending bit would stay set and be counted again after each later
      // frame.
      write32(kIIspc, kBdma0Bit);
    }
  }
  const std::vector<StereoFrame> expected = {{1, -1}, {2, -2}, {3, -3}, {1, -1}, {2, -2},
                                             {3, -3}, {1, -1}, {2, -2}, {3, -3}};
  EXPECT_EQ(codec.played, expected);
  // The channel runs a full FIFO (four frames) ahead of the DAC: 8 + 9 x 2 units moved,
  // so the six-unit count has run out four times.
  EXPECT_EQ(dma.units_moved(), 26u);
  EXPECT_EQ(interrupts, 4);
  EXPECT_TRUE(dma.running());
  EXPECT_EQ(iis.underruns(), 0u);
}

TEST_F(BdmaTest, RecordsFramesFromTheReceiveFifoIntoMemory) {
  write32(kBdisrc0, 0x71d18010);
  write32(kBdides0, kRam | 0x90000000);
  write32(kBdcon0, 0);
  write32(kBdicnt0, 0x44c00000 | 5 * 4);
  write32(kBdicnt0, read32(kBdicnt0) | kBdmaEnable);
  start_iis(0x49, 0x500, 0x13);
  // 20 bytes are ten half-words, two per received frame, so the count ends together with the fifth
  // frame.
  run_for(5 * kFrame - 1);
  EXPECT_FALSE(interrupt_pending());
  run_for(1);
  EXPECT_TRUE(interrupt_pending());
  for (uint32_t i = 0; i < 5; ++i) {
    const auto n = static_cast<int16_t>(101 + i);
    EXPECT_EQ(frame_at(i), (StereoFrame{n, static_cast<int16_t>(-n)})) << "frame " << i;
  }
  EXPECT_EQ(frame_at(5), StereoFrame{});
  run_for(kFrame);
  EXPECT_EQ(iis.rx_count(), 2) << "with the channel stopped the FIFO fills";
}

TEST_F(BdmaTest, CountIsInBytesAndAPartialUnitIsNotMoved) {
  const struct {
    uint32_t count;
    // Half-words moved: count 5 gives 2 and leaves the odd byte, and count 0 moves nothing yet
    // still ends with an interrupt.
    uint64_t units;
  } cases[] = {{0, 0}, {2, 1}, {5, 2}, {8, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    write32(kIiscon, 0);
    write32(kIisfcon, 0);  // empties the FIFO
    write32(kIIspc, kBdma0Bit);
    // units_moved() keeps adding up over the cases, so each one is measured as a difference.
    const uint64_t before = dma.units_moved();
    program_play(c.count, false);
    start_iis(0x89, 0xa00, 0x23);
    EXPECT_EQ(dma.units_moved() - before, c.units);
    EXPECT_TRUE(interrupt_pending());
    EXPECT_FALSE(dma.running());
  }
}

TEST_F(BdmaTest, CancelCommandStopsTheChannel) {
  put_frames(kSix);
  program_play(6 * 4, false);
  start_iis(0x89, 0xa00, 0x23);
  // The eight half-words already in the FIFO stay counted as moved, but the frames that drain them
  // bring no further transfer and no end-of-count interrupt.
  write32(kBdcon0, 3);
  EXPECT_FALSE(dma.running());
  run_for(8 * kFrame);
  EXPECT_EQ(dma.units_moved(), 8u);
  EXPECT_FALSE(interrupt_pending());
}

TEST_F(BdmaTest, DescriptorsOutsideTheModelAreLoggedAndNotStarted) {
  const struct {
    const char* what;
    uint32_t src, des, cnt;
    const char* logged;
  } cases[] = {
      {"peripheral side elsewhere", kRam | 0x50000000, 0x71d18000, 0x44c00010, "must be"},
      {"peripheral side stepping", kRam | 0x50000000, 0x51d18010, 0x44c00010, "must be"},
      {"request source 2", kRam | 0x50000000, 0x71d18010, 0x84c00010, "request source 2"},
      {"peripheral to peripheral", 0x71d18010, 0xf1d18010, 0x44c00010, "only memory"},
      {"source outside memory", 0x50100000, 0x71d18010, 0x44c00010, "outside writable memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the log for each case makes sure that a matching line comes from this descriptor
    // and not from the one before.
    log.clear();
    write32(kIiscon, 0);
    const uint64_t before = dma.units_moved();
    write32(kBdisrc0, c.src);
    write32(kBdides0, c.des);
    write32(kBdicnt0, c.cnt);
    write32(kBdicnt0, c.cnt | kBdmaEnable);
    start_iis(0x89, 0xa00, 0x23);
    EXPECT_EQ(dma.units_moved(), before);
    EXPECT_FALSE(dma.running());
    EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines().back());
  }
}

TEST_F(BdmaTest, PausedInterfaceMakesNoRequests) {
  put_frames(kSix);
  program_play(6 * 4, false);
  start_iis(0x89, 0xa00, 0x22);  // DMA requests on, interface not enabled
  EXPECT_EQ(dma.units_moved(), 0u);
  // Setting the enable bit is enough to fill the FIFO; no clock cycles have to pass.
  write32(kIiscon, 0x23);
  EXPECT_EQ(dma.units_moved(), 8u);
}

}  // namespace
}  // namespace s3cev40
