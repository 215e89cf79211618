#pragma once
// A 16-bit stereo WAV file made in memory (as `--speaker` writes one), for the page to save.
#include <string>
#include <vector>

#include "sim/audio.h"

namespace s3cev40 {

// The whole file: header and frames at `frame_rate` (rounded to whole hertz).
std::string wav_bytes(const std::vector<StereoFrame>& frames, double frame_rate);

}  // namespace s3cev40
