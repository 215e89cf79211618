#pragma once
// Dispatches device-window accesses to the models, keeps the access trace, logs accesses no
// model implements, and shows every access to a watcher (idle skipping, above the core).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/log.h"
#include "sim/scheduler.h"

namespace s3cev40 {

struct Access {
  uint64_t cycle;
  uint32_t address;
  uint8_t size;
  bool write;
  uint32_t value;
  bool operator==(const Access&) const = default;
};

// Told of each device access, after a read and before a write reaches the model.
class BusWatcher {
 public:
  virtual ~BusWatcher() = default;
  // `valid_until`: the last cycle at which the value read is sure to read the same (kNever
  // unless the model said otherwise with value_valid_until).
  virtual void on_read(uint32_t address, uint32_t value, uint64_t valid_until) = 0;
  virtual void on_write() = 0;
};

class Bus {
 public:
  Bus(Scheduler& scheduler, Log& log) : scheduler_(scheduler), log_(log) {}

  void attach(uint32_t base, uint32_t size, Device& device);
  Device* device_at(uint32_t address) const;

  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, uint32_t value, unsigned size);
  // What a read would return, unseen by the trace, the watcher and the log, and changing no
  // model (Device::peek); none where no model answers.
  std::optional<uint32_t> peek(uint32_t address, unsigned size);

  // --- Access trace (off by default: polling loops make it long).
  void set_tracing(bool on) { tracing_ = on; }
  const std::vector<Access>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  // Also hands every access to `sink` as it happens (empty: none), traced or not.
  void set_trace_sink(std::function<void(const Access&)> sink) { trace_sink_ = std::move(sink); }

  void set_watcher(BusWatcher* watcher) { watcher_ = watcher; }
  // Called by a model during a read whose value depends on time: the value read stays
  // valid only until `cycle`, so an idle skip must not jump past it. Inline: polled
  // registers call it at every read.
  void value_valid_until(uint64_t cycle) { valid_until_ = std::min(valid_until_, cycle); }

 private:
  struct Range {
    uint32_t base;
    uint32_t size;
    Device* device;
  };
  const Range* find(uint32_t address) const;
  void record(uint32_t address, unsigned size, bool write, uint32_t value);

  Scheduler& scheduler_;
  Log& log_;
  std::vector<Range> ranges_;  // sorted by base
  bool tracing_ = false;
  std::vector<Access> trace_;
  BusWatcher* watcher_ = nullptr;
  std::function<void(const Access&)> trace_sink_;
  uint64_t valid_until_ = kNever;
};

}  // namespace s3cev40
