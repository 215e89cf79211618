#include "firmware_fixture.h"

#include <algorithm>

namespace s3cev40::testing {

const ElfImage& firmware_image() {
  static const ElfImage image = ElfImage::load(FIRMWARE_ELF);
  return image;
}

std::vector<StereoFrame> SpeakerCapture::sound() const {
  auto loud = [](const StereoFrame& f) { return f != StereoFrame{}; };
  const auto first = std::find_if(frames.begin(), frames.end(), loud);
  const auto last = std::find_if(frames.rbegin(), frames.rend(), loud).base();
  return first < last ? std::vector<StereoFrame>(first, last) : std::vector<StereoFrame>{};
}

SpeakerCapture& FirmwareTest::capture_speaker() {
  speaker_capture_ = std::make_unique<SpeakerCapture>();
  board_->codec().set_speaker(speaker_capture_.get());
  return *speaker_capture_;
}

void FirmwareTest::wait_for(uint64_t ns) {
  // subs r0, r0, #1; bne .-4; bx lr: two instructions per pass.
  const std::vector<uint8_t> loop = {0x01, 0x00, 0x50, 0xe2, 0xfd, 0xff, 0xff, 0x1a,
                                     0x1e, 0xff, 0x2f, 0xe1};
  board_->write_bytes(kWaitLoop, loop);
  const uint64_t passes = board_->clock().cycles_for_ns(ns) / (2 * kCyclesPerInstruction);
  if (passes == 0) return;
  board_->call_address(kWaitLoop, {static_cast<uint32_t>(passes)}, ns + 1 * kSec, "wait loop");
}

uint32_t FirmwareTest::put_string(const std::string& text, uint32_t address) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  board_->write_bytes(address, bytes);
  return address;
}

std::vector<std::pair<uint32_t, uint32_t>> FirmwareTest::writes_between(uint32_t begin,
                                                                        uint32_t end) const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Access& a : board_->bus().trace())
    if (a.write && a.address >= begin && a.address < end) out.emplace_back(a.address, a.value);
  return out;
}

}  // namespace s3cev40::testing
