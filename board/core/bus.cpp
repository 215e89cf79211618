#include "core/bus.h"

#include <algorithm>
#include <cstdio>

namespace s3cev40 {

namespace {
// Repeats of one value at a site before it counts as polled (three equal reads in a row).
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
  // Finds the first range starting above the address; the one before it is the only candidate, so
  // ranges must not overlap.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](uint32_t a, const Range& r) { return a < r.base; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  // The unsigned offset avoids computing base + size, which could wrap. With base 0x1000 and size
  // 0x100, 0x10FF gives 0xFF and matches; 0x1100 gives 0x100 and does not.
  return address - it->base < it->size ? &*it : nullptr;
}

Device* Bus::device_at(uint32_t address) const {
  const Range* r = find(address);
  return r ? r->device : nullptr;
}

uint32_t Bus::read(uint32_t address, unsigned size) {
  ++device_reads_;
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
  forget_repeats();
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
    trace_.push_back(
        Access{scheduler_.clock().now(), address, static_cast<uint8_t>(size), write, value});
}

void Bus::value_valid_until(uint64_t cycle) { valid_until_ = std::min(valid_until_, cycle); }

Bus::PollSite& Bus::site_for(uint32_t address, uint32_t value, uint64_t& previous_read) {
  PollSite* oldest = &sites_[0];
  for (PollSite& s : sites_) {
    if (s.last_read != 0 && s.block == block_ && s.address == address) {
      previous_read = s.last_read;
      if (s.value == value) {
        ++s.repeats;
      } else {
        s.value = value;
        s.repeats = 0;
      }
      return s;
    }
    if (s.last_read < oldest->last_read) oldest = &s;
  }
  previous_read = reads_;
  *oldest = PollSite{block_, address, value};
  return *oldest;
}

void Bus::check_idle(uint32_t address, uint32_t value) {
  ++reads_;
  uint64_t previous_read = 0;
  PollSite& site = site_for(address, value, previous_read);
  site.valid_until = valid_until_;
  site.last_read = reads_;
  site.seen_since_skip = true;
  if (site.repeats < kIdleRepeats) return;

  uint64_t target = std::min(scheduler_.next_due(), skip_limit_);
  for (const PollSite& s : sites_) {
    if (s.last_read <= previous_read) continue;  // not part of the loop's body
    if (s.repeats < kIdleRepeats || !s.seen_since_skip) return;
    target = std::min(target, s.valid_until);
  }
  VirtualClock& clock = scheduler_.clock();
  if (target == kNever || target <= clock.now()) return;
  clock.jump_to(target);
  ++idle_skips_;
  for (PollSite& s : sites_) s.seen_since_skip = false;
}

void Bus::restore_polling() {
  for (int i = 0; i < kPollSites; ++i) {
    sites_[i] = saved_sites_[i];
    sites_[i].seen_since_skip = false;
  }
}

void Bus::forget_repeats() {
  for (PollSite& s : sites_) s.repeats = 0;
}

void Bus::reset_polling() {
  for (PollSite& s : sites_) s = PollSite{};
  reads_ = 0;
}

}  // namespace s3cev40
