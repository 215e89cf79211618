/*
 * Checks the sound queues between page and board: microphone samples become equal left and right
 * frames, and speaker frames are collected until taken.
 */
#include "front/panel/browser_audio.h"

#include <gtest/gtest.h>

namespace s3cev40 {
namespace {

TEST(BrowserMicrophoneTest, PlaysThePagesSamplesInOrderThenSilence) {
  BrowserMicrophone mic;
  mic.feed({100, -200}, 15625);
  EXPECT_EQ(mic.next(15625), (StereoFrame{100, 100}));
  EXPECT_EQ(mic.next(15625), (StereoFrame{-200, -200}));
  EXPECT_EQ(mic.next(15625), (StereoFrame{}));
}

TEST(BrowserMicrophoneTest, KeepsOnlyTheNewestSamplesOfATooLongBacklog) {
  // 0.001 s × 15625 Hz is 15.625, cut to 15 whole samples. Of 40 fed, the oldest 25 go, leaving
  // sample 25 first.
  BrowserMicrophone mic(0.001);  // 15 samples at 15625 Hz
  std::vector<int16_t> samples(40);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  mic.feed(samples, 15625);
  EXPECT_EQ(mic.waiting(), 15u);
  EXPECT_EQ(mic.dropped(), 25u);
  EXPECT_EQ(mic.next(15625).left, 25);
}

TEST(BrowserSpeakerTest, BatchesFramesByFrameRate) {
  BrowserSpeaker speaker;
  speaker.put({1, 2}, 15625);
  speaker.put({3, 4}, 15625);
  // A new rate starts a new batch.
  speaker.put({5, 6}, 7812.5);
  const auto batches = speaker.take();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].frames, (std::vector<StereoFrame>{{1, 2}, {3, 4}}));
  EXPECT_EQ(batches[1].frame_rate, 7812.5);
  EXPECT_TRUE(speaker.take().empty());
}

}  // namespace
}  // namespace s3cev40
