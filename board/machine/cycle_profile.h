#pragma once
// Where the CPU's cycles go, in the board's cycles, over a window of virtual time: the cycles
// from each instruction's start to the next one's (so a wait that idle skipping jumps over is
// the waiting instruction's), and the calls between functions with the cycles each call took,
// its callees' included.
//
// Calls are the transfers made by BL (ARM or Thumb), BLX, and `mov lr, pc` followed by a
// branch through a register; a call returns when the CPU reaches the address after it. An
// exception starts a call graph of its own (an interrupt handler is a root, its cycles not
// the interrupted function's), which ends when the CPU is back where it was interrupted.
// Calls under way when the window opens are not seen: their functions' own cycles count,
// their returns are ignored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/callgrind_file.h"
#include "io/line_table.h"
#include "machine/board.h"
#include "sim/event.h"

namespace s3cev40 {

class CycleProfile final : private ExecutionWatcher {
 public:
  // A call site's calls of one function: how many, and their cycles with their callees'.
  struct Calls {
    uint64_t count = 0, inclusive = 0;
  };
  struct Arc {
    uint32_t site, callee;  // the calling instruction, the callee's first one (bit 0: Thumb)
    bool operator<(const Arc& o) const {
      return site != o.site ? site < o.site : callee < o.callee;
    }
  };

  // Profiles `board` from virtual time `from_ps` until `to_ps` (kNever: until stop()).
  CycleProfile(Board& board, uint64_t from_ps, uint64_t to_ps);
  ~CycleProfile() override;
  CycleProfile(const CycleProfile&) = delete;
  CycleProfile& operator=(const CycleProfile&) = delete;

  // Ends the profile now, if it is on; the figures stay.
  void stop();
  bool started() const { return start_cycle_.has_value(); }
  bool running() const { return running_; }

  // Each instruction's cycles and the times it ran, by address.
  struct Tally {
    uint64_t cycles = 0, runs = 0;
  };
  std::map<uint32_t, Tally> instructions() const;
  const std::map<Arc, Calls>& calls() const { return calls_; }
  // Every cycle of the window: the sum of the instructions' cycles.
  uint64_t total_cycles() const { return total_; }
  // The window as it ran, in virtual time (picoseconds).
  uint64_t start_ps() const { return start_ps_; }
  uint64_t end_ps() const { return end_ps_; }

 private:
  struct Frame {
    Arc arc;
    uint32_t return_pc;
    uint64_t cost_at_entry;  // the graph's cycles when it was called
  };
  // One call graph: the code that runs from an exception's entry until it returns (the
  // first one: whatever ran when the window opened).
  struct Graph {
    std::vector<Frame> frames;
    uint64_t cost = 0;  // cycles spent in this graph (not in the exceptions it was interrupted by)
    std::optional<uint32_t> resume_pc;  // where the interrupted code goes on
  };

  void start();
  void instruction(uint32_t pc, uint64_t cycle) override;
  void exception(CpuException kind, uint32_t resume, uint32_t handler, uint64_t cycle) override;
  void charge(uint64_t cycle);
  void follow(uint32_t from, uint32_t to);
  bool returned(uint32_t pc);
  std::optional<uint32_t> call_return(uint32_t from);
  void pop_frame(Graph& graph);
  Tally& tally(uint32_t pc);
  uint32_t word_at(uint32_t address);

  Board& board_;
  Event start_event_, stop_event_;
  uint64_t to_ps_;
  bool running_ = false;
  std::optional<uint64_t> start_cycle_;
  uint64_t start_ps_ = 0, end_ps_ = 0, total_ = 0;
  uint32_t last_pc_ = 0;
  uint64_t last_cycle_ = 0;
  std::vector<Graph> graphs_;
  // Cycles per instruction: a table over the image's extent, a map elsewhere.
  uint32_t table_base_ = 0;
  std::vector<Tally> table_;  // by (pc - table_base_) / 2
  std::unordered_map<uint32_t, Tally> elsewhere_;
  std::map<Arc, Calls> calls_;
};

// The profile by function and source line: `image`'s symbols name the functions, `lines`
// gives each address its line.
CallgrindProfile callgrind_profile(const CycleProfile& profile, const ElfImage& image,
                                   const LineTable& lines);

}  // namespace s3cev40
