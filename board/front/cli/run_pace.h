#pragma once
// The pace of a run (--speed): virtual seconds per wall-clock second, or as fast as it goes.
// The wall clock only decides when the next slice of virtual time may start; what the board
// does within its virtual time is the same at every pace.
//
// A board behind its pace by more than kMaxLag (slower than the pace asks, or held by a
// debugger) is paced afresh from where it is instead of rushing to catch up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace s3cev40 {

inline constexpr double kMinRunSpeed = 0.25, kMaxRunSpeed = 10;

// "max" is as fast as possible (nullopt); a number from kMinRunSpeed to kMaxRunSpeed is that
// many virtual seconds per wall second. Throws std::invalid_argument with the reason.
std::optional<double> parse_speed(const std::string& text);

class RunPace {
 public:
  using WallClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMaxLag{250};

  explicit RunPace(double speed) : speed_(speed) {}

  // The wall-clock moment the board, at virtual time `ps`, may go on; the first call sets
  // the pace's origin.
  WallClock::time_point due(uint64_t ps);

 private:
  void anchor(uint64_t ps, WallClock::time_point now);

  double speed_;
  bool anchored_ = false;
  WallClock::time_point anchor_wall_{};
  uint64_t anchor_ps_ = 0;
};

}  // namespace s3cev40
