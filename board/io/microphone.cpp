/*
 * Supplies stereo microphone frames from a generated tone or a decoded sound, one per next() call
 * at whatever frame rate the caller names. Sound files are decoded whole into left, right float
 * pairs and brought within a supported rate range first. WavSource then passes samples straight
 * through at the sound's own rate, or resamples them in chunks at any other. It also records how
 * many frames it gave at each rate, and state() restores a position by replaying that record.
 */
#include "io/microphone.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "io/host_file.h"

namespace s3cev40 {

namespace {

constexpr size_t kResampleChunk = 4096;  // file frames given to the resampler per call
constexpr double kToneLevel = 0.5;       // of full scale, for "tone:HZ"
// The most frames a saved position may hold: a day at the highest rate.
constexpr uint64_t kMaxReplayedFrames = 192000ULL * 86400;

// Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768. The value 1.0 would give
// 32768, one more than int16_t holds, and is clamped to 32767.
int16_t to_sample(float value) {
  const long s = std::lround(static_cast<double>(value) * 32768.0);
  return static_cast<int16_t>(std::clamp(s, -32768L, 32767L));
}

// The tolerance is relative: at 44100 Hz, rates within about 0.00004 Hz count as equal, which
// absorbs rounding in a computed rate.
bool same_rate(double a, double b) { return std::fabs(a - b) <= 1e-9 * b; }

}  // namespace

// ---------------------------------------------------------------- tone

ToneSource::ToneSource(double frequency_hz, double level)
    : frequency_(frequency_hz), amplitude_(level * 32767.0) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(frequency_hz > 0) || !std::isfinite(frequency_hz))
    throw std::invalid_argument("tone frequency must be a positive number of hertz");
  if (!(level >= 0 && level <= 1)) throw std::invalid_argument("tone level must be 0 to 1");
}

StereoFrame ToneSource::next(double frame_rate) {
  const double v = amplitude_ * std::sin(2 * std::numbers::pi * phase_);
  const auto s = static_cast<int16_t>(std::lround(v));
  // The phase counts cycles, not radians. A 1000 Hz tone at 8000 frames a second advances 0.125 a
  // frame and repeats every 8 frames. Accumulating it keeps the wave continuous when the frame
  // rate changes, and dropping whole cycles keeps precision over long runs.
  phase_ += frequency_ / frame_rate;
  phase_ -= std::floor(phase_);
  return {s, s};
}

// ---------------------------------------------------------------- WAV file

namespace {

// libsndfile reading from memory.
struct MemoryFile {
  std::string_view bytes;
  sf_count_t position = 0;
};

SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
  };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : size;
    // Clamped to the data, so the position stays between 0 and the size, as the read callback's
    // subtraction expects.
    m->position = std::clamp<sf_count_t>(base + offset, 0, size);
    return m->position;
  };
  io.read = [](void* out, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    // Near the end, only the bytes that remain are copied; at the end the count is 0.
    const sf_count_t n =
        std::clamp<sf_count_t>(static_cast<sf_count_t>(m->bytes.size()) - m->position, 0, count);
    std::memcpy(out, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
  io.tell = [](void* user) { return static_cast<MemoryFile*>(user)->position; };
  return io;
}

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

[[noreturn]] void refuse(const std::string& name, const std::string& problem) {
  throw AudioFileError(name + ": " + problem);
}

// Reads every frame of an open sound file as left, right pairs, in chunks, to its end.
DecodedSound read_frames(SNDFILE* file, const SF_INFO& info, const std::string& name) {
  if (info.channels < 1 || info.samplerate < 1) refuse(name, "sound file without channels or rate");
  const size_t channels = static_cast<size_t>(info.channels);
  // Keeps the buffer near 65536 floats whatever the channel count: stereo reads 32768 frames at a
  // time, six channels 10922. The minimum of one frame covers more than 65536 channels.
  const size_t chunk = std::max<size_t>(1, 65536 / channels);
  std::vector<float> raw(chunk * channels);
  DecodedSound sound{static_cast<double>(info.samplerate), {}};
  for (;;) {
    const sf_count_t got = sf_readf_float(file, raw.data(), static_cast<sf_count_t>(chunk));
    if (got <= 0) break;
    if (sound.frames() + static_cast<size_t>(got) > kMaxSoundFrames)
      refuse(name, "longer than " + std::to_string(kMaxSoundFrames) +
                       " frames, more than the microphone takes");
    for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
      sound.samples.push_back(raw[f * channels]);
      // Mono is copied to both sides; beyond two channels, only the first two are kept.
      sound.samples.push_back(raw[f * channels + (channels > 1 ? 1 : 0)]);
    }
  }
  // A read that returns nothing may mean the end or a failure; the error state tells them apart.
  if (sf_error(file) != SF_ERR_NO_ERROR)
    refuse(name, std::string("cannot read: ") + sf_strerror(file));
  return sound;
}

// Resamples the whole sound by `ratio` (within what libsamplerate takes in one step).
void resample_whole(DecodedSound& sound, double ratio, const std::string& name) {
  // Rounds up and leaves 16 frames spare: 1000 frames at ratio 2.5 reserve 2516. The frames
  // actually produced set the final size below.
  const size_t out_frames = static_cast<size_t>(std::ceil(sound.frames() * ratio)) + 16;
  if (out_frames > kMaxSoundFrames)
    refuse(name, "at " + std::to_string(static_cast<long>(sound.rate)) +
                     " Hz, too long to bring to a rate the codec can be fed from");
  std::vector<float> out(2 * out_frames);
  SRC_DATA data{};
  data.data_in = sound.samples.data();
  data.input_frames = static_cast<long>(sound.frames());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out_frames);
  data.src_ratio = ratio;
  data.end_of_input = 1;
  if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2))
    refuse(name, std::string("resampler: ") + src_strerror(error));
  out.resize(2 * static_cast<size_t>(data.output_frames_gen));
  sound.samples = std::move(out);
  sound.rate *= ratio;
}

// Brings a sound of an extreme rate within kMinSoundRate..kMaxSoundRate, in steps of at most
// the resampler's largest ratio.
void bring_rate_within_range(DecodedSound& sound, const std::string& name) {
  constexpr double kStep = 256;  // libsamplerate's largest ratio either way
  // A rate 1000 times too low is first raised 256 times, then by the remaining 3.90625. Each step
  // multiplies `rate`, which is what brings the loop to an end.
  while (sound.rate < kMinSoundRate)
    resample_whole(sound, std::min(kStep, kMinSoundRate / sound.rate), name);
  while (sound.rate > kMaxSoundRate)
    resample_whole(sound, std::max(1 / kStep, kMaxSoundRate / sound.rate), name);
}

}  // namespace

DecodedSound read_sound_file(const std::string& path) {
  int fd = -1;
  try {
    // Turns the opening error into the type used for every other sound problem; its text already
    // names the file.
    fd = open_regular_file(path);
  } catch (const HostFileError& e) {
    throw AudioFileError(e.what());
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  SF_INFO info{};
  // SF_FALSE leaves the descriptor to `closer`. As `closer` is declared earlier, it is destroyed
  // later, so the sound file is closed before its descriptor.
  const SoundFile file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!file)
    refuse(path, std::string("not a sound file that can be read (") + sf_strerror(nullptr) + ")");
  DecodedSound sound = read_frames(file.get(), info, path);
  bring_rate_within_range(sound, path);
  return sound;
}

DecodedSound decode_sound(std::string_view bytes, const std::string& name) {
  // libsndfile keeps a pointer to this object, so it must be declared before `file` and outlive
  // it. The samples are copied out, so `bytes` is needed only during the call.
  MemoryFile memory{bytes};
  SF_VIRTUAL_IO io = memory_io();
  SF_INFO info{};
  const SoundFile file(sf_open_virtual(&io, SFM_READ, &info, &memory));
  if (!file)
    refuse(name, std::string("not a sound file that can be read (") + sf_strerror(nullptr) + ")");
  DecodedSound sound = read_frames(file.get(), info, name);
  bring_rate_within_range(sound, name);
  return sound;
}

WavSource::WavSource(const std::string& path) : WavSource(read_sound_file(path), path) {}

WavSource::WavSource(DecodedSound sound, std::string name)
    : path_(std::move(name)), file_rate_(sound.rate), samples_(std::move(sound.samples)) {}

WavSource::~WavSource() {
  if (resampler_) src_delete(resampler_);
}

StereoFrame WavSource::next(double frame_rate) {
  // Run-length record of the calls: three at 44100 and then two at 8000 give {44100, 3}, {8000,
  // 2}. Silent frames after the sound's end count too, so a replay makes exactly as many calls.
  if (delivered_.empty() || delivered_.back().rate != frame_rate)
    delivered_.push_back({frame_rate, 0});
  ++delivered_.back().frames;
  if (same_rate(frame_rate, file_rate_)) {
    // At the file's own rate the samples pass unchanged.
    ratio_ = 0;
    // Zero in ratio_ equals no usable ratio, so a later move to another rate restarts the
    // resampler, and frames left from before are not used.
    resampled_.clear();
    resampled_next_ = 0;
    if (position_ >= file_frames()) return {};
    // position_ counts frames while samples_ holds two floats for each: frame 3 is at 6 and 7.
    const size_t i = 2 * position_++;
    return {to_sample(samples_[i]), to_sample(samples_[i + 1])};
  }
  const double ratio = frame_rate / file_rate_;
  if (ratio != ratio_) {
    // A new rate: the resampler starts afresh from the file position reached so far.
    ratio_ = ratio;
    resampled_.clear();
    resampled_next_ = 0;
    // Even after the earlier rate reached the end, the restarted resampler has to be drained
    // again.
    input_done_ = false;
    if (resampler_) src_reset(resampler_);
  }
  if (resampled_next_ >= resampled_.size()) refill(frame_rate);
  // Still empty after a refill means there is nothing more to give, so the caller gets a silent
  // frame.
  if (resampled_next_ >= resampled_.size()) return {};
  const size_t i = resampled_next_;
  // Indexes floats, hence two per frame.
  resampled_next_ += 2;
  return {to_sample(resampled_[i]), to_sample(resampled_[i + 1])};
}

// Resamples the next chunk of the file; leaves resampled_ empty once everything is delivered
// (or when the ratio is beyond what the resampler takes, which leaves the microphone silent).
void WavSource::refill(double frame_rate) {
  resampled_.clear();
  resampled_next_ = 0;
  const double ratio = frame_rate / file_rate_;
  if (!src_is_valid_ratio(ratio)) return;
  // Created on first need and kept until the destructor; rate changes only reset it.
  if (!resampler_) {
    int error = 0;
    resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
    if (!resampler_) throw AudioFileError(path_ + ": resampler: " + src_strerror(error));
  }
  // The resampler can take input before it produces output, so one call may yield nothing; the
  // loop goes on until frames appear or the end is drained.
  while (resampled_.empty() && !input_done_) {
    const size_t input = std::min(kResampleChunk, file_frames() - position_);
    // Room for the expected output plus 64 frames: 4096 frames at ratio 0.5 reserve 2112. The
    // spare also gives the tail somewhere to go once `input` is 0.
    std::vector<float> out(2 * (static_cast<size_t>(std::ceil(input * ratio)) + 64));
    SRC_DATA data{};
    data.data_in = samples_.data() + 2 * position_;
    data.input_frames = static_cast<long>(input);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size() / 2);
    // Set for the last chunk and for the empty calls after it, which makes the resampler release
    // the frames it still holds.
    data.end_of_input = position_ + input >= file_frames() ? 1 : 0;
    data.src_ratio = ratio;
    if (const int error = src_process(resampler_, &data))
      throw AudioFileError(path_ + ": resampler: " + src_strerror(error));
    // Advances by what was consumed, not what was offered, so any input left over is offered
    // again. position_ can therefore be ahead of the frames already handed out.
    position_ += static_cast<size_t>(data.input_frames_used);
    out.resize(2 * static_cast<size_t>(data.output_frames_gen));
    resampled_ = std::move(out);
    // With the end given, the resampler is drained once a call produces nothing.
    if (data.end_of_input && data.output_frames_gen == 0 && position_ >= file_frames())
      input_done_ = true;
  }
}

std::string WavSource::kind() const {
  // Formatted with %g so that a whole rate reads "44100" without trailing decimals.
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", file_rate_);
  return "a sound of " + std::to_string(file_frames()) + " frames at " + rate + " Hz";
}

void WavSource::state(StateVisitor& v) {
  // A copy, so the loaded runs can be compared with the current ones before anything is changed.
  std::vector<Run> runs = delivered_;
  v("delivered", runs);
  // Already there: the resampler is as it would be after the replay.
  if (!v.loading() || runs == delivered_) return;
  // Everything that next() depends on goes back to the start of the sound, the resampler's history
  // included; otherwise the replay would give different frames.
  delivered_.clear();
  position_ = 0;
  ratio_ = 0;
  resampled_.clear();
  resampled_next_ = 0;
  input_done_ = false;
  if (resampler_) src_reset(resampler_);
  for (const Run& run : runs) {
    // Limits how long replaying one run can take, and refuses a zero, negative or NaN rate before
    // it is used in a division.
    if (!(run.rate > 0) || run.frames > kMaxReplayedFrames)
      throw StateError("the microphone's position is out of range");
    // The frames are thrown away; the calls matter for their effect on the position, the resampler
    // and delivered_, which they rebuild.
    for (uint64_t i = 0; i < run.frames; ++i) next(run.rate);
  }
}

std::string ToneSource::kind() const {
  char hz[32];
  std::snprintf(hz, sizeof hz, "%g", frequency_);
  return std::string("a tone of ") + hz + " Hz";
}

// ---------------------------------------------------------------- choice

std::unique_ptr<AudioSource> open_microphone(const std::string& source) {
  if (source == "silence") return std::make_unique<SilenceSource>();
  if (source.rfind("tone:", 0) == 0) {
    const std::string hz = source.substr(5);
    size_t used = 0;
    double frequency = 0;
    try {
      frequency = std::stod(hz, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole text must be a number: "tone:440" uses all 3 characters, "tone:440x" only 3 of 4
    // and is refused. For "tone:" the conversion throws, leaving `used` at 0, and infinity fails
    // the last test.
    if (used == 0 || used != hz.size() || !(frequency > 0) || !std::isfinite(frequency))
      throw std::invalid_argument("'" + source + "': tone needs a positive frequency in hertz");
    return std::make_unique<ToneSource>(frequency, kToneLevel);
  }
  // Any other text is taken as a path, so a file actually called "silence" has to be given as
  // "./silence".
  return std::make_unique<WavSource>(source);
}

}  // namespace s3cev40
