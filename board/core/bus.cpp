#include "core/bus.h"

#include <algorithm>
#include <cstdio>

namespace s3cev40 {

namespace {
// Reads of one site with one value before the core concludes the loop is idle.
constexpr unsigned kIdleRepeats = 2;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}
}  // namespace

void Bus::attach(uint32_t base, uint32_t size, Device& device) {
  ranges_.push_back(Range{base, size, &device});
  std::sort(ranges_.begin(), ranges_.end(),
            [](const Range& a, const Range& b) { return a.base < b.base; });
}

const Bus::Range* Bus::find(uint32_t address) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](uint32_t a, const Range& r) { return a < r.base; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return address - it->base < it->size ? &*it : nullptr;
}

Device* Bus::device_at(uint32_t address) const {
  const Range* r = find(address);
  return r ? r->device : nullptr;
}

uint32_t Bus::read(uint32_t address, unsigned size) {
  uint32_t value = 0;
  valid_until_ = kNever;
  if (const Range* r = find(address)) {
    value = r->device->read(address - r->base, size);
  } else {
    log_.warn_once("r" + hex(address), "read of unimplemented register " + hex(address));
  }
  record(address, size, false, value);
  if (idle_skip_) check_idle(address, value);
  return value;
}

void Bus::write(uint32_t address, uint32_t value, unsigned size) {
  poll_repeats_ = 0;
  record(address, size, true, value);
  if (const Range* r = find(address)) {
    r->device->write(address - r->base, value, size);
  } else {
    log_.warn_once("w" + hex(address),
                   "write of " + hex(value) + " to unimplemented register " + hex(address));
  }
}

void Bus::record(uint32_t address, unsigned size, bool write, uint32_t value) {
  if (tracing_)
    trace_.push_back(Access{scheduler_.clock().now(), address, static_cast<uint8_t>(size), write,
                            value});
}

void Bus::value_valid_until(uint64_t cycle) { valid_until_ = std::min(valid_until_, cycle); }

void Bus::check_idle(uint32_t address, uint32_t value) {
  if (block_ != poll_block_ || address != poll_address_ || value != poll_value_) {
    poll_block_ = block_;
    poll_address_ = address;
    poll_value_ = value;
    poll_repeats_ = 0;
    return;
  }
  if (++poll_repeats_ < kIdleRepeats) return;
  poll_repeats_ = 0;
  const uint64_t target = std::min({scheduler_.next_due(), skip_limit_, valid_until_});
  VirtualClock& clock = scheduler_.clock();
  if (target != kNever && target > clock.now()) {
    clock.jump_to(target);
    ++idle_skips_;
  }
}

void Bus::reset_polling() {
  poll_repeats_ = 0;
  poll_block_ = poll_address_ = poll_value_ = 0;
}

}  // namespace s3cev40
