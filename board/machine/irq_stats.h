#pragma once
// Interrupt timing of a run, per source: how many requests the controller latched, the
// latency from each request to its handler's first instruction, how long the handler ran, and
// which other sources (unmasked ones, which the CPU would take) were pending meanwhile.
//
// An IRQ handler runs from the CPU's entry (the moment the controller marks the source in
// service, at the interrupted instruction's boundary; the monitor's jump through the
// pseudo-vector costs nothing) until its in-service bit is cleared through I_ISPC, the last
// thing each handler does before it returns. A FIQ handler runs from its entry until its
// source's pending bit is cleared through F_ISPC. Requests that arrive while their source is
// still pending merge with it, as on the chip, and count once.
#include <array>
#include <cstdint>
#include <string>

#include "machine/board.h"
#include "soc/interrupt_controller.h"

namespace s3cev40 {

class IrqStats final : public InterruptWatcher {
 public:
  // Times in nanoseconds: bucket k counts values in [kBucketStart << (k - 1), kBucketStart << k),
  // bucket 0 those below kBucketStart, the last one everything above.
  static constexpr int kBuckets = 14;
  static constexpr uint64_t kBucketStart = 250;

  struct Spread {
    uint64_t count = 0, min = UINT64_MAX, max = 0;
    double sum = 0;
    std::array<uint64_t, kBuckets> histogram{};
    void add(uint64_t ns);
    double mean() const { return count ? sum / static_cast<double>(count) : 0; }
  };
  struct Source {
    uint64_t requests = 0;
    Spread latency, duration;
    // For each other source: in how many of this source's handler runs it was pending.
    std::array<uint64_t, kInterruptSources> pending_meanwhile{};
  };

  // Watches `board` from now until destroyed.
  explicit IrqStats(Board& board);
  ~IrqStats() override;
  IrqStats(const IrqStats&) = delete;
  IrqStats& operator=(const IrqStats&) = delete;

  // Goes on counting on `next`, a board made in place of the watched one (which is still
  // whole). A handler that was running when the old board went has no end: its run counts
  // with its latency, not its duration.
  void follow(Board& next);

  void lines_changed(uint32_t pending, uint32_t in_service) override;
  // The CPU entered the FIQ handler.
  void fiq_entered();

  const Source& source(int n) const { return sources_[n]; }
  // The table printed at the end of a run: one line per source that was requested.
  std::string table() const;

 private:
  uint64_t now_ns() const { return board_->clock().picoseconds() / 1000; }
  uint32_t waiting(uint32_t pending) const;
  void begin(int source);
  void end();
  void watch();
  void unwatch();

  Board* board_;
  std::array<Source, kInterruptSources> sources_{};
  std::array<uint64_t, kInterruptSources> requested_at_{};  // ns, while pending
  uint32_t pending_ = 0, in_service_ = 0;
  int running_ = -1;  // the source whose handler runs
  bool running_fiq_ = false;
  uint64_t started_at_ = 0;
  uint32_t meanwhile_ = 0;  // other sources pending during the handler run
};

}  // namespace s3cev40
