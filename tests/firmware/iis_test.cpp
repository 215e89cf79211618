// The audio interface in polling mode on the real image: frames to the speaker, frames from
// the microphone, buffer playback and the WAV image player.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>

#include "firmware_fixture.h"
#include "io/microphone.h"

namespace s3cev40::testing {
namespace {

// Calls firmware functions by name on a virtual board and compares what comes out with the frames
// that went in. Playback runs from sample values, or from bytes placed at kScratch, through the
// firmware to the captured speaker; recording runs from a WAV file on disk through the codec's
// microphone to kScratch. The fixture sets up the system and the codec, but each test calls
// start() itself, which lets the recording tests install their microphone first. The buffer and
// WAV playback tests also count traced FIFO writes, two for each frame.
constexpr uint32_t kIisPolling = 2;
constexpr uint32_t kIisfif = 0x01d18010;
constexpr double kFrameRate = 15625.0;

// Negative samples are sign-extended into the argument word: -101 is passed as 0xffffff9b.
uint32_t arg(int value) { return static_cast<uint32_t>(value); }

// Named per process: ctest runs these tests on both engines at once.
std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-" + name))
      .string();
}

// Writes 16-bit frames (left, right) as a standard WAV with libsndfile.
void write_wav(const std::string& path, int channels, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kFrameRate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion in a helper returns from the helper only, so the calling test still goes on
  // after a failed open.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // The count is in single samples, not frames, so the same call serves mono and stereo.
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// Frame 1 is (100, -101) and frame 200 is (20000, -20001). No sample is zero and the two sides
// always differ, so a lost, swapped or repeated sample shows up. Counts above 327 would overflow
// 16 bits.
std::vector<StereoFrame> numbered_frames(int count) {
  std::vector<StereoFrame> frames;
  for (int i = 1; i <= count; ++i)
    frames.push_back({static_cast<int16_t>(i * 100), static_cast<int16_t>(-i * 100 - 1)});
  return frames;
}

class Iis : public FirmwareTest {
 protected:
  // The speaker capture is in place before any firmware call. iis_init is left to start(), since a
  // microphone has to be installed before it.
  void SetUp() override {
    FirmwareTest::SetUp();
    speaker = &capture_speaker();
    call("sys_init");
    call("uda1341ts_init");
  }
  void start() { call("iis_init", {kIisPolling}); }
  void put_frames(uint32_t address, const std::vector<StereoFrame>& frames) {
    // Relies on StereoFrame being exactly four bytes, laid out as the firmware reads them: left,
    // then right.
    std::vector<uint8_t> bytes(frames.size() * 4);
    std::memcpy(bytes.data(), frames.data(), bytes.size());
    board().write_bytes(address, bytes);
  }
  int16_t read_sample(uint32_t address) { return static_cast<int16_t>(board().read16(address)); }
  // Counts since the trace was last cleared, so a test that plays more than once must clear the
  // trace before each round.
  size_t fifo_writes() { return writes_between(kIisfif, kIisfif + 4).size(); }

  SpeakerCapture* speaker = nullptr;
};

TEST_F(Iis, PutSampleFramesReachTheSpeakerInOrderAt15625PerSecond) {
  start();
  const std::vector<StereoFrame> sent = numbered_frames(200);
  for (const StereoFrame& f : sent) call("iis_putSample", {arg(f.left), arg(f.right)});
  wait_for(1 * kMs);
  EXPECT_EQ(speaker->sound(), sent) << "in order, with no silence between the calls";
  // Nothing is sent during the next second, yet the captured frames keep growing, so the
  // difference measures the frame clock and not the 200 calls. One frame of tolerance covers where
  // the second begins within a frame.
  const size_t before = speaker->frames.size();
  wait_for(1 * kSec);
  EXPECT_NEAR(static_cast<double>(speaker->frames.size() - before), kFrameRate, 1);
  EXPECT_EQ(speaker->rates.back(), kFrameRate);
}

TEST_F(Iis, RecordingReturnsTheMicrophoneSamplesInOrder) {
  std::vector<int16_t> tone(2000);
  // With a period of 15.3 samples the tone repeats exactly only after 153 samples, so a slip of
  // one sample cannot pass unnoticed. The 2000 samples outlast the 500 frames recorded.
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * i / 15.3)));
  const std::string path = temp_path("mic-tone.wav");
  write_wav(path, 1, tone);
  board().codec().set_microphone(std::make_unique<WavSource>(path));
  start();  // the microphone is heard from here on
  constexpr uint32_t kFrames = 500;
  // The length is in bytes: 500 frames of two 16-bit samples make 2000. The source is mono, so
  // both halves of a frame must hold the same sample.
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
  // This call takes the next frame, (101, -101). With both pointers equal, the value left behind
  // reveals the order of the two stores.
  call("iis_getSample", {kScratch, kScratch});
  EXPECT_EQ(read_sample(kScratch), -101) << "one place for both: the right sample stays";
}

TEST_F(Iis, PlayInPollingModeSendsWholeFramesOnly) {
  start();
  const std::vector<StereoFrame> buffer = numbered_frames(64);
  put_frames(kScratch, buffer);
  // Lengths are in bytes and an incomplete last frame is dropped: 11 bytes hold two frames and
  // three spare bytes, so two frames are expected.
  const struct {
    uint32_t length;
    size_t frames;
  } cases[] = {{0, 0}, {1, 0}, {4, 1}, {6, 1}, {11, 2}, {64 * 4, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    board().bus().clear_trace();
    speaker->frames.clear();
    call("iis_play", {kScratch, c.length, 0});
    // Leaves time for frames still queued to reach the speaker; 2 ms is about 31 frames.
    wait_for(2 * kMs);
    EXPECT_EQ(fifo_writes(), 2 * c.frames);
    EXPECT_EQ(speaker->sound(),
              std::vector<StereoFrame>(buffer.begin(), buffer.begin() + c.frames));
  }
}

// The image as a file on disk, loaded into the board's memory.
uint32_t load_file(Board& board, const std::string& path, uint32_t address) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty vector, which the caller's size check catches.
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
  // The identifier at byte 36 and its size field at byte 40 put the first sample at byte 44.
  ASSERT_EQ(board().read_string(kScratch + 36, 4), "data");
  start();
  call("iis_playwawFile", {kScratch});
  wait_for(10 * kMs);
  EXPECT_EQ(speaker->sound(), frames);
  EXPECT_EQ(fifo_writes(), 100u);
}

// WAV images put together chunk by chunk: an identifier, a size field (the contents' size unless
// given) and the contents, padded to an even size.
using Bytes = std::vector<uint8_t>;

// Least significant byte first, as RIFF requires: 0x00020001 becomes 01 00 02 00.
void append32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An explicit `size` changes the field only, not the bytes that follow, which allows a chunk to
// claim more than it holds.
Bytes chunk(const std::string& id, const Bytes& contents, std::optional<uint32_t> size = {}) {
  Bytes out(id.begin(), id.end());
  append32(out, size.value_or(static_cast<uint32_t>(contents.size())));
  out.insert(out.end(), contents.begin(), contents.end());
  // The pad byte is not counted in the size field: five bytes of contents give a field of 5 and a
  // chunk of 4 + 4 + 5 + 1 = 14 bytes.
  if (contents.size() % 2) out.push_back(0);
  return out;
}

Bytes frame_bytes(const std::vector<StereoFrame>& frames) {
  Bytes out(frames.size() * 4);
  std::memcpy(out.data(), frames.data(), out.size());
  return out;
}

// "RIFF", its size (covering every chunk, plus `size_change`), "WAVE", the chunks, then `after`,
// bytes beyond the RIFF size.
Bytes riff(const std::vector<Bytes>& chunks, int size_change = 0, const Bytes& after = {}) {
  Bytes form = {'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) form.insert(form.end(), c.begin(), c.end());
  Bytes out = {'R', 'I', 'F', 'F'};
  // The size counts "WAVE" and the chunks but not the eight bytes before them. The sum is done in
  // signed arithmetic because `size_change` may be negative.
  append32(out, static_cast<uint32_t>(static_cast<int>(form.size()) + size_change));
  out.insert(out.end(), form.begin(), form.end());
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// The walk goes from chunk to chunk inside the RIFF size, wherever the "data" chunk lies.
TEST_F(Iis, PlayWavFileWalksTheChunksToTheDataChunkInsideTheRiffSize) {
  const std::vector<StereoFrame> frames = numbered_frames(50);
  const Bytes samples = frame_bytes(frames);
  // The format chunk of 16-bit stereo at 15625 frames a second; the player does not read it.
  Bytes format;
  for (uint32_t field : {0x00020001u, 15625u, 15625u * 4, 0x00100004u}) append32(format, field);
  const Bytes fmt = chunk("fmt ", format);
  const Bytes data = chunk("data", samples);
  const Bytes list = chunk("LIST", Bytes(5000, 0x11));
  Bytes text(64, ' ');
  // A decoy: "data", a size of 8 and two frames, (1, 2) and (3, 4). A player that searched for the
  // text instead of walking the chunks would play them. The length is given because the literal
  // contains zero bytes.
  std::memcpy(text.data(), "data\x08\0\0\0\x01\0\x02\0\x03\0\x04\0", 16);
  // Serves the row whose RIFF size is 120 bytes short: 200 - 120 leaves 80 bytes of samples, or 20
  // frames.
  const auto first = [&](size_t n) {
    return std::vector<StereoFrame>(frames.begin(), frames.begin() + n);
  };
  const struct {
    std::string what;
    Bytes image;
    std::vector<StereoFrame> sound;
  } cases[] = {
      {"data at byte 44", riff({fmt, data}), frames},
      {"after a 5000-byte LIST", riff({fmt, list, data}), frames},
      {"after a LIST holding the text data", riff({fmt, chunk("LIST", text), data}), frames},
      {"after an odd-sized chunk and its pad byte", riff({fmt, chunk("note", Bytes(5, 7)), data}),
       frames},
      {"no data chunk", riff({fmt, list}), {}},
      {"data only past the RIFF size", riff({fmt, list}, 0, data), {}},
      {"a LIST running past the RIFF size",
       riff({fmt, chunk("LIST", Bytes(100, 0x11), 5000), data}),
       {}},
      {"data running past the RIFF size", riff({fmt, data}, -120), first(20)},
      {"not a RIFF form",
       [&] {
         Bytes image = riff({fmt, data});
         image[0] = 'X';
         return image;
       }(),
       {}},
      {"a RIFF form other than WAVE",
       [&] {
         Bytes image = riff({fmt, data});
         // Byte 8 follows "RIFF" and the size, so this spoils the first letter of "WAVE" and
         // leaves the rest a playable image.
         image[8] = 'A';
         return image;
       }(),
       {}},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wipes the previous image, since a shorter one would otherwise leave an old data chunk behind
    // it. The longest image here is 5252 bytes, well within 0x4000.
    board().write_bytes(kScratch, Bytes(0x4000, 0));
    board().write_bytes(kScratch, c.image);
    board().bus().clear_trace();
    speaker->frames.clear();
    call("iis_playwawFile", {kScratch});
    wait_for(10 * kMs);
    EXPECT_EQ(speaker->sound(), c.sound);
    // For the rows without sound this demands no FIFO write at all, not merely silence.
    EXPECT_EQ(fifo_writes(), 2 * c.sound.size());
  }
}

}  // namespace
}  // namespace s3cev40::testing
