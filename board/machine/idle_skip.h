#pragma once
// Idle skipping: when the firmware only waits, the clock jumps to the next scheduled event
// instead of executing the wait. Three kinds of wait are recognised:
//
// - A loop polling device registers (one or several in turn, a key line and a timer count)
//   that read the same again and again with no device write in between. A loop's body is
//   what it reads between two reads of the same site (translated block, address); it is idle
//   when every site of its body has read the same value three times in a row, and, after a
//   skip, once more since (the events the skip ran changed nothing it sees). A device write
//   or an exception entry starts the count again. The jump stops where a value read may
//   change (Bus::value_valid_until). It is made at the next block boundary, and only when the
//   CPU's registers there are as they were at the same boundary in one of the last passes (a
//   wait may hold an inner loop of a fixed count): a loop that counts while it reads (a delay
//   loop reading a port) never comes back to a state and is not waiting. Reading the
//   registers is slow, so a boundary where a loop once passed the check is trusted from then
//   on (until the board resets).
// - A loop of one block that ran again with no device read between, and only loads and
//   compares (poll_loop.h): nothing it sees can change before the next event.
// - A branch to itself, where the run loop decides whether anything can wake the CPU.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/scheduler.h"

namespace s3cev40 {

class IdleSkip : public BusWatcher {
 public:
  // Disabled, it only counts device reads; the clock never jumps.
  IdleSkip(Scheduler& scheduler, bool enabled) : scheduler_(scheduler), enabled_(enabled) {}
  bool enabled() const { return enabled_; }

  void on_read(uint32_t address, uint32_t value, uint64_t valid_until) override;
  void on_write() override { forget_repeats(); }

  // The latest cycle a jump may reach (the end of the current run slice).
  void set_limit(uint64_t cycle) { limit_ = cycle; }
  // The translated block about to run.
  void enter_block(uint32_t address) { block_ = address; }
  // The block ran: a loop of one block is that block again with no device read between.
  void block_ran(uint32_t address) {
    last_block_ = address;
    last_block_reads_ = device_reads_;
  }
  // The block at `address` runs again at once, with no device read since.
  bool block_repeats(uint32_t address) const {
    return enabled_ && address == last_block_ && device_reads_ == last_block_reads_;
  }
  // Whether the block at `address`, `words` its `count` instructions, is ARM code that only
  // loads and compares. The CPU's state is read only for a block not seen before.
  bool only_polls_memory(uint32_t address, const uint32_t* words, size_t count, const Cpu& cpu);
  // Jumps the clock to the next event (or the limit), if there is one.
  void skip_to_next_event();
  // With a CPU, a polling loop's jump waits for its confirmation below; without one (a model
  // alone) it is made at the read.
  void confirm_jumps_at_blocks(bool on) { confirm_ = on; }
  // A polling loop asked for a jump (see above); at the block boundary `block`, with
  // `registers` a digest of the CPU's registers there, it is made or not.
  bool jump_pending() const { return pending_ != kNever; }
  bool trusted(uint32_t block) const { return trusted_.count(block) != 0; }
  void confirm_jump(uint32_t block, uint64_t registers);
  // The jump pending, at a trusted boundary.
  void jump();

  // The CPU entered an exception: reads before and after are not one loop.
  void note_exception() { forget_repeats(); }
  // An interrupt handler is about to run / has returned to the interrupted loop: the loop's
  // sites are kept across the handler, to be seen once more before the next skip (as after
  // a skip, since the handler, like an event, may have changed what the loop reads).
  void save_polling() { saved_sites_ = sites_; }
  void restore_polling();
  // Forgets every polling site (a board reset).
  void reset_polling();

  uint64_t skips() const { return skips_; }

 private:
  struct PollSite {
    uint32_t block = 0, address = 0, value = 0;
    unsigned repeats = 0;          // reads of the same value since it changed, no write since
    bool seen_since_skip = false;  // read since the last skip
    uint64_t valid_until = kNever;
    uint64_t last_read = 0;  // read sequence number, 0 for a free entry
  };
  static constexpr int kPollSites = 8;
  PollSite& site_for(uint32_t address, uint32_t value, uint64_t& previous_read);
  void forget_repeats();

  Scheduler& scheduler_;
  bool enabled_;
  uint64_t limit_ = kNever;
  uint32_t block_ = 0;
  std::array<PollSite, kPollSites> sites_{};
  std::array<PollSite, kPollSites> saved_sites_{};
  uint64_t reads_ = 0;  // polled reads, numbering the sites' last reads
  uint64_t device_reads_ = 0;
  uint64_t skips_ = 0;
  bool confirm_ = false;
  uint64_t pending_ = kNever;                 // the cycle a polling loop asked to jump to
  std::array<uint64_t, 16> recent_states_{};  // boundary and registers, hashed
  size_t next_state_ = 0;
  std::unordered_set<uint32_t> trusted_;

  uint32_t last_block_ = 0;
  uint64_t last_block_reads_ = 0;
  struct MemoryLoop {
    std::vector<uint32_t> words;
    bool pure;
  };
  std::unordered_map<uint32_t, MemoryLoop> memory_loops_;  // by block address
};

}  // namespace s3cev40
