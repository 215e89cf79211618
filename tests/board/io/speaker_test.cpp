/*
 * Writes sound files with WavSpeaker in the test's temporary directory and reads them back through
 * libsndfile, so the checks do not rest on the speaker's own counters alone. A speaker takes
 * frames through put and has to be closed, by close or by its destructor, before read_sound opens
 * the file. Other tests look at the speaker's own state and at the error its constructor throws.
 */
#include "io/speaker.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <vector>

#include "io/microphone.h"

namespace s3cev40 {
namespace {

std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

struct Sound {
  SF_INFO info{};
  std::vector<int16_t> samples;
};

// On a failed open the test is marked failed and the zeroed info comes back, so callers see 0
// frames.
Sound read_sound(const std::string& path) {
  Sound s;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
  if (!f) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return s;
  }
  s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
  sf_readf_short(f, s.samples.data(), s.info.frames);
  sf_close(f);
  return s;
}

TEST(WavSpeaker, WritesEveryFrameAsSixteenBitStereoAtTheFrameRate) {
  const std::string path = temp_path("speaker.wav");
  constexpr int kFrames = 20000;  // more than one internal buffer
  {
    WavSpeaker speaker(path);
    // The channels run from -10000 to 9999 and from 0 down to -19999, which fits 16 bits. They are
    // equal only at i = 5000, so swapped channels would show.
    for (int i = 0; i < kFrames; ++i)
      speaker.put({static_cast<int16_t>(i - 10000), static_cast<int16_t>(-i)}, 15625.0);
    EXPECT_EQ(speaker.rate(), 15625);
    EXPECT_FALSE(speaker.rate_changed());
  }
  const Sound s = read_sound(path);
  EXPECT_EQ(s.info.samplerate, 15625);
  EXPECT_EQ(s.info.channels, 2);
  EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(s.info.frames, kFrames);
  for (int i = 0; i < kFrames; i += 997) {
    EXPECT_EQ(s.samples[2 * i], i - 10000) << i;
    EXPECT_EQ(s.samples[2 * i + 1], static_cast<int16_t>(-i)) << i;
  }
}

TEST(WavSpeaker, WithoutFramesLeavesAnEmptyValidFile) {
  const std::string path = temp_path("silent-speaker.wav");
  WavSpeaker(path).close();
  const Sound s = read_sound(path);
  EXPECT_EQ(s.info.frames, 0);
  EXPECT_EQ(s.info.channels, 2);
}

TEST(WavSpeaker, NotesAChangeOfFrameRate) {
  WavSpeaker speaker(temp_path("rate-change.wav"));
  speaker.put({}, 15625.0);
  speaker.put({}, 1953.125);
  EXPECT_TRUE(speaker.rate_changed());
  EXPECT_EQ(speaker.frames(), 2u);
}

TEST(WavSpeaker, UnwritablePathFailsAtOnceNamingIt) {
  const std::string path = temp_path("no-such-dir/out.wav");
  try {
    WavSpeaker speaker(path);
    ADD_FAILURE() << "accepted " << path;
  } catch (const AudioFileError& e) {
    // rfind with position 0 matches only at the start of the message.
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot write", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace s3cev40
