#include "machine/history.h"

#include <algorithm>

namespace s3cev40 {

namespace {

// How many instructions a step back may step through from the start of a piece of work: far
// more than a slice holds, so reached only when the clock stands still.
constexpr uint64_t kMaxSteps = 100'000'000;

bool debugger_point_stop(const Board& board, const RunResult& r) {
  const Breakpoints& points = const_cast<Board&>(board).cpu().breakpoints();
  if (r.reason == StopReason::kBreakpoint) return points.debugger_at(r.pc);
  if (r.reason == StopReason::kWatchpoint)
    return points.covers(r.watch_address, WatchKind::kWrite) ||
           points.covers(r.watch_address, WatchKind::kRead) ||
           points.covers(r.watch_address, WatchKind::kAccess);
  return false;
}

// Where the board stands, as a result with nothing hit.
RunResult standing(Board& board) {
  return {StopReason::kTimeLimit, board.clock().now(), board.reg(15), {}};
}

}  // namespace

ConsoleMuted::ConsoleMuted(Board& board) : board_(board), sink_(board.console_sink()) {
  board_.set_console_sink(nullptr);
}

ConsoleMuted::~ConsoleMuted() { board_.set_console_sink(std::move(sink_)); }

History::History(Duration window) : window_(window) {}

size_t History::bytes() const {
  size_t total = 0;
  for (const Checkpoint& c : ring_) total += c.state.size() + c.items.size() * sizeof(Item);
  return total;
}

void History::before_work(Board& board) {
  if (!enabled()) return;
  const uint64_t now_ps = board.clock().picoseconds();
  const uint64_t spacing = window_.in_ps() / 10;
  if (changed_ || ring_.empty() || now_ps - ring_.back().ps >= spacing) take_checkpoint(board);
}

void History::take_checkpoint(Board& board) {
  Checkpoint c;
  try {
    c.state = board.save_state();
  } catch (const StateError&) {
    ring_.clear();  // the journal has a gap: the history starts again at the next checkpoint
    return;
  }
  changed_ = false;
  c.cycle = board.clock().now();
  c.ps = board.clock().picoseconds();
  ring_.push_back(std::move(c));
  const uint64_t now_ps = ring_.back().ps;
  const uint64_t start_ps = now_ps > window_.in_ps() ? now_ps - window_.in_ps() : 0;
  while (ring_.size() > 1 && (ring_[1].ps <= start_ps || ring_.size() > kMaxCheckpoints))
    ring_.pop_front();
}

void History::record(Board& board, bool step, uint64_t end_ps, const RunResult& result) {
  if (!enabled() || ring_.empty()) return;
  ring_.back().items.push_back({step, end_ps, board.clock().now()});
  // A run that stopped early cannot be replayed whole without the same stop: the next piece
  // of work starts from a checkpoint.
  if (!step && board.clock().picoseconds() < end_ps && result.reason != StopReason::kHalted)
    changed_ = true;
}

void History::load(Board& board, size_t checkpoint) {
  const std::vector<uint8_t>& state = ring_[checkpoint].state;
  board.load_state(state.data(), state.size());
}

// The last checkpoint strictly before `cycle`; ring_.size() when there is none.
size_t History::last_before(uint64_t cycle) const {
  for (size_t i = ring_.size(); i-- > 0;)
    if (ring_[i].cycle < cycle) return i;
  return ring_.size();
}

// A piece of work done again: a run goes on through the debugger's points to its end time,
// as it did when it was recorded.
RunResult History::replay_item(Board& board, const Item& item) {
  if (item.step) return board.step();
  RunResult r = standing(board);
  while (board.clock().picoseconds() < item.end_ps && !board.halted()) {
    r = board.run_until_ps(item.end_ps);
    if (!debugger_point_stop(board, r)) break;
  }
  return r;
}

void History::forget_after(size_t checkpoint) { ring_.resize(checkpoint + 1); }

RunResult History::at_start(Board& board) const {
  RunResult r = standing(board);
  r.history_start = true;
  return r;
}

RunResult History::step_back(Board& board) {
  const uint64_t now = board.clock().now();
  const size_t c = last_before(now);
  if (c == ring_.size()) return at_start(board);
  ConsoleMuted muted(board);
  std::vector<Item>& items = ring_[c].items;
  // The pieces of work that end before now are done again whole; the one under way at now is
  // stepped through, twice: to count its boundaries before now, then to the last of them.
  size_t whole = 0;
  while (whole < items.size() && items[whole].cycle_after < now) ++whole;
  uint64_t boundaries = 0;
  load(board, c);
  for (size_t i = 0; i < whole; ++i) replay_item(board, items[i]);
  for (uint64_t k = 0; k < kMaxSteps && board.clock().now() < now; ++k) {
    board.step();
    if (board.clock().now() < now) ++boundaries;
  }
  load(board, c);
  for (size_t i = 0; i < whole; ++i) replay_item(board, items[i]);
  items.resize(whole);
  for (uint64_t k = 0; k < boundaries; ++k) {
    board.step();
    items.push_back({true, 0, board.clock().now()});
  }
  forget_after(c);
  return standing(board);
}

// The last stop at a debugger's point that replaying checkpoint `checkpoint` meets before
// `before` (or at it, when `at_too`: the next checkpoint, taken at a stop, starts there).
std::optional<History::Hit> History::last_hit(Board& board, size_t checkpoint, uint64_t before,
                                              bool at_too) {
  load(board, checkpoint);
  std::optional<Hit> hit;
  const auto in_time = [&] {
    return board.clock().now() < before || (at_too && board.clock().now() == before);
  };
  const std::vector<Item>& items = ring_[checkpoint].items;
  for (size_t i = 0; i < items.size() && board.clock().now() < before; ++i) {
    const Item& item = items[i];
    if (item.step) {
      const RunResult r = board.step();
      if (!in_time()) break;
      if (debugger_point_stop(board, r) || board.cpu().breakpoints().debugger_at(r.pc))
        hit = Hit{i, 1, r};
      continue;
    }
    for (unsigned ordinal = 1; board.clock().picoseconds() < item.end_ps && !board.halted();
         ++ordinal) {
      const RunResult r = board.run_until_ps(item.end_ps);
      if (!in_time() || !debugger_point_stop(board, r)) break;
      hit = Hit{i, ordinal, r};
    }
  }
  return hit;
}

RunResult History::land_at_hit(Board& board, size_t checkpoint, const Hit& hit) {
  load(board, checkpoint);
  std::vector<Item>& items = ring_[checkpoint].items;
  for (size_t i = 0; i < hit.item; ++i) replay_item(board, items[i]);
  RunResult r = standing(board);
  const Item& item = items[hit.item];
  if (item.step)
    r = board.step();
  else
    for (unsigned n = 0; n < hit.ordinal; ++n) r = board.run_until_ps(item.end_ps);
  // The piece of work under way stays, to be stepped through by a step back; going on from
  // here starts a checkpoint.
  items.resize(hit.item + 1);
  forget_after(checkpoint);
  changed_ = true;
  return r;
}

RunResult History::continue_back(Board& board) {
  const uint64_t now = board.clock().now();
  const size_t last = last_before(now);
  if (last == ring_.size()) return at_start(board);
  ConsoleMuted muted(board);
  for (size_t c = last + 1; c-- > 0;) {
    const uint64_t before = c == last ? now : ring_[c + 1].cycle;
    if (const auto hit = last_hit(board, c, before, c != last)) return land_at_hit(board, c, *hit);
  }
  load(board, 0);
  ring_[0].items.clear();
  forget_after(0);
  return at_start(board);
}

}  // namespace s3cev40
