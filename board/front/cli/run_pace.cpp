/*
 * Reads a speed and works out the wall-clock moment at which the board's virtual time falls due,
 * measured from an anchor that pairs the two clocks.
 */
#include "front/cli/run_pace.h"

#include <charconv>
#include <stdexcept>

namespace s3cev40 {

std::optional<double> parse_speed(const std::string& text) {
  if (text == "max") return std::nullopt;
  double speed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
  // Negated comparisons also refuse NaN, which from_chars can return.
  if (ec != std::errc() || end != text.data() + text.size() || !(speed >= kMinRunSpeed) ||
      !(speed <= kMaxRunSpeed))
    throw std::invalid_argument("'" + text +
                                "' is not a speed (0.25 to 10 virtual seconds per second, or "
                                "max for as fast as possible)");
  return speed;
}

void RunPace::anchor(uint64_t ps, WallClock::time_point now) {
  anchored_ = true;
  anchor_ps_ = ps;
  anchor_wall_ = now;
}

RunPace::WallClock::time_point RunPace::due(uint64_t ps) {
  const auto now = WallClock::now();
  // Board time behind the anchor would wrap the unsigned subtraction below.
  if (!anchored_ || ps < anchor_ps_) anchor(ps, now);
  // At speed 2, 4e12 ps past the anchor is due 2 s after it.
  const std::chrono::duration<double> ahead(static_cast<double>(ps - anchor_ps_) * 1e-12 / speed_);
  const auto at = anchor_wall_ + std::chrono::duration_cast<WallClock::duration>(ahead);
  if (now - at > kMaxLag) {
    anchor(ps, now);  // far behind: paced from here on
    return now;
  }
  return at;
}

}  // namespace s3cev40
