// The audio interface in DMA mode on the real image: BDMA0 plays and records whole buffers,
// repeats them, and its end-of-transfer handler frees the interface.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "firmware_fixture.h"
#include "io/microphone.h"

namespace s3cev40::testing {
namespace {

constexpr uint32_t kIisDma = 1;
constexpr uint32_t kIiscon = 0x01d18000;
constexpr uint32_t kBdmaBegin = 0x01f80000, kBdicnt0 = 0x01f8000c, kBdmaEnd = 0x01f80020;
constexpr uint32_t kIisBegin = 0x01d18000, kIisEnd = 0x01d18014;
constexpr uint32_t kIntmsk = 0x01e0000c;
// The word in RAM that holds the address of BDMA0's interrupt handler: the tests compare it with
// the address of isr_BDMA0_dummy to tell whether a handler is installed.
constexpr uint32_t kSlotBdma0 = 0x0c7fff64;
constexpr uint32_t kBitBdma0 = 1u << 17, kBitGlobal = 1u << 26;
constexpr uint64_t kFrameCycles = 4096;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// Counting starts at 1, so no frame is silence, and the channels differ in more than sign: frame 1
// is {10, -13}, frame 2 {20, -23}. A lost, repeated or swapped sample therefore breaks the
// comparison. Counts must stay below 3277 to fit 16 bits.
std::vector<StereoFrame> numbered_frames(int count) {
  std::vector<StereoFrame> frames;
  for (int i = 1; i <= count; ++i)
    frames.push_back({static_cast<int16_t>(i * 10), static_cast<int16_t>(-i * 10 - 3)});
  return frames;
}

class DmaMode : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    speaker = &capture_speaker();
    call("sys_init");
    call("uda1341ts_init");
    call("iis_init", {kIisDma});
  }
  // Copies the frames as they lie in memory, which needs StereoFrame to be exactly two 16-bit
  // samples, 4 bytes.
  void put_frames(uint32_t address, const std::vector<StereoFrame>& frames) {
    std::vector<uint8_t> bytes(frames.size() * 4);
    std::memcpy(bytes.data(), frames.data(), bytes.size());
    board().write_bytes(address, bytes);
  }
  // The firmware's own account of a transfer, got by running its code; interface_running() reads
  // the device's start bit instead. The tests check both, since one can change without the other.
  uint32_t status() { return call("iis_status"); }
  bool interface_running() { return (board().read32(kIiscon) & 1) != 0; }
  // Writes to the IIS and BDMA0 registers, in order.
  Writes audio_writes() {
    Writes w;
    // One query over both blocks keeps their writes in the order they happened; the filter then
    // drops the other devices whose addresses lie between them.
    for (const auto& [address, value] : writes_between(kIisBegin, kBdmaEnd))
      if (address < kIisEnd || address >= kBdmaBegin) w.emplace_back(address, value);
    return w;
  }

  // Not owned; set anew by SetUp for each test.
  SpeakerCapture* speaker = nullptr;
};

TEST_F(DmaMode, InitStopsTheInterfaceAndOpensTheChannelInterrupt) {
  // The trace is not cleared first, because the writes wanted here are those SetUp's calls made.
  const Writes expected = {{0x01d18008, 0x77}, {0x01d18004, 0x09}, {0x01d1800c, 0x0},
                           {0x01d18000, 0x0},  {0x01f80000, 0x0},  {0x01f80004, 0x0},
                           {0x01f80008, 0x0},  {0x01f8000c, 0x0}};
  EXPECT_EQ(audio_writes(), expected);
  // A set bit masks an interrupt, so both bits must be clear for the channel's interrupt to reach
  // the CPU.
  EXPECT_EQ(board().read32(kIntmsk) & (kBitBdma0 | kBitGlobal), 0u);
  EXPECT_NE(board().read32(kSlotBdma0), symbol("isr_BDMA0_dummy"));
  EXPECT_EQ(status(), 0u);
  call("bdma0_close");
  EXPECT_EQ(board().read32(kIntmsk) & kBitBdma0, kBitBdma0);
  EXPECT_EQ(board().read32(kSlotBdma0), symbol("isr_BDMA0_dummy"));
}

TEST_F(DmaMode, ABufferPlaysByItselfToItsLastFrame) {
  const std::vector<StereoFrame> buffer = numbered_frames(64);
  put_frames(kScratch, buffer);
  board().bus().clear_trace();
  const uint64_t start = board().clock().now();
  call("iis_play", {kScratch, 64 * 4, 0});
  EXPECT_LT(board().clock().now() - start, kFrameCycles) << "returns at once";
  // The count register is written twice, the second time with bit 20 added; its low 20 bits are
  // the length, 64 * 4 = 0x100. The interface's start bit comes last, once the channel is ready.
  const Writes expected = {{0x01f80004, 0x5c600000}, {0x01f80008, 0x71d18010}, {0x01f80000, 0x0},
                           {0x01f8000c, 0x44c00100}, {0x01f8000c, 0x44d00100}, {0x01d18004, 0x89},
                           {0x01d1800c, 0xa00},      {0x01d18000, 0x23}};
  EXPECT_EQ(audio_writes(), expected);
  EXPECT_EQ(status(), 1u);
  wait_for(3 * kMs);  // about 47 of the 64 frames
  EXPECT_EQ(status(), 1u);
  // 5 ms in all is time for about 78 frames, so the 64 have ended and the handler has run.
  wait_for(2 * kMs);
  EXPECT_EQ(status(), 0u);
  EXPECT_FALSE(interface_running());
  EXPECT_EQ(speaker->sound(), buffer);
}

TEST_F(DmaMode, LoopRepeatsTheBufferUntilPaused) {
  const std::vector<StereoFrame> buffer = numbered_frames(16);
  put_frames(kScratch, buffer);
  call("iis_play", {kScratch, 16 * 4, 1});
  // The 16 frames last about 1.02 ms, so the checks span some nine repetitions, and none may show
  // the transfer as ended.
  for (int ms = 0; ms < 10; ++ms) {
    wait_for(1 * kMs);
    ASSERT_EQ(status(), 1u) << "after " << ms + 1 << " ms";
  }
  call("iis_pause");
  EXPECT_EQ(status(), 0u);
  EXPECT_FALSE(interface_running());
  const size_t heard = speaker->frames.size();
  wait_for(2 * kMs);
  EXPECT_EQ(speaker->frames.size(), heard) << "the interface is stopped";
  const std::vector<StereoFrame> sound = speaker->sound();
  // 10 ms is about 156 frames; asking for nine whole buffers, 144, leaves room for the start.
  ASSERT_GE(sound.size(), 16u * 9);
  for (size_t k = 0; k < sound.size(); ++k) ASSERT_EQ(sound[k], buffer[k % 16]) << "frame " << k;
}

TEST_F(DmaMode, PlayWaitsWhileARepeatingTransferRuns) {
  put_frames(kScratch, numbered_frames(16));
  call("iis_play", {kScratch, 16 * 4, 1});
  // The second play waits for the first transfer to end, which a repeating one never does, so the
  // call runs into its 20 ms limit and throws.
  EXPECT_THROW(call("iis_play", {kScratch, 16 * 4, 0}, 20 * kMs), CallError);
}

TEST_F(DmaMode, LengthAboveTwentyBitsKeepsItsLowBits) {
  const std::vector<StereoFrame> buffer = numbered_frames(4);
  put_frames(kScratch, buffer);
  board().bus().clear_trace();
  // 0x100004 cut to 20 bits is 4, a single frame. Uncut, its bit 20 would already show in the
  // first count write, giving 0x44d00004 instead of 0x44c00004.
  call("iis_play", {kScratch, 0x100000 + 4, 0});
  EXPECT_EQ(writes_between(kBdicnt0, kBdicnt0 + 4),
            (Writes{{kBdicnt0, 0x44c00004}, {kBdicnt0, 0x44d00004}}));
  wait_for(1 * kMs);
  EXPECT_EQ(speaker->sound(), std::vector<StereoFrame>(buffer.begin(), buffer.begin() + 1));
  EXPECT_EQ(status(), 0u) << "a transfer that fits the FIFO still ends";
}

TEST_F(DmaMode, PauseAndContinueInMidTransferLoseNothing) {
  const std::vector<StereoFrame> buffer = numbered_frames(64);
  put_frames(kScratch, buffer);
  call("iis_play", {kScratch, 64 * 4, 0});
  // Some 15 of the 64 frames have been played by now, so the pause falls well inside the transfer.
  wait_for(1 * kMs);
  call("iis_pause");
  EXPECT_EQ(status(), 0u);
  EXPECT_FALSE(interface_running());
  const size_t heard = speaker->frames.size();
  wait_for(1 * kMs);
  EXPECT_EQ(speaker->frames.size(), heard);
  call("iis_continue");
  EXPECT_TRUE(interface_running());
  EXPECT_EQ(status(), 1u);
  // The remaining 48 or so frames need just over 3 ms.
  wait_for(5 * kMs);
  EXPECT_EQ(status(), 0u) << "until the end-of-transfer interrupt";
  EXPECT_EQ(speaker->sound(), buffer);
}

TEST_F(DmaMode, ContinueWithNothingPausedClaimsNoTransfer) {
  const std::vector<StereoFrame> buffer = numbered_frames(8);
  put_frames(kScratch, buffer);
  call("iis_play", {kScratch, 8 * 4, 0});
  wait_for(2 * kMs);
  ASSERT_EQ(status(), 0u);
  // The transfer has already ended, so no interrupt is left to clear a busy state set here; the
  // next play would then wait until its 10 ms limit and throw.
  call("iis_continue");
  EXPECT_EQ(status(), 0u);
  speaker->frames.clear();
  call("iis_play", {kScratch, 8 * 4, 0}, 10 * kMs);  // must not wait for an end
  wait_for(2 * kMs);
  EXPECT_EQ(speaker->sound(), buffer);
}

TEST_F(DmaMode, RecordFillsTheBufferWithTheMicrophoneSamples) {
  // A period of 21.7 samples repeats exactly only after 217, more than the 128 recorded, so a
  // recording shifted by a few frames cannot match.
  std::vector<int16_t> tone(1000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(9000 * std::sin(2 * std::numbers::pi * i / 21.7)));
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("dma-mic-" + std::to_string(::getpid()) + ".wav"))
                               .string();
  SF_INFO info{};
  // The rate frames are recorded at, so the samples can be compared one for one without
  // resampling; the single channel is expected on both sides.
  info.samplerate = 15625;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_write_short(f, tone.data(), static_cast<sf_count_t>(tone.size()));
  // Closing completes the file's header, so it must come before WavSource opens the path.
  sf_close(f);
  board().codec().set_microphone(std::make_unique<WavSource>(path));

  constexpr uint32_t kFrames = 128;
  call("iis_rec", {kScratch, kFrames * 4});
  EXPECT_EQ(status(), 1u);
  // 128 frames take about 8.2 ms, and the 1000 samples of tone last 64 ms, so the microphone does
  // not run out.
  wait_for(20 * kMs);
  EXPECT_EQ(status(), 0u);
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(static_cast<int16_t>(board().read16(kScratch + 4 * i)), tone[i]) << "frame " << i;
    ASSERT_EQ(static_cast<int16_t>(board().read16(kScratch + 4 * i + 2)), tone[i]) << i;
  }
  // The tone is far from zero at sample 128, so one frame too many would show here.
  EXPECT_EQ(board().read32(kScratch + 4 * kFrames), 0u) << "nothing past the buffer";
}

}  // namespace
}  // namespace s3cev40::testing
