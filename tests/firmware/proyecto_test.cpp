// The recorder application on the virtual board: start-up, recording from the microphone,
// erasing with compaction, the four playback modes and key 7, the keypad filter and the
// dialogs, and whole runs of main.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "firmware_fixture.h"

namespace s3cev40::testing {
namespace {

constexpr uint32_t kStore = 0x0c200000;
constexpr uint32_t kMaxBytes = 640000;
constexpr uint32_t kNoSamples = 0xffffffff;  // fin of a recording with no samples at sample 0

// Field offsets of the store descriptor and of the elapsed-time record.
constexpr uint32_t kBufferField = 0, kMaxsizeField = 4, kSizeField = 8, kIndexField = 12,
                   kFullField = 16, kPlayedField = 18;
constexpr uint32_t kNumSecsField = 0, kUpdatedField = 2;

constexpr uint8_t kWaiting = 0, kPlaying = 2, kErased = 3;
constexpr uint8_t kFailure = 0xff;
constexpr uint8_t kBlack = 0xf, kWhite = 0x0;

struct Entry {
  uint32_t ini, fin;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.ini << ", " << e.fin << "}";
}
using Clip = std::vector<int16_t>;

// Sounds a fixed left value and alternates the right one between a and b, frame by frame.
class AlternatingMicrophone : public AudioSource {
 public:
  AlternatingMicrophone(int16_t a, int16_t b) : a_(a), b_(b) {}
  StereoFrame next(double) override {
    first_ = !first_;
    return {.left = 12345, .right = first_ ? a_ : b_};
  }

 private:
  int16_t a_, b_;
  bool first_ = false;
};

// Numbers the frames in the right channel (modulo kCounterModulo), so gaps and repeats show.
// The count does not wrap within the first two seconds (a run taking the frames before and
// after a wrap would store their mean).
class CountingMicrophone : public AudioSource {
 public:
  static constexpr int kCounterModulo = 0x8000;
  StereoFrame next(double) override {
    const auto n = static_cast<int16_t>(count_++ % kCounterModulo);
    return {.left = -1, .right = n};
  }

 private:
  uint32_t count_ = 0;
};

class Recorder : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("init_program");
  }

  uint32_t block(uint32_t field) { return symbol("audioBlock") + field; }
  uint32_t size() { return board().read32(block(kSizeField)); }
  uint8_t global8(const char* name) { return board().read8(symbol(name)); }
  void set_global8(const char* name, uint8_t value) { board().write8(symbol(name), value); }
  uint16_t num_secs() { return board().read16(symbol("time") + kNumSecsField); }
  uint16_t num_ticks(const std::string& handler) {
    return board().read16(symbol("_ZZ" + std::to_string(handler.size()) + handler + "E8numTicks"));
  }

  Entry entry(int i) {
    const uint32_t at = symbol("grabaciones") + 8 * i;
    return {board().read32(at), board().read32(at + 4)};
  }
  void set_entry(int i, Entry e) {
    const uint32_t at = symbol("grabaciones") + 8 * i;
    board().write32(at, e.ini);
    board().write32(at + 4, e.fin);
  }
  std::vector<int16_t> samples(uint32_t from, uint32_t count) {
    std::vector<int16_t> out(count);
    for (uint32_t i = 0; i < count; ++i)
      out[i] = static_cast<int16_t>(board().read16(kStore + 2 * (from + i)));
    return out;
  }
  // Stores the clips back to back from sample 0, as recordings 0, 1, ..., with the store's
  // size and the table to match.
  void put_recordings(const std::vector<Clip>& clips) {
    uint32_t at = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
      for (size_t j = 0; j < clips[i].size(); ++j)
        board().write16(kStore + 2 * (at + j), static_cast<uint16_t>(clips[i][j]));
      set_entry(static_cast<int>(i), {at, at + static_cast<uint32_t>(clips[i].size()) - 1});
      at += static_cast<uint32_t>(clips[i].size());
    }
    set_global8("numGrabaciones", static_cast<uint8_t>(clips.size()));
    board().write32(block(kSizeField), at);
  }

  // Runs `check` when `after_ns` of virtual time have passed from now, whatever the CPU runs.
  void observe(uint64_t after_ns, std::function<void()> check) {
    board().scheduler().after(board().clock().cycles_for_ns(after_ns), std::move(check));
  }
  // Calls `function` and returns the virtual time it took.
  uint64_t timed_call(const std::string& function, const std::vector<uint32_t>& args = {},
                      uint64_t max_ns = 5 * kSec) {
    const uint64_t start = now_ns();
    call(function, args, max_ns);
    return now_ns() - start;
  }
  // Records with key 3 pressed `for_ns` from now; returns the new recording's entry.
  Entry record(uint64_t for_ns, uint64_t max_ns = 5 * kSec) {
    const uint8_t n = global8("numGrabaciones");
    press(keypad_key(3), for_ns, 150 * kMs);
    call("grabar", {}, max_ns);
    EXPECT_EQ(global8("numGrabaciones"), n + 1);
    return entry(n);
  }
  std::string text_at(int x, int y, size_t count, TextSize size = TextSize::kNormal) {
    return screen_text().read(x, y, count, size);
  }
};

// Frames of `samples`, each sent `repeat` times in both channels.
std::vector<StereoFrame> frames_of(const std::vector<int16_t>& samples, int repeat) {
  std::vector<StereoFrame> out;
  for (int16_t s : samples)
    for (int r = 0; r < repeat; ++r) out.push_back({s, s});
  return out;
}

Clip ramp(int16_t first, size_t count) {
  Clip c(count);
  std::iota(c.begin(), c.end(), first);
  return c;
}

// ---------------------------------------------------------------- start-up

TEST_F(Recorder, StartUpEmptiesTheStoreSetsTheGlobalsAndTheClockAndDrawsTheFrame) {
  EXPECT_EQ(board().read32(block(kBufferField)), kStore);
  EXPECT_EQ(board().read32(block(kMaxsizeField)), kMaxBytes);
  EXPECT_EQ(size(), 0u);
  EXPECT_EQ(board().read32(block(kIndexField)), 0u);
  EXPECT_EQ(board().read16(block(kFullField)), 0u);
  EXPECT_EQ(board().read16(block(kPlayedField)), 0u);
  EXPECT_EQ(global8("key"), 5);
  EXPECT_EQ(global8("numSong"), 5);
  EXPECT_EQ(global8("numGrabaciones"), 0);
  EXPECT_EQ(global8("goOut"), 0);
  EXPECT_EQ(global8("irAtras"), 0);
  EXPECT_EQ(num_secs(), 0);
  EXPECT_EQ(board().read8(symbol("time") + kUpdatedField), 0);

  call("rtc_gettime", {kScratch});
  EXPECT_EQ(board().read_bytes(kScratch + 1, 6), (std::vector<uint8_t>{10, 19, 12, 6, 1, 18}))
      << "min, hour, mday, wday, mon, year";

  const GreyImage picture = screen();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool border = x < 10 || x >= 310 || y < 10 || y >= 230;
      ASSERT_EQ(picture.at(x, y), border ? kBlack : kWhite) << "(" << x << ", " << y << ")";
    }
}

// ---------------------------------------------------------------- recording

TEST_F(Recorder, ASampleIsTheMeanOfTheSecondValuesOfTwoFramesTruncatedTowardZero) {
  const struct {
    int16_t a, b, sample;
  } cases[] = {{-3, 0, -1}, {3, 0, 1}, {32767, 32767, 32767}, {-32768, -32767, -32767}};
  for (const auto& c : cases) {
    FirmwareTest::SetUp();
    board().codec().set_microphone(std::make_unique<AlternatingMicrophone>(c.a, c.b));
    call("init_program");
    const Entry e = record(100 * kMs);
    EXPECT_EQ(e.ini, 0u);
    EXPECT_EQ(e.fin, size() - 1);
    ASSERT_GT(size(), 500u) << "about 7800 samples a second";
    const std::vector<int16_t> stored = samples(0, size());
    EXPECT_EQ(std::count(stored.begin(), stored.end(), c.sample), std::ssize(stored))
        << c.a << ", " << c.b;
  }
}

// Every run takes the next two frames, one counted second is 8000 samples, and the count of
// the runs carries from one recording into the next.
TEST_F(Recorder, RecordingsTakeEveryFrameCountSecondsInSamplesAndFollowEachOther) {
  board().codec().set_microphone(std::make_unique<CountingMicrophone>());
  const Entry first = record(1300 * kMs);
  ASSERT_GT(size(), 8000u);
  ASSERT_LT(size(), 16000u);
  EXPECT_EQ(num_secs(), 1);
  EXPECT_EQ(num_ticks("timer0_recording"), 8000 - size() % 8000);
  EXPECT_EQ(text_at(50, 100, 10, TextSize::kDouble), "GRABANDO:0");
  EXPECT_EQ(text_at(50, 132, 13), "KEYPAD 3 para");
  EXPECT_EQ(text_at(176, 50, 2, TextSize::kDouble), "1 ");

  // Frames n and n + 1 give n (truncated), the next run n + 2. The first runs read what the
  // FIFO kept from before the recording.
  const std::vector<int16_t> stored = samples(0, size());
  for (size_t i = 4; i + 1 < stored.size(); ++i)
    ASSERT_EQ((stored[i + 1] - stored[i] + CountingMicrophone::kCounterModulo) %
                  CountingMicrophone::kCounterModulo,
              2)
        << "sample " << i;

  const uint16_t ticks_left = num_ticks("timer0_recording");
  const Entry second = record(900 * kMs);
  EXPECT_EQ(second.ini, first.fin + 1);
  EXPECT_EQ(second.fin, size() - 1);
  ASSERT_GT(second.fin - second.ini + 1, ticks_left) << "long enough to finish the second";
  ASSERT_LT(second.fin - second.ini + 1, 8000u);
  EXPECT_EQ(num_secs(), 1) << "the second begun in the first recording ends in this one";
  EXPECT_EQ(num_ticks("timer0_recording"), 8000 - size() % 8000);
}

TEST_F(Recorder, ARecordingLeftRunningStopsWhenTheStoreIsFullAndTheNextIsRefused) {
  set_entry(0, {0, kMaxBytes - 11});
  set_global8("numGrabaciones", 1);
  board().write32(block(kSizeField), kMaxBytes - 10);

  call("grabar");
  EXPECT_EQ(entry(1), (Entry{kMaxBytes - 10, kMaxBytes - 1}));
  EXPECT_EQ(size(), kMaxBytes);
  EXPECT_EQ(board().read16(block(kFullField)), 1);
  EXPECT_EQ(global8("numGrabaciones"), 2);
  EXPECT_EQ(entry(0), (Entry{0, kMaxBytes - 11}));
}

// The refusal stays on the message line for two seconds, then the working area is cleared.
TEST_F(Recorder, ARefusedRecordingShowsItsMessageForTwoSeconds) {
  const struct {
    uint8_t recordings;
    uint16_t full;
  } cases[] = {{4, 0}, {2, 1}};
  for (const auto& c : cases) {
    SetUp();
    set_global8("numGrabaciones", c.recordings);
    board().write16(block(kFullField), c.full);
    std::string early, late;
    observe(100 * kMs, [&] { early = text_at(30, 100, 21); });
    observe(1950 * kMs, [&] { late = text_at(30, 100, 21); });
    const uint64_t took = timed_call("start_recording");
    EXPECT_EQ(early, "-> No queremos grabar");
    EXPECT_EQ(late, "-> No queremos grabar");
    EXPECT_GE(took, 2000 * kMs);
    EXPECT_LT(took, 2200 * kMs);
    EXPECT_EQ(text_at(30, 100, 21), std::string(21, ' '));
    EXPECT_EQ(global8("numGrabaciones"), c.recordings);
    EXPECT_EQ(size(), 0u);
    EXPECT_EQ(global8("key"), 8);
  }
}

// ---------------------------------------------------------------- erasing

TEST_F(Recorder, ErasingMovesTheLaterSamplesDownAndKeepsTheTableContiguous) {
  const std::vector<Clip> three = {ramp(1000, 5), ramp(2000, 7), ramp(3000, 3)};
  const struct {
    std::vector<Clip> clips;
    uint8_t erased;
  } cases[] = {{three, 0}, {three, 1}, {three, 2}, {{{}, ramp(40, 3)}, 0}};
  for (const auto& c : cases) {
    SetUp();
    put_recordings(c.clips);
    board().write16(block(kFullField), 1);
    set_global8("numSong", c.erased);
    call("borrar");

    std::vector<int16_t> expected_samples;
    std::vector<Entry> expected_entries;
    for (size_t i = 0; i < c.clips.size(); ++i) {
      if (i == c.erased) continue;
      const auto ini = static_cast<uint32_t>(expected_samples.size());
      expected_samples.insert(expected_samples.end(), c.clips[i].begin(), c.clips[i].end());
      expected_entries.push_back({ini, static_cast<uint32_t>(expected_samples.size()) - 1});
    }
    const std::string which = "erasing " + std::to_string(c.erased);
    ASSERT_EQ(size(), expected_samples.size()) << which;
    EXPECT_EQ(samples(0, size()), expected_samples) << which;
    EXPECT_EQ(global8("numGrabaciones"), expected_entries.size()) << which;
    for (size_t i = 0; i < expected_entries.size(); ++i)
      EXPECT_EQ(entry(static_cast<int>(i)), expected_entries[i]) << which << ", entry " << i;
    EXPECT_EQ(board().read16(block(kFullField)), 0) << which;
  }
}

// ---------------------------------------------------------------- playback

// The mode dialog takes 37 ms to draw before it opens the keypad's interrupt: a key pressed
// earlier is not seen.
constexpr uint64_t kDialogReadyNs = 50 * kMs;

// Recording 1 sits between two others, so a sample sent from outside it shows.
class Playback : public Recorder {
 protected:
  static constexpr size_t kLength = 200;
  void SetUp() override {
    Recorder::SetUp();
    put_recordings({Clip(3, -5), clip_, Clip(4, -7)});
    set_global8("numSong", 1);
  }
  // Chooses `mode` in the mode dialog as the operator does, then plays.
  void play_mode(int mode) {
    set_global8("state", kPlaying);
    press(keypad_key(mode), kDialogReadyNs, 100 * kMs);
    call("menu_modo_reproduccion");
    wait_for(kDrainNs);
  }
  // Plays with `handler` from `index`, as the dialog starts it.
  void play(const std::string& handler, uint32_t index, uint64_t max_ns = 5 * kSec) {
    board().write32(block(kIndexField), index);
    call("reproducir", {symbol(handler)}, max_ns);
    wait_for(kDrainNs);
  }
  // Time for the frames still in the transmit FIFO to reach the speaker.
  static constexpr uint64_t kDrainNs = 5 * kMs;

  const Clip clip_ = ramp(100, kLength);
};

TEST_F(Playback, EachModeSendsTheRecordingsSamplesAsItsFrames) {
  const Clip reversed(clip_.rbegin(), clip_.rend() - 1);  // the last sample down to the second
  const struct {
    int mode;
    std::vector<StereoFrame> sound;
  } cases[] = {{0, frames_of(clip_, 2)},
               {1, frames_of(clip_, 1)},
               {2, frames_of(clip_, 4)},
               {3, frames_of(reversed, 2)}};
  for (const auto& c : cases) {
    const SpeakerCapture& speaker = capture_speaker();
    play_mode(c.mode);
    EXPECT_EQ(speaker.sound(), c.sound) << "mode " << c.mode;
    EXPECT_EQ(board().read16(block(kPlayedField)), 0) << "mode " << c.mode;
    EXPECT_EQ(text_at(50, 100, 15, TextSize::kDouble), "REPRODUCIENDO:0");
    EXPECT_EQ(text_at(50, 132, 13), "KEYPAD 3 para");
  }
}

// A clip that ends on the run right after a counted second: that second is drawn and stays on
// the screen, although the foreground sees it only after the end.
TEST_F(Recorder, TheLastCountedSecondStaysOnScreenWhenTheClipEndsRightAfterIt) {
  for (int mode : {0, 1, 2}) {
    Recorder::SetUp();
    put_recordings({ramp(1, 8000)});
    set_global8("numSong", 0);
    set_global8("state", kPlaying);
    press(keypad_key(mode), kDialogReadyNs, 100 * kMs);
    call("menu_modo_reproduccion", {}, 5 * kSec);
    EXPECT_EQ(text_at(256, 50, 2, TextSize::kDouble), "1 ") << "mode " << mode;
  }
}

// Reverse: from the last sample down to the one after the first, two frames each, the seconds
// counting up from a fresh count; the sample at ini is never sent and the index stops on it. A
// recording with no samples sends nothing, at sample 0 as elsewhere, and the index stays on fin.
TEST_F(Recorder, ReversePlaybackStopsAboveTheFirstSample) {
  const struct {
    std::vector<Clip> clips;  // the played one is the last but `after` of them
    size_t after;
    uint64_t frames;
    std::string seconds;  // the field at (256, 50) once it has ended
  } cases[] = {
      {{ramp(1, 1)}, 0, 0, "  "},
      {{ramp(1, 2)}, 0, 2, "  "},
      {{Clip(3, -5), ramp(1, 8000), Clip(4, -7)}, 1, 2 * 7999, "  "},
      {{Clip(3, -5), ramp(1, 8001), Clip(4, -7)}, 1, 2 * 8000, "1 "},
      {{{}}, 0, 0, "  "},
      {{ramp(1, 3), {}, Clip(4, -7)}, 1, 0, "  "},
  };
  for (const auto& c : cases) {
    Recorder::SetUp();
    put_recordings(c.clips);
    const size_t played = c.clips.size() - 1 - c.after;
    set_global8("numSong", static_cast<uint8_t>(played));
    const Entry e = entry(static_cast<int>(played));
    const std::string what =
        "ini " + std::to_string(e.ini) + ", " + std::to_string(c.clips[played].size()) + " samples";
    const uint64_t frames = board().chip().iis().frames_sent();
    const SpeakerCapture& speaker = capture_speaker();
    set_global8("state", kPlaying);
    press(keypad_key(3), kDialogReadyNs, 100 * kMs);
    call("menu_modo_reproduccion", {}, 5 * kSec);
    wait_for(5 * kMs);

    EXPECT_EQ(board().chip().iis().frames_sent() - frames, c.frames) << what;
    const Clip& clip = c.clips[played];
    const Clip heard = clip.empty() ? Clip{} : Clip(clip.rbegin(), clip.rend() - 1);
    EXPECT_EQ(speaker.sound(), frames_of(heard, 2)) << what;
    EXPECT_EQ(text_at(256, 50, 2, TextSize::kDouble), c.seconds) << what;
    EXPECT_EQ(board().read32(block(kIndexField)), clip.empty() ? e.fin : e.ini) << what;
    EXPECT_EQ(board().read16(block(kPlayedField)), 0) << what;
  }
}

// A recording with no samples ends on the first run in every mode, also when it starts at
// sample 0 and its fin is the largest index there is.
TEST_F(Playback, ARecordingWithNoSamplesEndsAtOnceInEveryModeWithNothingSent) {
  const std::vector<Clip> layouts[] = {{{}}, {ramp(1, 3), {}}};
  for (const auto& clips : layouts) {
    for (int mode = 0; mode < 4; ++mode) {
      Recorder::SetUp();
      put_recordings(clips);
      const uint8_t empty = static_cast<uint8_t>(clips.size() - 1);
      set_global8("numSong", empty);
      const Entry e = entry(empty);
      ASSERT_EQ(e.fin, e.ini - 1);
      const uint64_t frames = board().chip().iis().frames_sent();
      // The dialog returns 100 ms after the key's release, then clears the working area (about
      // 100 ms) and the playback draws its screen.
      const uint64_t took = [&] {
        const uint64_t start = now_ns();
        play_mode(mode);
        return now_ns() - start;
      }();
      EXPECT_EQ(board().chip().iis().frames_sent(), frames) << "ini " << e.ini << ", mode " << mode;
      EXPECT_LT(took, kDialogReadyNs + 200 * kMs + 150 * kMs)
          << "ini " << e.ini << ", mode " << mode;
    }
  }
}

TEST_F(Playback, ARecordingWithNoSamplesIsHeldAtTheStartWhileKey7IsDown) {
  board().keypad().set_bounce(false);  // key 7 reads down from the start, however soon
  put_recordings({{}});
  set_global8("numSong", 0);
  ASSERT_EQ(entry(0), (Entry{0, kNoSamples}));
  const uint64_t frames = board().chip().iis().frames_sent();
  board().keypad().press(7);
  board().input().release(keypad_key(7), now_ns() + 350 * kMs);
  press(keypad_key(3), 300 * kMs, 100 * kMs);
  const uint64_t start = now_ns();
  play("timer0_playing", 0);
  EXPECT_GE(now_ns() - start, 300 * kMs) << "it ended before key 3";
  EXPECT_EQ(board().chip().iis().frames_sent(), frames);
  EXPECT_EQ(board().read32(block(kIndexField)), 0u);
}

// Key 7 held: backwards from where the playback was down to the sample after the first, then
// silent at the start; released: forwards from the first sample to the end.
TEST_F(Playback, Key7PlaysBackwardsHoldsAtTheStartAndReleasedPlaysForwards) {
  board().keypad().set_bounce(false);
  const Clip clip = ramp(1, 4000);  // 0.5 s at two frames a sample
  put_recordings({clip});
  set_global8("numSong", 0);
  press(keypad_key(7), 100 * kMs, 400 * kMs);
  const SpeakerCapture& speaker = capture_speaker();
  play("timer0_playing", 0);

  // Every sample goes out as two frames; one value a pair.
  const std::vector<StereoFrame> sound = speaker.sound();
  std::vector<int16_t> heard;
  size_t silent = 0;
  for (size_t i = 0; i < sound.size();) {
    if (sound[i] == StereoFrame{}) {
      ++silent, ++i;
      continue;
    }
    ASSERT_LT(i + 1, sound.size());
    ASSERT_EQ(sound[i], sound[i + 1]) << "frame " << i;
    ASSERT_EQ(sound[i].left, sound[i].right);
    heard.push_back(sound[i].left);
    i += 2;
  }
  // Forwards 1..a, backwards a + 1 down to 2, forwards 1..4000.
  const auto turn =
      std::adjacent_find(heard.begin(), heard.end(), [](int16_t x, int16_t y) { return y < x; });
  ASSERT_NE(turn, heard.end());
  const int16_t a = static_cast<int16_t>(*turn - 1);
  EXPECT_GT(a, 500) << "about 780 samples in 100 ms";
  std::vector<int16_t> expected = ramp(1, a);
  for (int16_t s = a + 1; s >= 2; --s) expected.push_back(s);
  expected.insert(expected.end(), clip.begin(), clip.end());
  EXPECT_EQ(heard, expected);
  // Held at the start from about 200 ms to 500 ms: silent frames in between.
  EXPECT_GT(silent, 15625u / 10u * 2u);
}

// Key 7 seen on the run right after the last sample went out: backwards from the last sample,
// never from the one past the recording.
TEST_F(Playback, Key7AtTheEndGoesBackFromTheLastSample) {
  board().keypad().set_bounce(false);
  board().keypad().press(7);
  board().input().release(keypad_key(7), now_ns() + 150 * kMs);
  press(keypad_key(3), 100 * kMs, 100 * kMs);
  const SpeakerCapture& speaker = capture_speaker();
  play("timer0_playing", entry(1).fin + 1);
  const Clip backwards(clip_.rbegin(), clip_.rend() - 1);  // the last sample down to the second
  EXPECT_EQ(speaker.sound(), frames_of(backwards, 2));
}

TEST_F(Playback, Key3StopsAPlaybackAtOnceAndItReturnsAfterTheRelease) {
  put_recordings({ramp(1, 20000)});  // 2.5 s
  set_global8("numSong", 0);
  press(keypad_key(3), 300 * kMs, 200 * kMs);
  const SpeakerCapture& speaker = capture_speaker();
  const uint64_t start = now_ns();
  play("timer0_playing", 0);
  const uint64_t took = now_ns() - start - kDrainNs;
  // The delay after the release counts loop_s / 1000 passes a millisecond, truncated: at
  // 5333333 passes a second, 100 ms are 6.25 us short.
  EXPECT_GE(took, 600 * kMs - 10'000) << "300 ms, 200 ms held, 100 ms after the release";
  EXPECT_LT(took, 700 * kMs);
  // The speaker hears one frame every 64 us from the start of the call; the last sound comes
  // out of the FIFO within four frames of the press.
  const auto last = std::find_if(speaker.frames.rbegin(), speaker.frames.rend(),
                                 [](const StereoFrame& f) { return f != StereoFrame{}; });
  const double last_ms = (speaker.frames.rend() - last) / 15.625;
  EXPECT_GE(last_ms, 300);
  EXPECT_LT(last_ms, 300.5);
}

// ---------------------------------------------------------------- keypad dialogue

TEST_F(Recorder, TheKeypadHandlerAnswersUnusableKeysOnlyInThePlayingState) {
  const std::string incorrecta = "-> Error tecla pulsada incorrecta";
  const std::string failure = "-> Error KEYPAD_FAILURE";
  const struct {
    uint8_t state;
    int key;              // -1: a press too short for the scan
    uint8_t stored;       // key afterwards (8 if unchanged)
    std::string message;  // on the message line, empty for none
  } cases[] = {
      {kPlaying, 0, 0, ""},           {kPlaying, 4, 4, ""},         {kPlaying, 7, 7, ""},
      {kPlaying, 5, 8, incorrecta},   {kPlaying, 6, 8, incorrecta}, {kPlaying, 8, 8, incorrecta},
      {kPlaying, 0xf, 8, incorrecta}, {kPlaying, -1, 8, failure},   {kErased, 9, 9, ""},
      {kWaiting, 0xc, 0xc, ""},       {kWaiting, -1, kFailure, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    set_global8("state", c.state);
    set_global8("key", 8);
    call("keypad_open", {symbol("isr_keypad")});
    if (c.key < 0)
      press(keypad_key(1), 10 * kMs, 10 * kMs);
    else
      press(keypad_key(c.key), 10 * kMs, 100 * kMs);
    wait_for(400 * kMs);
    call("keypad_close");
    const std::string what = "state " + std::to_string(c.state) + ", key " + std::to_string(c.key);
    EXPECT_EQ(global8("key"), c.stored) << what;
    const std::string line = text_at(30, 100, 34);
    if (c.message.empty())
      EXPECT_EQ(line, std::string(34, ' ')) << what;
    else
      EXPECT_EQ(line, c.message + std::string(34 - c.message.size(), ' ')) << what;
  }
}

TEST_F(Recorder, TheRecordingChoiceListsTheRecordingsAndTakesOnlyThemOr7) {
  put_recordings({ramp(1, 10), ramp(1, 10)});
  set_global8("state", kErased);
  press(keypad_key(2), 20 * kMs, 100 * kMs);
  press(keypad_key(3), 400 * kMs, 100 * kMs);
  press(keypad_key(1), 800 * kMs, 100 * kMs);
  const uint64_t took = timed_call("menu_reproducir");
  EXPECT_GT(took, 900 * kMs) << "2 and 3 name no recording";
  EXPECT_EQ(global8("numSong"), 1);
  EXPECT_EQ(text_at(11, 30, 26), "-> Elige grabacion,7 salir");
  EXPECT_EQ(text_at(60, 50, 10), "Grabacion ");
  EXPECT_EQ(text_at(60, 70, 10), "Grabacion ");
  EXPECT_EQ(text_at(60, 90, 10), std::string(10, ' '));
  EXPECT_EQ(text_at(150, 50, 1), "0");
  EXPECT_EQ(text_at(150, 70, 1), "1");

  // With no recording only 7 leaves.
  SetUp();
  press(keypad_key(0), 20 * kMs, 100 * kMs);
  press(keypad_key(7), 400 * kMs, 100 * kMs);
  EXPECT_GT(timed_call("menu_reproducir"), 500 * kMs);
  EXPECT_EQ(global8("numSong"), 7);
  EXPECT_EQ(text_at(60, 50, 10), std::string(10, ' '));
}

TEST_F(Playback, TheModeChoiceAnswersAnUnusableKeyAndStillSelects) {
  set_global8("state", kPlaying);
  std::string dialog, message, after_4;
  observe(300 * kMs, [&] { dialog = text_at(11, 30, 29); });
  press(keypad_key(4), kDialogReadyNs, 100 * kMs);  // stored, but no mode
  observe(600 * kMs, [&] { after_4 = text_at(60, 90, 23); });
  press(keypad_key(9), 700 * kMs, 100 * kMs);
  observe(1100 * kMs, [&] { message = text_at(30, 100, 33) + "|" + text_at(11, 30, 29); });
  press(keypad_key(2), 1200 * kMs, 100 * kMs);
  const SpeakerCapture& speaker = capture_speaker();
  call("menu_modo_reproduccion");
  wait_for(kDrainNs);
  EXPECT_EQ(dialog, "-> Elige modo de reproduccion");
  EXPECT_EQ(after_4, "Reproduccion lenta 1/2 ");
  EXPECT_EQ(message, "-> Error tecla pulsada incorrecta|" + std::string(29, ' '));
  EXPECT_EQ(speaker.sound(), frames_of(clip_, 4)) << "half speed";
}

TEST_F(Recorder, TheModeDialogDrawsItsRowsAndKey7GoesBack) {
  put_recordings({ramp(1, 10)});
  set_global8("numSong", 0);
  set_global8("state", kPlaying);
  std::vector<std::string> rows;
  observe(300 * kMs, [&] {
    for (int y : {50, 70, 90, 110}) rows.push_back(text_at(50, y, 1) + "|" + text_at(60, y, 29));
  });
  press(keypad_key(7), 400 * kMs, 100 * kMs);
  const uint64_t frames = board().chip().iis().frames_sent();
  call("menu_modo_reproduccion");
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "0|Reproduccion normal          ", "1|Reproduccion doble velocidad ",
                      "2|Reproduccion lenta 1/2       ", "3|Reproduccion inversa         "}));
  EXPECT_EQ(board().chip().iis().frames_sent(), frames) << "nothing played";
}

// ---------------------------------------------------------------- whole runs of main

using RecorderMain = FirmwareTest;

TEST_F(RecorderMain, TheFirstMenuIgnores5And8AndSalirSaysGoodbyeAndHalts) {
  // Durations count at the MCLK of the moment; the first run only lets sys_init raise it.
  run_for(1 * kMs);
  ASSERT_EQ(board().clock().mclk_hz(), 64'000'000u);
  // init_program draws the menu by 0.55 s; the clock is first drawn a second after it set
  // the time, in about 50 ms (on Unicorn, which prices a failed condition as run, 0.2 s later).
  EXPECT_EQ(run_for(2000 * kMs).reason, StopReason::kTimeLimit);
  EXPECT_EQ(console(), "\n\n***  Tirvanel");
  EXPECT_EQ(segs(), 0);
  const ScreenText menu = screen_text();
  const struct {
    int x, y;
    const char* text;
  } expected[] = {
      {40, 39, "1"},       {60, 40, "Grabar"},   {40, 59, "2"},      {60, 60, "Reproducir"},
      {40, 79, "3"},       {60, 80, "Eliminar"}, {40, 99, "0"},      {60, 100, "Salir"},
      {170, 20, "Fecha:"}, {220, 20, "12"},      {240, 20, "/"},     {250, 20, "1 "},
      {270, 20, "/"},      {280, 20, "18"},      {170, 40, "Hora:"}, {220, 40, "19"},
      {240, 40, ":"},      {250, 40, "10"},      {270, 40, ":"},     {280, 40, "1 "}};
  for (const auto& e : expected) EXPECT_EQ(menu.check(e.x, e.y, e.text), "");

  // 5 and 8 start nothing and show nothing: only the clock changes.
  const GreyImage before = screen();
  press(keypad_key(5), 100 * kMs, 100 * kMs);
  press(keypad_key(8), 400 * kMs, 100 * kMs);
  run_for(800 * kMs);
  EXPECT_EQ(board().read8(symbol("state")), kWaiting);
  EXPECT_EQ(board().read8(symbol("key")), 8);
  const GreyImage after = screen();
  for (int y = 60; y < 240; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(after.at(x, y), before.at(x, y)) << x << ", " << y;

  press(keypad_key(0), 100 * kMs, 100 * kMs);
  const RunResult r = run_for(2 * kSec);
  ASSERT_EQ(r.reason, StopReason::kHalted);
  EXPECT_EQ(board().describe(r.pc), "main");
  const ScreenText farewell = screen_text();
  EXPECT_EQ(farewell.check(30, 70, "    ADIOS !!", TextSize::kDouble), "");
  EXPECT_TRUE(farewell.find("Grabar").empty());
  EXPECT_TRUE(farewell.find("Fecha:").empty());
}

// ---------------------------------------------------------------- idle skipping

// Skipping the board's idle polling changes how fast it runs, not what the recorder does.
TEST(RecorderIdleSkip, RecordingAndPlayingGiveTheSameResultsWithoutSkipping) {
  struct Outcome {
    std::vector<uint8_t> store;
    std::vector<StereoFrame> sound;
    uint64_t cycle;
  };
  auto run = [](bool idle_skip) {
    SpeakerCapture speaker;  // outlives the board that writes to it
    Board board(BoardOptions{.idle_skip = idle_skip});
    board.boot(firmware_image());
    board.codec().set_microphone(std::make_unique<CountingMicrophone>());
    board.codec().set_speaker(&speaker);
    board.call("init_program");
    board.input().press(keypad_key(3), board.clock().picoseconds() / 1000 + 300 * kMs, 150 * kMs);
    board.call("grabar");
    const uint32_t size = board.read32(board.symbol("audioBlock") + kSizeField);
    board.write8(board.symbol("numSong"), 0);
    board.write32(board.symbol("audioBlock") + kIndexField, 0);
    board.call("reproducir", {board.symbol("timer0_playing")});
    return Outcome{board.read_bytes(kStore, 2 * size), speaker.sound(), board.clock().now()};
  };
  const Outcome skipping = run(true), stepping = run(false);
  ASSERT_GT(skipping.store.size(), 4000u);
  EXPECT_EQ(skipping.store, stepping.store);
  EXPECT_EQ(skipping.sound, stepping.sound);
  // A skip ends within a pass of the polling loop of where stepping would have seen the change:
  // the runs end within 10 us of each other, well inside one frame period (64 us).
  EXPECT_NEAR(static_cast<double>(skipping.cycle), static_cast<double>(stepping.cycle), 640);
}

}  // namespace
}  // namespace s3cev40::testing
