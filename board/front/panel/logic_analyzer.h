#pragma once
// The panel's logic analyzer: the signals the VCD dump traces, kept for the last few seconds of
// virtual time and handed to the page as waveforms. It records only while a page looks (from
// the first request until the page says the view is closed, and on the board a reset makes
// meanwhile from its boot), through the same trace as a VCD dump, so the board runs as it does
// with a dump.
//
// The reply:
//   {"type":"waves","id":N,"end_ns":T,"span_ns":S,"signals":[{"name":"uart0.TXD","width":1,
//    "value":V,"changes":[[t,v],...],"dense":b},...]}
// where T is the latest time the trace has handed on (it stays WaveTrace::kLag behind the
// board), "value" the signal's level at T - S, and each change's t its time in ns after
// T - S. A signal that changes more than kMaxChanges times in the span is "dense": its changes
// are left out (the page draws a busy band). The IIS lines are made from their frames only for
// spans of at most kMaxIisFrames frames; longer, they are dense.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine/board.h"
#include "sim/wave_trace.h"

namespace s3cev40 {

class LogicAnalyzer final : private WaveTrace::Sink {
 public:
  static constexpr uint64_t kKeepPs = 4'000'000'000'000ULL;  // 4 s of history
  static constexpr uint64_t kMaxSpanNs = 4'000'000'000ULL;
  static constexpr size_t kMaxChanges = 4000;
  static constexpr size_t kMaxIisFrames = 200;
  static constexpr size_t kMaxKept = 200'000;  // changes kept per signal

  // Starts recording `board`. Throws std::runtime_error while a VCD dump holds its trace.
  explicit LogicAnalyzer(Board& board);
  ~LogicAnalyzer() override;
  LogicAnalyzer(const LogicAnalyzer&) = delete;
  LogicAnalyzer& operator=(const LogicAnalyzer&) = delete;

  // The reply to a page's request for `names` (as --vcd-signals takes them: groups, full or
  // short names; empty: none) over the last `span_ns`. Throws std::runtime_error (one line)
  // for an unknown name.
  std::string waves(int64_t id, const std::vector<std::string>& names, uint64_t span_ns);

 private:
  struct History {
    uint32_t start_value = 0;  // the value before the first kept change
    std::deque<WaveTrace::Change> changes;
  };
  void write(const WaveTrace::Change* changes, size_t count, const WaveTrace::IisFrame* frames,
             size_t frame_count) override;
  void forget_before(uint64_t ps);
  uint32_t value_at(const History& h, uint64_t ps) const;

  Board& board_;
  std::unique_ptr<WaveTrace> trace_;
  std::vector<History> histories_;  // by signal id
  std::deque<WaveTrace::IisFrame> frames_;
  uint64_t latest_ps_ = 0;  // the latest time handed on
};

}  // namespace s3cev40
