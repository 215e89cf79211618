// The microphone's sound file reader on arbitrary bytes: a refusal is an AudioFileError,
// never a crash or an allocation beyond the frame cap; what it accepts plays.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "io/microphone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    s3cev40::DecodedSound sound = s3cev40::decode_sound(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.wav");
    if (sound.frames() > s3cev40::kMaxSoundFrames) __builtin_trap();
    if (sound.rate < s3cev40::kMinSoundRate || sound.rate > s3cev40::kMaxSoundRate)
      __builtin_trap();
    s3cev40::WavSource mic(std::move(sound), "fuzz.wav");
    for (int i = 0; i < 64; ++i) mic.next(15625.0);
  } catch (const s3cev40::AudioFileError&) {
  }
  return 0;
}
