// The audio interface in polling mode on the real image: frames to the speaker, frames from
// the microphone, buffer playback and the WAV image player.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "firmware_fixture.h"
#include "io/microphone.h"

namespace s3cev40::testing {
namespace {

constexpr uint32_t kIisPolling = 2;
constexpr uint32_t kIisfif = 0x01d18010;
constexpr double kFrameRate = 15625.0;

uint32_t arg(int value) { return static_cast<uint32_t>(value); }

std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

// Writes 16-bit frames (left, right) as a standard WAV with libsndfile.
void write_wav(const std::string& path, int channels, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kFrameRate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

std::vector<StereoFrame> numbered_frames(int count) {
  std::vector<StereoFrame> frames;
  for (int i = 1; i <= count; ++i)
    frames.push_back({static_cast<int16_t>(i * 100), static_cast<int16_t>(-i * 100 - 1)});
  return frames;
}

class Iis : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    speaker = &capture_speaker();
    call("sys_init");
    call("uda1341ts_init");
  }
  void start() { call("iis_init", {kIisPolling}); }
  void put_frames(uint32_t address, const std::vector<StereoFrame>& frames) {
    std::vector<uint8_t> bytes(frames.size() * 4);
    std::memcpy(bytes.data(), frames.data(), bytes.size());
    board().write_bytes(address, bytes);
  }
  int16_t read_sample(uint32_t address) { return static_cast<int16_t>(board().read16(address)); }
  size_t fifo_writes() { return writes_between(kIisfif, kIisfif + 4).size(); }

  SpeakerCapture* speaker = nullptr;
};

TEST_F(Iis, PutSampleFramesReachTheSpeakerInOrderAt15625PerSecond) {
  start();
  const std::vector<StereoFrame> sent = numbered_frames(200);
  for (const StereoFrame& f : sent) call("iis_putSample", {arg(f.left), arg(f.right)});
  wait_for(1 * kMs);
  EXPECT_EQ(speaker->sound(), sent) << "in order, with no silence between the calls";
  const size_t before = speaker->frames.size();
  wait_for(1 * kSec);
  EXPECT_NEAR(static_cast<double>(speaker->frames.size() - before), kFrameRate, 1);
  EXPECT_EQ(speaker->rates.back(), kFrameRate);
}

TEST_F(Iis, RecordingReturnsTheMicrophoneSamplesInOrder) {
  std::vector<int16_t> tone(2000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * i / 15.3)));
  const std::string path = temp_path("mic-tone.wav");
  write_wav(path, 1, tone);
  board().codec().set_microphone(std::make_unique<WavSource>(path));
  start();  // the microphone is heard from here on
  constexpr uint32_t kFrames = 500;
  call("iis_rec", {kScratch, kFrames * 4});
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(read_sample(kScratch + 4 * i), tone[i]) << "left of frame " << i;
    ASSERT_EQ(read_sample(kScratch + 4 * i + 2), tone[i]) << "right of frame " << i;
  }
}

TEST_F(Iis, GetSampleStoresLeftThenRight) {
  std::vector<int16_t> ramp;
  for (int i = 0; i < 16; ++i) {
    ramp.push_back(static_cast<int16_t>(100 + i));
    ramp.push_back(static_cast<int16_t>(-100 - i));
  }
  const std::string path = temp_path("mic-ramp.wav");
  write_wav(path, 2, ramp);
  board().codec().set_microphone(std::make_unique<WavSource>(path));
  start();
  call("iis_getSample", {kScratch, kScratch + 2});
  EXPECT_EQ(read_sample(kScratch), 100);
  EXPECT_EQ(read_sample(kScratch + 2), -100);
  call("iis_getSample", {kScratch, kScratch});
  EXPECT_EQ(read_sample(kScratch), -101) << "one place for both: the right sample stays";
}

TEST_F(Iis, PlayInPollingModeSendsWholeFramesOnly) {
  start();
  const std::vector<StereoFrame> buffer = numbered_frames(64);
  put_frames(kScratch, buffer);
  const struct {
    uint32_t length;
    size_t frames;
  } cases[] = {{0, 0}, {1, 0}, {4, 1}, {6, 1}, {11, 2}, {64 * 4, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    board().bus().clear_trace();
    speaker->frames.clear();
    call("iis_play", {kScratch, c.length, 0});
    wait_for(2 * kMs);
    EXPECT_EQ(fifo_writes(), 2 * c.frames);
    EXPECT_EQ(speaker->sound(),
              std::vector<StereoFrame>(buffer.begin(), buffer.begin() + c.frames));
  }
}

// The image as a file on disk, loaded into the board's memory.
uint32_t load_file(Board& board, const std::string& path, uint32_t address) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  board.write_bytes(address, bytes);
  return static_cast<uint32_t>(bytes.size());
}

TEST_F(Iis, PlayWavFilePlaysExactlyTheSamplesOfAStandardFile) {
  const std::vector<StereoFrame> frames = numbered_frames(50);
  std::vector<int16_t> samples;
  for (const StereoFrame& f : frames) {
    samples.push_back(f.left);
    samples.push_back(f.right);
  }
  const std::string path = temp_path("play.wav");
  write_wav(path, 2, samples);
  const uint32_t size = load_file(board(), path, kScratch);
  ASSERT_EQ(size, 44u + 200u) << "a standard 44-byte header";
  ASSERT_EQ(board().read_string(kScratch + 36, 4), "data");
  start();
  call("iis_playwawFile", {kScratch});
  wait_for(10 * kMs);
  EXPECT_EQ(speaker->sound(), frames);
  EXPECT_EQ(fifo_writes(), 100u);
}

TEST_F(Iis, PlayWavFileWithoutDataInItsFirst4096BytesPlaysNothing) {
  start();
  std::vector<uint8_t> image(8192, 0x11);
  const uint8_t chunk[] = {'d', 'a', 't', 'a', 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(std::begin(chunk), std::end(chunk), image.begin() + 4096);
  board().write_bytes(kScratch, image);
  board().bus().clear_trace();
  call("iis_playwawFile", {kScratch});
  EXPECT_EQ(fifo_writes(), 0u);
}

}  // namespace
}  // namespace s3cev40::testing
