/*
 * Checks the sound sources that stand in for a microphone: WavSource plays a file, ToneSource
 * computes a tone, and open_microphone chooses a source from a text spec. A source is pulled one
 * StereoFrame at a time by next, which takes the frame rate on every call. Test files are first
 * written through libsndfile by write_sound and then heard through WavSource. Long signals are
 * judged by their zero crossings, peak and last non-zero frame rather than sample by sample, since
 * resampling need not give exact values.
 */
#include "io/microphone.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

namespace s3cev40 {
namespace {

std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

// Writes `samples` (interleaved, `channels` per frame) with libsndfile.
void write_sound(const std::string& path, int rate, int channels, int format,
                 const std::vector<int>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion returns from this helper only; the calling test carries on.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // sf_write_int counts single samples, not frames, so the size must be a multiple of the channel
  // count.
  sf_write_int(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// Samples as libsndfile's int interface scales them: 16-bit values in the top half.
std::vector<int> as_int32(const std::vector<int16_t>& samples) {
  std::vector<int> out;
  // The product always fits a 32-bit int: -32768 * 65536 is exactly its lowest value.
  for (int16_t s : samples) out.push_back(static_cast<int>(s) * 65536);
  return out;
}

int zero_crossings(const std::vector<int16_t>& v) {
  int n = 0;
  // Zero counts as positive, so a sample that falls exactly on the axis adds no second crossing:
  // 5, 0, -3 gives one. A sine therefore gives two per period.
  for (size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0) != (v[i] < 0);
  return n;
}

TEST(WavSource, MonoFileAtTheFrameRatePassesUnchangedToBothChannels) {
  // Both extremes and the steps around zero are included, so a gain or rounding error of a single
  // unit would show.
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321};
  const std::string path = temp_path("mono16.wav");
  write_sound(path, 15625, 1, SF_FORMAT_PCM_16, as_int32(samples));
  WavSource mic(path);
  for (int16_t s : samples) EXPECT_EQ(mic.next(15625.0), (StereoFrame{s, s}));
  EXPECT_EQ(mic.next(15625.0), StereoFrame{}) << "silent after the end";
}

TEST(WavSource, StereoWidthsKeepTheirChannels) {
  // The 24-bit case lies a quarter step beyond 0x1234, so the negative side must come out as
  // -0x1234; rounding down would give -0x1235. Full scale in float ends at 32767 on the positive
  // side, the greatest int16_t, but reaches -32768 on the negative.
  const struct {
    int format;
    std::vector<int> written;  // left, right as 32-bit values
    StereoFrame expected;
  } cases[] = {
      {SF_FORMAT_PCM_24, {0x12344000, -0x12344000}, {0x1234, -0x1234}},
      {SF_FORMAT_PCM_U8, {0x40000000, -0x40000000}, {0x4000, -0x4000}},
      {SF_FORMAT_FLOAT, {0x7fffffff, -0x7fffffff}, {32767, -32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format);
    const std::string path = temp_path("stereo.wav");
    write_sound(path, 8000, 2, c.format, c.written);
    WavSource mic(path);
    EXPECT_EQ(mic.file_rate(), 8000);
    EXPECT_EQ(mic.next(8000.0), c.expected);
  }
}

TEST(WavSource, ResamplesToTheFrameRateKeepingPitchAndLength) {
  // One second of 1 kHz at 48 kHz, heard at 15625 frames per second.
  std::vector<int16_t> tone(48000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * i / 48.0)));
  const std::string path = temp_path("tone48k.wav");
  write_sound(path, 48000, 1, SF_FORMAT_PCM_16, as_int32(tone));
  WavSource mic(path);
  std::vector<int16_t> heard;
  // 20000 frames are 1.28 seconds, enough to run past the end of the sound.
  for (int i = 0; i < 20000; ++i) heard.push_back(mic.next(15625.0).left);
  // Past the end only silence; the sound itself lasts one second.
  size_t last = heard.size();
  while (last > 0 && heard[last - 1] == 0) --last;
  EXPECT_NEAR(static_cast<double>(last), 15625, 20);
  // 15000 frames are 0.96 seconds, which drops the silent tail and leaves 960 periods, or 1920
  // crossings.
  heard.resize(15000);
  EXPECT_NEAR(zero_crossings(heard), 2 * 1000 * 15000 / 15625.0, 3);
  int peak = 0;
  // The first 100 frames are left out so that the start of the sound does not affect the peak.
  for (size_t i = 100; i < heard.size(); ++i) peak = std::max(peak, std::abs(int{heard[i]}));
  EXPECT_NEAR(peak, 16000, 300);
}

TEST(WavSource, FilesOfExtremeRatesAreHeardForTheirLength) {
  // At 20 Hz one file sample spans about 781 output frames; at 600000 Hz about 38 samples fall
  // into each frame.
  const struct {
    int rate;
    double tone_hz, seconds;
  } cases[] = {{20, 2, 2}, {50, 5, 2}, {600000, 1000, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<int16_t> tone(static_cast<size_t>(c.rate * c.seconds));
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(
          std::lround(16000 * std::sin(2 * std::numbers::pi * c.tone_hz * i / c.rate)));
    const std::string path = temp_path("extreme.wav");
    write_sound(path, c.rate, 1, SF_FORMAT_PCM_16, as_int32(tone));
    WavSource mic(path);
    std::vector<int16_t> heard;
    // Three seconds outlast the longest sound, which is two.
    for (int i = 0; i < 15625 * 3; ++i) heard.push_back(mic.next(15625.0).left);
    size_t last = heard.size();
    while (last > 0 && heard[last - 1] == 0) --last;
    EXPECT_NEAR(static_cast<double>(last), 15625 * c.seconds, 15625 * 0.02);
    int peak = 0;
    for (size_t i = 0; i < last; ++i) peak = std::max(peak, std::abs(int{heard[i]}));
    // The slow tones have ten samples per period, and those nearest the crest are 18 degrees away
    // from it: 16000 * 0.951 = 15217, which the tolerance of 800 still admits.
    EXPECT_NEAR(peak, 16000, 800);
  }
}

size_t open_descriptors() {
  // The listing holds a descriptor of its own while it runs and counts it each time, so two
  // results can be compared.
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(WavSource, APipeIsRefusedAndNoFailureLeavesAFileOpen) {
  // A sound in a pipe: a stream of unknown length, named as /proc/self/fd/N.
  const std::string wav = temp_path("piped.wav");
  write_sound(wav, 8000, 1, SF_FORMAT_PCM_16, as_int32({1, 2, 3}));
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The few bytes fit in the pipe's buffer, so this write does not wait for a reader.
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  const std::string pipe = "/proc/self/fd/" + std::to_string(fds[0]);
  const std::string text = temp_path("not-sound.txt");
  std::ofstream(text) << "this is not a sound file\n";
  // The pipe's read end is already open here and is closed only after the second count, so a
  // difference can come only from the attempts between.
  const size_t before = open_descriptors();
  const struct {
    std::string path, message;
  } cases[] = {
      {pipe, pipe + ": cannot read: it is a FIFO, not a regular file"},
      {text, text + ": not a sound file that can be read ("},
  };
  for (const auto& c : cases) {
    try {
      WavSource mic(c.path);
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const AudioFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  ::close(fds[0]);
}

TEST(WavSource, MissingOrMalformedFileIsOneLineNamingIt) {
  const std::string missing = temp_path("no-such-file.wav");
  const std::string text = temp_path("not-sound.wav");
  std::ofstream(text) << "this is not a sound file\n";
  for (const std::string& path : {missing, text}) {
    try {
      WavSource mic(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const AudioFileError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(ToneSource, HasItsFrequencyAndLevelAtAnyFrameRate) {
  for (double rate : {15625.0, 8000.0}) {
    SCOPED_TRACE(rate);
    // A new source for each rate starts the tone afresh.
    ToneSource tone(440, 0.5);
    std::vector<int16_t> v;
    int peak = 0;
    for (int i = 0; i < static_cast<int>(rate); ++i) {
      const StereoFrame f = tone.next(rate);
      EXPECT_EQ(f.left, f.right);
      v.push_back(f.left);
      peak = std::max(peak, std::abs(int{f.left}));
    }
    // One second of 440 Hz crosses zero 880 times; where the second begins and ends can shift that
    // by one.
    EXPECT_NEAR(zero_crossings(v), 880, 1);
    // Level 0.5 is half of 32768.
    EXPECT_NEAR(peak, 16384, 30);
  }
}

TEST(OpenMicrophone, ChoosesBySpecAndRejectsAMalformedTone) {
  EXPECT_EQ(open_microphone("silence")->next(15625), StereoFrame{});
  auto tone = open_microphone("tone:1000");
  // A sine that starts from zero is silent in its first frame, so that one is not checked. At 16
  // frames per period the next is 22.5 degrees on, at about 0.38 of the peak.
  tone->next(16000);
  EXPECT_GT(tone->next(16000).left, 5000);
  for (const char* bad : {"tone:", "tone:abc", "tone:-5", "tone:100x"})
    EXPECT_THROW(open_microphone(bad), std::invalid_argument) << bad;
  EXPECT_THROW(open_microphone(temp_path("absent.wav")), AudioFileError);
}

}  // namespace
}  // namespace s3cev40
