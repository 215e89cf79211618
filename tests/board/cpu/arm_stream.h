#pragma once
// Random ARMv4T instruction streams for the differential harness: data processing,
// multiplies, single and halfword transfers, swaps, block transfers and forward branches,
// with random conditions, and none of the encodings that differ between ARMv4T and ARMv5
// by design. r8..r11 hold addresses in the data area (only transfers' writeback moves them,
// and every 16 instructions they are set again), r12 a small offset.
#include <cstdint>
#include <random>
#include <vector>

namespace s3cev40 {

struct ArmStream {
  std::vector<uint32_t> code;  // ends with `b .`
  uint32_t end_offset;         // of that `b .` from the code's start
  uint32_t registers[16];      // r0..r14 at the start (r15 is the code's address)
  uint32_t cpsr;
  std::vector<uint8_t> data;
};

// `code_address` and `data_address` are where the stream and its data area will be; the
// bases point to the middle of the area, which must be 64 KiB (transfers reach 16 KiB from
// there) and have an address with bits 23..20 and 3..0 clear.
// Without `multiply_flags`, no multiply sets the flags (its C differs between ARMv4T and
// ARMv5, which only a per-instruction comparison can mask).
ArmStream make_arm_stream(uint32_t seed, size_t instructions, uint32_t code_address,
                          uint32_t data_address, uint32_t data_size, bool multiply_flags = true);

}  // namespace s3cev40
