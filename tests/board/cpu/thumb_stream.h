#pragma once
// Random ARMv4T Thumb instruction streams for the differential harness: shifts, adds and
// subtracts, the ALU operations, high-register operations, literal, register-offset,
// immediate-offset, halfword and SP-relative transfers, address generation, push and pop,
// LDMIA/STMIA, conditional and unconditional forward branches and BL pairs.
// r0..r4 are data; r6, r7 and SP point into the data area (moved only by writeback, push and
// pop, and set again from r8 and r9 every 16 instructions); r5 is a small offset.
#include <cstdint>
#include <vector>

#include "arm_stream.h"

namespace s3cev40 {

// As make_arm_stream; `code` holds halfwords two to a word and ends with `b .`.
ArmStream make_thumb_stream(uint32_t seed, size_t instructions, uint32_t data_address,
                            uint32_t data_size);

}  // namespace s3cev40
