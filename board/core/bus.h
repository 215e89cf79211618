#pragma once
// Dispatches device-window accesses to the models, keeps the access trace, logs
// accesses no model implements, and detects idle polling for the core.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/log.h"
#include "core/scheduler.h"

namespace s3cev40 {

struct Access {
  uint64_t cycle;
  uint32_t address;
  uint8_t size;
  bool write;
  uint32_t value;
  bool operator==(const Access&) const = default;
};

class Bus {
 public:
  Bus(Scheduler& scheduler, Log& log) : scheduler_(scheduler), log_(log) {}

  void attach(uint32_t base, uint32_t size, Device& device);
  Device* device_at(uint32_t address) const;

  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, uint32_t value, unsigned size);

  // --- Access trace (off by default: polling loops make it long).
  void set_tracing(bool on) { tracing_ = on; }
  const std::vector<Access>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }

  // --- Idle polling. The core tells the bus which translated block is running; a read
  // repeated from the same block at the same address with the same value and no device
  // write in between means nothing can change before the next scheduled event.
  void set_idle_skip(bool on) { idle_skip_ = on; }
  void set_block(uint32_t block_address) { block_ = block_address; }
  // The latest cycle the idle skip may jump to (the end of the current run slice).
  void set_skip_limit(uint64_t cycle) { skip_limit_ = cycle; }
  // Called by a model during a read whose value depends on time: the value read stays
  // valid only until `cycle`, so an idle skip must not jump past it.
  void value_valid_until(uint64_t cycle);
  uint64_t idle_skips() const { return idle_skips_; }
  // Device reads so far (the core tells a loop that only reads RAM by this not moving).
  uint64_t device_reads() const { return device_reads_; }

  void reset_polling();
  // The CPU entered an exception: reads before and after are not one loop.
  void note_exception() { forget_repeats(); }
  // An interrupt handler is about to run / has returned to the interrupted loop: the loop's
  // sites are kept across the handler, to be seen once more before the next skip (as after
  // a skip, since the handler, like an event, may have changed what the loop reads).
  void save_polling() { saved_sites_ = std::to_array(sites_); }
  void restore_polling();

 private:
  struct Range {
    uint32_t base;
    uint32_t size;
    Device* device;
  };
  const Range* find(uint32_t address) const;
  void record(uint32_t address, unsigned size, bool write, uint32_t value);
  void check_idle(uint32_t address, uint32_t value);

  Scheduler& scheduler_;
  Log& log_;
  std::vector<Range> ranges_;  // sorted by base
  bool tracing_ = false;
  std::vector<Access> trace_;

  bool idle_skip_ = true;
  uint32_t block_ = 0;
  uint64_t skip_limit_ = kNever;
  uint64_t valid_until_ = kNever;
  // The polling sites of the loop now running: a loop may poll several registers in turn
  // (a key line and a timer count). A loop's body is what it reads between two reads of the
  // same site; it is idle when every site of its body has read the same value three times
  // in a row, and, after a skip, once more since (the events the skip ran changed nothing it
  // sees). A device write or an exception entry starts the count again.
  struct PollSite {
    uint32_t block = 0, address = 0, value = 0;
    unsigned repeats = 0;          // reads of the same value since it changed, no write since
    bool seen_since_skip = false;  // read since the last skip
    uint64_t valid_until = kNever;
    uint64_t last_read = 0;  // read sequence number, 0 for a free entry
  };
  static constexpr int kPollSites = 8;
  PollSite sites_[kPollSites];
  std::array<PollSite, kPollSites> saved_sites_;
  uint64_t reads_ = 0;
  PollSite& site_for(uint32_t address, uint32_t value, uint64_t& previous_read);
  void forget_repeats();
  uint64_t idle_skips_ = 0;
  uint64_t device_reads_ = 0;
};

}  // namespace s3cev40
