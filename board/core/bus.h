#pragma once
// Dispatches device-window accesses to the models, keeps the access trace, logs
// accesses no model implements, and detects idle polling for the core.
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

  void reset_polling();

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
  uint32_t poll_block_ = 0, poll_address_ = 0, poll_value_ = 0;
  unsigned poll_repeats_ = 0;
  uint64_t idle_skips_ = 0;
};

}  // namespace s3cev40
