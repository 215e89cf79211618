/*
 * Converts between duration text and whole nanoseconds, in both directions.
 */
#include "io/duration.h"

#include <charconv>
#include <cmath>
#include <string>

namespace s3cev40 {

namespace {
struct Unit {
  std::string_view suffix;
  double ns;
};
// "s" comes last because ns, us and ms end in it too: tried first, it would leave "500m" of
// "500ms", which is refused.
constexpr Unit kUnits[] = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"min", 60e9}, {"s", 1e9}};
}  // namespace

std::optional<uint64_t> parse_duration_ns(std::string_view text) {
  for (const Unit& unit : kUnits) {
    if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
    const std::string number(text.substr(0, text.size() - unit.suffix.size()));
    // Keeps out signs, exponents and words such as "inf", some of which from_chars would accept.
    if (number.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    const double ns = std::round(value * unit.ns);
    // The limit lies just under 2^64, about 1.8447e19, so the cast stays in range.
    if (!(ns >= 0) || ns > 1.8e19) return std::nullopt;
    return static_cast<uint64_t>(ns);
  }
  return std::nullopt;
}

std::string duration_text(uint64_t ns) {
  constexpr uint64_t kMs = 1'000'000, kS = 1'000'000'000;
  if (ns > 0 && ns < kS && ns % kMs == 0) return std::to_string(ns / kMs) + "ms";
  // Adding a whole second keeps leading zeros: a remainder of 5 becomes 1000000005, then
  // "000000005".
  std::string fraction = std::to_string(kS + ns % kS).substr(1);  // nine digits
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return std::to_string(ns / kS) + (fraction.empty() ? "" : "." + fraction) + "s";
}

}  // namespace s3cev40
