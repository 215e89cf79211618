#pragma once
// Durations as people write them on the command line and in scenario files:
// "500ms", "2s", "1.5s", "250us", "10ns", "2min".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace s3cev40 {

// Nanoseconds, or nothing when the text is not a non-negative duration with a unit.
std::optional<uint64_t> parse_duration_ns(std::string_view text);
// `ns` as people read it, exactly (parse_duration_ns gives `ns` back): "0s", "250ms" for
// whole milliseconds below a second, else seconds with as many decimals as it takes ("2s",
// "1.5s", "1.610000312s").
std::string duration_text(uint64_t ns);

}  // namespace s3cev40
