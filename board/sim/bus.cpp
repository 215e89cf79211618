/*
 * Routes each access to the device whose address range holds it, by a search through ranges sorted
 * by base. Reads and writes are also recorded and shown to the watcher, and those no device claims
 * go to the log; peek() skips all of that.
 */
#include "sim/bus.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "sim/hex.h"

namespace s3cev40 {

void Bus::attach(uint32_t base, uint32_t size, Device& device) {
  ranges_.push_back(Range{base, size, &device});
  std::sort(ranges_.begin(), ranges_.end(),
            [](const Range& a, const Range& b) { return a.base < b.base; });
}

const Bus::Range* Bus::find(uint32_t address) const {
  // Finds the first range that starts above the address, so the one before it is the only
  // candidate, provided ranges do not overlap.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](uint32_t a, const Range& r) { return a < r.base; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  // Comparing the offset avoids computing base + size, which could wrap at the top of the address
  // space. With base 0x1000 and size 0x100, 0x10ff is inside and 0x1100 is not.
  return address - it->base < it->size ? &*it : nullptr;
}

Device* Bus::device_at(uint32_t address) const {
  const Range* r = find(address);
  return r ? r->device : nullptr;
}

uint32_t Bus::read(uint32_t address, unsigned size) {
  uint32_t value = 0;
  // Each read starts out valid for ever; the model may shorten that during its read, before the
  // watcher is told.
  valid_until_ = kNever;
  if (const Range* r = find(address)) {
    value = r->device->read(address - r->base, size);
  } else {
    // Built on the stack: a loop polling an unclaimed register repeats this at every read.
    char text[48];
    const int n = std::snprintf(text, sizeof text, "read of unimplemented register %s",
                                HexWord(address).c_str());
    log_.warn_once(std::string_view(text, static_cast<size_t>(n)));
  }
  record(address, size, false, value);
  if (watcher_) watcher_->on_read(address, value, valid_until_);
  return value;
}

std::optional<uint32_t> Bus::peek(uint32_t address, unsigned size) {
  const Range* r = find(address);
  if (!r) return std::nullopt;
  // A model may narrow the validity of what it answers; that belongs to the CPU's reads.
  const uint64_t valid_until = valid_until_;
  const uint32_t value = r->device->peek(address - r->base, size);
  valid_until_ = valid_until;
  return value;
}

void Bus::write(uint32_t address, uint32_t value, unsigned size) {
  if (watcher_) watcher_->on_write();
  // Recorded before the model acts, so accesses the write itself causes come later in the trace.
  record(address, size, true, value);
  if (const Range* r = find(address)) {
    r->device->write(address - r->base, value, size);
  } else {
    char key[16], text[64];
    // The key holds the address but not the value, and its "w" sets it apart from the text used
    // for reads.
    const int k = std::snprintf(key, sizeof key, "w%s", HexWord(address).c_str());
    const int n = std::snprintf(text, sizeof text, "write of %s to unimplemented register %s",
                                HexWord(value).c_str(), HexWord(address).c_str());
    log_.warn_once(std::string_view(key, static_cast<size_t>(k)),
                   std::string_view(text, static_cast<size_t>(n)));
  }
}

void Bus::record(uint32_t address, unsigned size, bool write, uint32_t value) {
  if (!tracing_ && !trace_sink_) return;
  const Access access{scheduler_.clock().now(), address, static_cast<uint8_t>(size), write, value};
  if (tracing_) trace_.push_back(access);
  if (trace_sink_) trace_sink_(access);
}

}  // namespace s3cev40
