#pragma once
// Durations as people write them on the command line and in scenario files:
// "500ms", "2s", "1.5s", "250us", "10ns", "2min".
#include <cstdint>
#include <optional>
#include <string_view>

namespace s3cev40 {

// Nanoseconds, or nothing when the text is not a non-negative duration with a unit.
std::optional<uint64_t> parse_duration_ns(std::string_view text);

}  // namespace s3cev40
