#include "firmware_fixture.h"

#include <algorithm>

#include "cpu/instruction_cost.h"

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
  const std::vector<uint8_t> loop = {0x01, 0x00, 0x50, 0xe2, 0xfd, 0xff,
                                     0xff, 0x1a, 0x1e, 0xff, 0x2f, 0xe1};
  board_->write_bytes(kWaitLoop, loop);
  // A pass costs what the memory's timing makes the two instructions cost.
  const MemoryTiming& timing = board_->memory_timing();
  const uint64_t pass =
      instruction_cycles(arm_shape(kWaitLoop, 0xe2500001), timing, kWaitLoop, false) +
      instruction_cycles(arm_shape(kWaitLoop + 4, 0x1afffffd), timing, kWaitLoop + 4, false);
  const uint64_t passes = board_->clock().cycles_for_ns(ns) / pass;
  if (passes == 0) return;
  board_->call_address(kWaitLoop, {static_cast<uint32_t>(passes)}, ns + 1 * kSec, "wait loop");
}

uint32_t FirmwareTest::put_calling_handler(const std::string& function, uint32_t results,
                                           uint32_t ack_address, uint32_t ack_bits,
                                           uint32_t ispc_bits, uint32_t address) {
  constexpr uint32_t kIIspc = 0x01e00024;
  const uint32_t code[] = {
      0xe92d500f,  // push {r0-r3, r12, lr}
      0xe59f003c,  // ldr r0, function
      0xe1a0e00f,  // mov lr, pc
      0xe12fff10,  // bx r0
      0xe59f1034,  // ldr r1, results
      0xe5912000,  // ldr r2, [r1]          runs so far
      0xe2813004,  // add r3, r1, #4
      0xe7830102,  // str r0, [r3, r2, lsl #2]
      0xe2822001,  // add r2, r2, #1
      0xe5812000,  // str r2, [r1]
      0xe59f1020,  // ldr r1, ack_address
      0xe59f2020,  // ldr r2, ack_bits
      0xe5812000,  // str r2, [r1]
      0xe59f101c,  // ldr r1, ispc_address
      0xe59f201c,  // ldr r2, ispc_bits
      0xe5812000,  // str r2, [r1]
      0xe8bd500f,  // pop {r0-r3, r12, lr}
      0xe25ef004,  // subs pc, lr, #4
      symbol(function), results, ack_address, ack_bits, kIIspc, ispc_bits,
  };
  for (size_t i = 0; i < std::size(code); ++i)
    board_->write32(address + 4 * static_cast<uint32_t>(i), code[i]);
  board_->write32(results, 0);
  return address;
}

std::vector<uint32_t> FirmwareTest::handler_results(uint32_t results) {
  std::vector<uint32_t> out(board_->read32(results));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = board_->read32(results + 4 + 4 * static_cast<uint32_t>(i));
  return out;
}

uint32_t FirmwareTest::put_counting_handler(uint32_t counter, uint32_t ispc_bits,
                                            uint32_t address) {
  constexpr uint32_t kIIspc = 0x01e00024;
  const uint32_t code[] = {
      0xe92d0003,  // push {r0, r1}
      0xe59f001c,  // ldr r0, counter
      0xe5901000,  // ldr r1, [r0]
      0xe2811001,  // add r1, r1, #1
      0xe5801000,  // str r1, [r0]
      0xe59f0010,  // ldr r0, ispc_address
      0xe59f1010,  // ldr r1, ispc_bits
      0xe5801000,  // str r1, [r0]
      0xe8bd0003,  // pop {r0, r1}
      0xe25ef004,  // subs pc, lr, #4
      counter,    kIIspc, ispc_bits,
  };
  for (size_t i = 0; i < std::size(code); ++i)
    board_->write32(address + 4 * static_cast<uint32_t>(i), code[i]);
  board_->write32(counter, 0);
  return address;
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
