#include "io/microphone.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace s3cev40 {

namespace {

constexpr size_t kResampleChunk = 4096;  // file frames given to the resampler per call
constexpr double kToneLevel = 0.5;       // of full scale, for "tone:HZ"

int16_t to_sample(float value) {
  const long s = std::lround(static_cast<double>(value) * 32768.0);
  return static_cast<int16_t>(std::clamp(s, -32768L, 32767L));
}

bool same_rate(double a, double b) { return std::fabs(a - b) <= 1e-9 * b; }

}  // namespace

// ---------------------------------------------------------------- tone

ToneSource::ToneSource(double frequency_hz, double level)
    : frequency_(frequency_hz), amplitude_(level * 32767.0) {
  if (!(frequency_hz > 0) || !std::isfinite(frequency_hz))
    throw std::invalid_argument("tone frequency must be a positive number of hertz");
  if (!(level >= 0 && level <= 1)) throw std::invalid_argument("tone level must be 0 to 1");
}

StereoFrame ToneSource::next(double frame_rate) {
  const double v = amplitude_ * std::sin(2 * std::numbers::pi * phase_);
  const auto s = static_cast<int16_t>(std::lround(v));
  phase_ += frequency_ / frame_rate;
  phase_ -= std::floor(phase_);
  return {s, s};
}

// ---------------------------------------------------------------- WAV file

WavSource::WavSource(const std::string& path) : path_(path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw AudioFileError(path + ": cannot open: no such file");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file)
    throw AudioFileError(path + ": not a sound file that can be read (" + sf_strerror(nullptr) +
                         ")");
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    throw AudioFileError(path + ": sound file without channels or rate");
  }
  std::vector<float> raw(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, raw.data(), info.frames);
  sf_close(file);
  if (got != info.frames) throw AudioFileError(path + ": sound file is truncated");
  file_rate_ = info.samplerate;
  samples_.resize(static_cast<size_t>(got) * 2);
  const size_t channels = static_cast<size_t>(info.channels);
  for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
    samples_[2 * f] = raw[f * channels];
    samples_[2 * f + 1] = raw[f * channels + (channels > 1 ? 1 : 0)];
  }
}

WavSource::~WavSource() {
  if (resampler_) src_delete(resampler_);
}

StereoFrame WavSource::next(double frame_rate) {
  if (same_rate(frame_rate, file_rate_)) {
    // At the file's own rate the samples pass unchanged.
    ratio_ = 0;
    resampled_.clear();
    resampled_next_ = 0;
    if (position_ >= file_frames()) return {};
    const size_t i = 2 * position_++;
    return {to_sample(samples_[i]), to_sample(samples_[i + 1])};
  }
  const double ratio = frame_rate / file_rate_;
  if (ratio != ratio_) {
    // A new rate: the resampler starts afresh from the file position reached so far.
    ratio_ = ratio;
    resampled_.clear();
    resampled_next_ = 0;
    input_done_ = false;
    if (resampler_) src_reset(resampler_);
  }
  if (resampled_next_ >= resampled_.size()) refill(frame_rate);
  if (resampled_next_ >= resampled_.size()) return {};
  const size_t i = resampled_next_;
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
  if (!resampler_) {
    int error = 0;
    resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
    if (!resampler_) throw AudioFileError(path_ + ": resampler: " + src_strerror(error));
  }
  while (resampled_.empty() && !input_done_) {
    const size_t input = std::min(kResampleChunk, file_frames() - position_);
    std::vector<float> out(2 * (static_cast<size_t>(std::ceil(input * ratio)) + 64));
    SRC_DATA data{};
    data.data_in = samples_.data() + 2 * position_;
    data.input_frames = static_cast<long>(input);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size() / 2);
    data.end_of_input = position_ + input >= file_frames() ? 1 : 0;
    data.src_ratio = ratio;
    if (const int error = src_process(resampler_, &data))
      throw AudioFileError(path_ + ": resampler: " + src_strerror(error));
    position_ += static_cast<size_t>(data.input_frames_used);
    out.resize(2 * static_cast<size_t>(data.output_frames_gen));
    resampled_ = std::move(out);
    // With the end given, the resampler is drained once a call produces nothing.
    if (data.end_of_input && data.output_frames_gen == 0 && position_ >= file_frames())
      input_done_ = true;
  }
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
    if (used == 0 || used != hz.size() || !(frequency > 0) || !std::isfinite(frequency))
      throw std::invalid_argument("'" + source + "': tone needs a positive frequency in hertz");
    return std::make_unique<ToneSource>(frequency, kToneLevel);
  }
  return std::make_unique<WavSource>(source);
}

}  // namespace s3cev40
