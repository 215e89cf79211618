#pragma once
// A span of virtual time, held in picoseconds. Conversions from coarser units saturate at
// the largest duration instead of wrapping, so "forever" written in seconds stays forever.
#include <compare>
#include <cstdint>
#include <limits>

namespace s3cev40 {

class Duration {
 public:
  constexpr Duration() = default;

  static constexpr Duration ps(uint64_t n) { return Duration(n); }
  static constexpr Duration ns(uint64_t n) { return Duration(scale(n, 1'000)); }
  static constexpr Duration us(uint64_t n) { return Duration(scale(n, 1'000'000)); }
  static constexpr Duration ms(uint64_t n) { return Duration(scale(n, 1'000'000'000)); }
  static constexpr Duration seconds(uint64_t n) { return Duration(scale(n, kPsPerSecond)); }
  static constexpr Duration max() { return Duration(kMax); }

  constexpr uint64_t in_ps() const { return ps_; }
  // Whole nanoseconds (truncated); max() stays the largest count.
  constexpr uint64_t in_ns() const { return ps_ == kMax ? kMax : ps_ / 1'000; }
  constexpr double in_seconds() const { return static_cast<double>(ps_) * 1e-12; }
  constexpr bool is_max() const { return ps_ == kMax; }

  constexpr Duration operator+(Duration o) const {
    return Duration(ps_ > kMax - o.ps_ ? kMax : ps_ + o.ps_);
  }
  // Never below zero.
  constexpr Duration operator-(Duration o) const { return Duration(ps_ > o.ps_ ? ps_ - o.ps_ : 0); }
  constexpr Duration operator*(uint64_t n) const { return Duration(scale(ps_, n)); }
  constexpr Duration& operator+=(Duration o) { return *this = *this + o; }
  constexpr auto operator<=>(const Duration&) const = default;

  static constexpr uint64_t kPsPerSecond = 1'000'000'000'000ULL;

 private:
  static constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  constexpr explicit Duration(uint64_t ps) : ps_(ps) {}
  static constexpr uint64_t scale(uint64_t n, uint64_t factor) {
    return factor != 0 && n > kMax / factor ? kMax : n * factor;
  }

  uint64_t ps_ = 0;
};

// A virtual time point, `d` after `ps` picoseconds, saturating.
constexpr uint64_t ps_after(uint64_t ps, Duration d) { return (Duration::ps(ps) + d).in_ps(); }

}  // namespace s3cev40
