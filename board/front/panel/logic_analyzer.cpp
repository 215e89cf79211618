/*
 * Records the signal changes and IIS frames a WaveTrace delivers and answers queries over the
 * latest stretch of them as JSON. The constructor attaches the trace to the board; batches then
 * arrive in write(), which appends them to the histories and trims what is too old. waves()
 * flushes the trace first and then cuts out a window that ends at latest_ps_. The board must
 * outlive this object, since the destructor still asks it which trace is attached.
 */
#include "front/panel/logic_analyzer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace s3cev40 {

namespace {

using nlohmann::json;

// Relies on the IIS ids being consecutive from kIisLrck to kIisSdi.
bool is_iis(uint32_t id) { return id >= wave::kIisLrck && id <= wave::kIisSdi; }

}  // namespace

LogicAnalyzer::LogicAnalyzer(Board& board) : board_(board) {
  if (board_.wave_trace())
    throw std::runtime_error(
        "the board's signals go to the --vcd dump; the logic analyzer shows them when no dump "
        "runs");
  histories_.assign(wave::kSignalCount, History{});
  // The Sink base is private, so the conversion has to happen here, inside the class; make_unique
  // could not do it.
  WaveTrace::Sink& sink = *this;
  trace_ = std::make_unique<WaveTrace>(board_.clock(), wave::select_signals({}).ids, sink);
  // Starts at the trace's present time, so a request before the first change does not get a window
  // ending at 0.
  latest_ps_ = trace_->now_ps();
  board_.attach_wave_trace(trace_.get());
}

LogicAnalyzer::~LogicAnalyzer() {
  // Detaches only its own trace, so one attached to the board since then stays in place.
  if (board_.wave_trace() == trace_.get()) board_.attach_wave_trace(nullptr);
}

void LogicAnalyzer::write(const WaveTrace::Change* changes, size_t count,
                          const WaveTrace::IisFrame* frames, size_t frame_count) {
  for (size_t i = 0; i < count; ++i) {
    const WaveTrace::Change& c = changes[i];
    if (c.id >= histories_.size()) continue;
    History& h = histories_[c.id];
    h.changes.push_back(c);
    // The dropped change leaves its value in start_value, so value_at still knows the level before
    // the oldest change kept.
    if (h.changes.size() > kMaxKept) {  // a line that changes all the time: its last changes
      h.start_value = h.changes.front().value;
      h.changes.pop_front();
    }
    latest_ps_ = std::max(latest_ps_, c.ps);
  }
  frames_.insert(frames_.end(), frames, frames + frame_count);
  // Takes the batch's last frame as its latest, which relies on frames arriving in time order.
  if (frame_count) latest_ps_ = std::max(latest_ps_, frames[frame_count - 1].ps);
  // The test keeps the unsigned subtraction from wrapping during the first 4 s.
  if (latest_ps_ > kKeepPs) forget_before(latest_ps_ - kKeepPs);
}

// Keeps no change before `ps` but the last one, which gives the value there.
void LogicAnalyzer::forget_before(uint64_t ps) {
  for (History& h : histories_)
    while (!h.changes.empty() && h.changes.front().ps < ps) {
      h.start_value = h.changes.front().value;
      h.changes.pop_front();
    }
  while (!frames_.empty() && frames_.front().ps + frames_.front().span_ps < ps) frames_.pop_front();
}

uint32_t LogicAnalyzer::value_at(const History& h, uint64_t ps) const {
  // Needs the changes in time order: with changes at 10 and 20 ps, a query for 15 ps stops at the
  // second and returns the value of the first.
  uint32_t value = h.start_value;
  for (const WaveTrace::Change& c : h.changes) {
    if (c.ps > ps) break;
    value = c.value;
  }
  return value;
}

std::string LogicAnalyzer::waves(int64_t id, const std::vector<std::string>& names,
                                 uint64_t span_ns) {
  wave::Selection selection;
  try {
    // An empty list must not reach select_signals, which the constructor calls with one to choose
    // what to trace; the default Selection picks nothing.
    selection = names.empty() ? wave::Selection{} : wave::select_signals(names);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(e.what());
  }
  // Has to come before latest_ps_ is read, because what the flush hands to write() can move that
  // time on.
  trace_->flush(false);
  // The upper bound also keeps the conversion to ps from overflowing: 4,000,000,000 ns become
  // 4,000,000,000,000 ps, just the history that is kept.
  span_ns = std::clamp<uint64_t>(span_ns, 1, kMaxSpanNs);
  const uint64_t end = latest_ps_, span = span_ns * 1000;
  const uint64_t begin = end > span ? end - span : 0;
  // The IIS lines, made from the frames of the span when there are few enough.
  std::vector<WaveTrace::Change> iis;
  // Counting before expanding bounds the size of iis. A frame that merely overlaps an edge of the
  // span counts too.
  size_t frames_in_span = 0;
  for (const WaveTrace::IisFrame& f : frames_)
    if (f.ps + f.span_ps >= begin && f.ps <= end) ++frames_in_span;
  const bool iis_dense = frames_in_span > kMaxIisFrames;
  if (!iis_dense) {
    WaveTrace::IisLines lines;
    for (const WaveTrace::IisFrame& f : frames_)
      if (f.ps + f.span_ps >= begin && f.ps <= end) lines.expand(f, iis);
  }
  json signals = json::array();
  const std::vector<wave::SignalName>& catalogue = wave::signal_names();
  for (size_t n = 0; n < catalogue.size(); ++n) {
    if (n >= selection.names.size() || !selection.names[n]) continue;
    const wave::SignalName& s = catalogue[n];
    json changes = json::array();
    uint32_t value = 0;
    bool dense = false;
    // Changes up to begin only set the starting level; later ones are stored in whole ns after it.
    // With begin at 5,000 ps, a change at 8,500 ps gets t = 3. One change beyond kMaxChanges makes
    // the line dense.
    const auto add = [&](const WaveTrace::Change& c) {
      if (c.id != s.id) return;
      if (c.ps <= begin) {
        value = c.value;
      } else if (c.ps <= end) {
        dense = dense || changes.size() >= kMaxChanges;
        if (!dense) changes.push_back({(c.ps - begin) / 1000, c.value});
      }
    };
    if (is_iis(s.id)) {
      dense = iis_dense;
      if (!dense)
        for (const WaveTrace::Change& c : iis) add(c);
    } else {
      const History& h = histories_[s.id];
      // Covers a line with no kept change at or before begin, whose level is then start_value.
      value = value_at(h, begin);
      for (const WaveTrace::Change& c : h.changes) add(c);
    }
    // Up to kMaxChanges entries may have been gathered before the line proved dense, so they are
    // dropped.
    if (dense) changes = json::array();
    signals.push_back({{"name", s.scope + "." + s.name},
                       {"width", s.width},
                       {"value", value},
                       {"changes", std::move(changes)},
                       {"dense", dense}});
  }
  return json{{"type", "waves"},
              {"id", id},
              {"end_ns", end / 1000},
              {"span_ns", span_ns},
              {"signals", std::move(signals)}}
      .dump();
}

}  // namespace s3cev40
