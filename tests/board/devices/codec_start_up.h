#pragma once
// The twelve L3 bytes of the firmware's codec start-up (uda1341ts_init): reset, 256fs and IIS;
// mixer mode; 0 dB; the ADC on, then both converters. The codec's model is driven with them
// and the firmware is checked to send them.
#include <vector>

#include "devices/uda1341ts.h"

namespace s3cev40::testing {

inline const std::vector<L3Byte>& codec_start_up() {
  constexpr L3Mode A = L3Mode::kAddress, D = L3Mode::kData;
  static const std::vector<L3Byte> bytes{{A, 0x16}, {D, 0x60}, {D, 0x20}, {A, 0x14},
                                         {D, 0xc2}, {D, 0xe1}, {A, 0x14}, {D, 0x00},
                                         {A, 0x16}, {D, 0x81}, {A, 0x16}, {D, 0x83}};
  return bytes;
}

}  // namespace s3cev40::testing
