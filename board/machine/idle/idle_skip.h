#pragma once
// Idle skipping: when the firmware only waits, the clock jumps to the next scheduled event
// instead of executing the wait. Three kinds of wait are recognised:
//
// - A loop polling device registers (one or several in turn, a key line and a timer count)
//   that read the same again and again with no device write in between. A loop's body is
//   what it reads between two reads of the same site (the accessing instruction as the CPU
//   engine names it, and the address); it is idle when every site of its body has read the
//   same value three times in a row, and, after a skip or an interrupt handler, has gone
//   round once more since (what the events or the handler changed, in the registers or in
//   memory it reads between them, it has seen). A device write or an exception entry starts
//   the count again. The jump stops where a value read may change (Bus::value_valid_until).
//   It is made where the CPU's run stops after that read, and only when the CPU's registers
//   there are as they were at the same place in one of the last passes (a wait may hold an
//   inner loop of a fixed count): a loop that counts while it reads (a delay loop reading a
//   port) never comes back to a state and is not waiting. The jump is by whole passes (the
//   cycles between the two sightings of that state), so that the CPU runs the rest of the
//   last pass itself and meets the event at the instruction it would have met it at without
//   skipping: where in a loop an input or an interrupt arrives is what the firmware sees.
// - A loop of one block in RAM that only loads and compares (poll_loop.h) and went round once
//   with no device access: nothing it sees can change before the next event. The run loop
//   finds these (Board::watch_memory_wait).
// - A branch to itself, where the run loop decides whether anything can wake the CPU.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/bus.h"
#include "sim/scheduler.h"
#include "sim/state.h"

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
  // The instruction (or translated block) making the device accesses that follow.
  void set_site(uint32_t address) { block_ = address; }
  // Jumps the clock to the next event (or the limit), if there is one.
  void skip_to_next_event();
  // Jumps the clock by as many passes of `pass` cycles as end before the next event (or the
  // limit): the CPU runs the rest itself and meets the event where it would have. Returns
  // the passes skipped.
  uint64_t skip_whole_passes(uint64_t pass);
  // With a CPU, a polling loop's jump waits for its confirmation below; without one (a model
  // alone) it is made at the read.
  void confirm_jumps_at_blocks(bool on) { confirm_ = on; }
  // A polling loop asked for a jump (see above); where the run stopped, `place` (the PC and
  // the return address: a polled register read in a function shared by several loops stops
  // at one PC for all of them), with `registers` a digest of the CPU's registers there, it is
  // made or not.
  bool jump_pending() const { return pending_ != kNever; }
  void confirm_jump(uint64_t place, uint64_t registers);

  // The CPU entered an exception: reads before and after are not one loop.
  void note_exception() { forget_repeats(); }
  // An interrupt handler is about to run / has returned to the interrupted loop: the loop's
  // sites are kept across the handler, to be seen once more before the next skip (as after
  // a skip, since the handler, like an event, may have changed what the loop reads).
  void save_polling() { saved_sites_ = sites_; }
  // The polling sites and counts: what decides the next jump.
  void state(StateVisitor& v);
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
    bool operator==(const PollSite&) const = default;
    template <class V>
    void state(V& v) {
      v("block", block), v("address", address), v("value", value), v("repeats", repeats);
      v("seen_since_skip", seen_since_skip), v("valid_until", valid_until);
      v("last_read", last_read);
    }
  };
  static constexpr int kPollSites = 8;
  PollSite& site_for(uint32_t address, uint32_t value, uint64_t& previous_read);
  void jump();
  void forget_repeats();

  Scheduler& scheduler_;
  bool enabled_;
  uint64_t limit_ = kNever;
  uint32_t block_ = 0;
  std::array<PollSite, kPollSites> sites_{};
  std::array<PollSite, kPollSites> saved_sites_{};
  uint64_t reads_ = 0;       // polled reads, numbering the sites' last reads
  uint64_t fresh_from_ = 0;  // the read count at the last skip or return from a handler
  uint64_t device_reads_ = 0;
  uint64_t skips_ = 0;
  bool confirm_ = false;
  uint64_t pending_ = kNever;  // the cycle a polling loop asked to jump to
  struct SeenState {
    uint64_t state = 0;  // boundary and registers, hashed
    uint64_t cycle = 0;  // when it was last seen
  };
  std::array<SeenState, 16> recent_states_{};
  size_t next_state_ = 0;
};

}  // namespace s3cev40
