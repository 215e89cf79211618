/*
 * Converts between cycles and picoseconds from a base point that moves at each frequency change,
 * so earlier time keeps the rate it ran at.
 */
#include "sim/clock.h"

namespace s3cev40 {

namespace {
constexpr unsigned __int128 kPsPerSecond = 1'000'000'000'000ULL;
}

void VirtualClock::set_mclk_hz(uint32_t hz) {
  if (hz == 0 || hz == hz_) return;
  // Must be computed while hz_ still holds the old frequency.
  base_ps_ = picoseconds_at(cycles_);
  base_cycle_ = cycles_;
  hz_ = hz;
  if (listener_) listener_();
}

uint64_t VirtualClock::picoseconds_at(uint64_t cycle) const {
  const unsigned __int128 elapsed = cycle > base_cycle_ ? cycle - base_cycle_ : 0;
  return base_ps_ + static_cast<uint64_t>(elapsed * kPsPerSecond / hz_);
}

uint64_t VirtualClock::cycles_for_ns(uint64_t ns) const {
  const unsigned __int128 cycles = static_cast<unsigned __int128>(ns) * hz_ / 1'000'000'000ULL;
  return ns > 0 && cycles == 0 ? 1 : static_cast<uint64_t>(cycles);
}

uint64_t VirtualClock::cycle_at_picoseconds(uint64_t ps) const {
  if (ps <= base_ps_) return base_cycle_;
  const unsigned __int128 delta = ps - base_ps_;
  // Rounds up so the time has been reached: at 8 MHz a cycle lasts 125000 ps, and 125001 ps gives
  // 2 cycles.
  return base_cycle_ + static_cast<uint64_t>((delta * hz_ + kPsPerSecond - 1) / kPsPerSecond);
}

void VirtualClock::reset() {
  cycles_ = base_cycle_ = base_ps_ = 0;
  hz_ = kClkinHz;
}

}  // namespace s3cev40
