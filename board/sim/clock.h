#pragma once
// The board's one virtual clock, counted in MCLK cycles.
//
// Executed instructions advance it; nothing else does except idle skipping, which jumps
// it forward to the next scheduled event. MCLK's frequency follows the PLL settings, so
// converting cycles to seconds integrates over every frequency change.
#include <cstdint>
#include <functional>

namespace s3cev40 {

inline constexpr uint32_t kClkinHz = 8'000'000;

class VirtualClock {
 public:
  uint64_t now() const { return cycles_; }
  void advance(uint64_t cycles) { cycles_ += cycles; }
  // Moves the clock forward to `cycle` (never backwards).
  void jump_to(uint64_t cycle) {
    if (cycle > cycles_) cycles_ = cycle;
  }

  uint32_t mclk_hz() const { return hz_; }
  // Changes MCLK's frequency from the current cycle on.
  void set_mclk_hz(uint32_t hz);
  // Called after each change of frequency (the scheduler moves events set for a time).
  void set_frequency_listener(std::function<void()> listener) { listener_ = std::move(listener); }

  // Virtual time of a cycle at or after the last frequency change, in picoseconds.
  uint64_t picoseconds_at(uint64_t cycle) const;
  uint64_t picoseconds() const { return picoseconds_at(cycles_); }
  double seconds() const { return static_cast<double>(picoseconds()) * 1e-12; }

  // Cycles that `ns` nanoseconds last at the current frequency (at least 1 for ns > 0).
  uint64_t cycles_for_ns(uint64_t ns) const;
  // The cycle at which the virtual time reaches `ps` picoseconds, at the current frequency.
  uint64_t cycle_at_picoseconds(uint64_t ps) const;

  // Back to cycle 0 at CLKIN; the listener stays.
  void reset();

  // The cycle, the frequency and the last change's cycle and time (the listener is not told
  // of a loaded frequency: the events it would move are loaded too).
  template <class Visitor>
  void state(Visitor& v) {
    v("cycles", cycles_);
    v("mclk_hz", hz_);
    v("base_cycle", base_cycle_);
    v("base_ps", base_ps_);
  }

 private:
  uint64_t cycles_ = 0;
  uint32_t hz_ = kClkinHz;
  uint64_t base_cycle_ = 0;  // cycle of the last frequency change
  uint64_t base_ps_ = 0;     // virtual time at base_cycle_
  std::function<void()> listener_;
};

}  // namespace s3cev40
