#pragma once
// Assembles ARM or Thumb source with the cross toolchain into the bytes of a flat image
// linked at `origin`, for probe programs of the CPU engines. The assembler accepts ARMv6
// encodings, so probes can show that the ARM7TDMI traps them.
#include <cstdint>
#include <string>
#include <vector>

namespace s3cev40 {

std::vector<uint8_t> assemble(const std::string& source, uint32_t origin);

}  // namespace s3cev40
