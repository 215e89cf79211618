#pragma once
// The run's recent past, for a debugger that goes backwards. The board keeps checkpoints (its
// whole state, save_state) at a spacing of a tenth of the window, and after each one the
// pieces of work the run loop did (a slice run to its end time, or one instruction stepped):
// since the board is deterministic, loading a checkpoint and doing the same work again comes
// to the same states, cycle for cycle. A point of the past is found by its clock cycle.
//
// A checkpoint is also taken where the journal could not be replayed from the one before:
// after anything from outside (the debugger wrote memory or registers, keys were typed), and
// after a run that ended before its end time (a breakpoint, a watchpoint, an interrupt).
//
// Memory is bounded: checkpoints older than the window go (the one the window starts in
// stays), and at most kMaxCheckpoints are kept.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "machine/board.h"
#include "sim/duration.h"

namespace s3cev40 {

class History {
 public:
  static constexpr size_t kMaxCheckpoints = 24;

  // A zero window keeps nothing: every step back is at the history's start.
  explicit History(Duration window);

  bool enabled() const { return window_.in_ps() != 0; }
  // Before a piece of work: a checkpoint when one is due.
  void before_work(Board& board);
  // After it: `step` or a run to `end_ps`, which gave `result`.
  void record(Board& board, bool step, uint64_t end_ps, const RunResult& result);
  // Something from outside changed the board: the next piece of work starts a checkpoint.
  void changed() { changed_ = true; }

  // To the instruction boundary before the current one. history_start is set (and the board
  // left as it is) when there is none in the window.
  RunResult step_back(Board& board);
  // Back to the last stop at a debugger's breakpoint or watchpoint before now; to the window's
  // start (history_start set) when there is none.
  RunResult continue_back(Board& board);

  size_t checkpoints() const { return ring_.size(); }
  size_t bytes() const;

 private:
  struct Item {
    bool step;
    uint64_t end_ps;       // a run's end time
    uint64_t cycle_after;  // the clock once it was done
  };
  struct Checkpoint {
    std::vector<uint8_t> state;
    uint64_t cycle, ps;
    std::vector<Item> items;
  };
  // A stop at a debugger's point while replaying: the `ordinal`th inside item `item`.
  struct Hit {
    size_t item;
    unsigned ordinal;
    RunResult result;
  };

  void take_checkpoint(Board& board);
  void load(Board& board, size_t checkpoint);
  size_t last_before(uint64_t cycle) const;
  RunResult replay_item(Board& board, const Item& item);
  std::optional<Hit> last_hit(Board& board, size_t checkpoint, uint64_t before, bool at_too);
  RunResult land_at_hit(Board& board, size_t checkpoint, const Hit& hit);
  RunResult at_start(Board& board) const;
  void forget_after(size_t checkpoint);

  Duration window_;
  std::deque<Checkpoint> ring_;
  bool changed_ = true;
  bool replaying_ = false;
};

// Mutes the board's console while the past is replayed: what the UART sends again was shown.
class ConsoleMuted {
 public:
  explicit ConsoleMuted(Board& board);
  ~ConsoleMuted();

 private:
  Board& board_;
  std::function<void(uint8_t)> sink_;
};

}  // namespace s3cev40
