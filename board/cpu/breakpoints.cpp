#include "cpu/breakpoints.h"

#include <algorithm>

namespace s3cev40 {

namespace {

size_t index(BreakpointKind kind) { return static_cast<size_t>(kind); }
bool is_debugger(BreakpointKind kind) { return kind != BreakpointKind::kBoard; }

bool watches(WatchKind kind, bool write) {
  return kind == WatchKind::kAccess || (kind == WatchKind::kWrite) == write;
}

bool overlaps(const Watchpoint& w, uint64_t begin, uint64_t end) {
  return w.address < end && begin < uint64_t{w.address} + w.size;
}

}  // namespace

std::vector<Breakpoints::Point>::iterator Breakpoints::place(uint32_t address) {
  return std::lower_bound(points_.begin(), points_.end(), address,
                          [](const Point& p, uint32_t a) { return p.address < a; });
}

bool Breakpoints::insert(uint32_t address, BreakpointKind kind) {
  if (is_debugger(kind)) ++debugger_breakpoints_;
  const auto it = place(address);
  if (it != points_.end() && it->address == address) {
    ++it->counts[index(kind)];
    return false;
  }
  Point point{address, {}};
  point.counts[index(kind)] = 1;
  points_.insert(it, point);
  return true;
}

Breakpoints::Removed Breakpoints::remove(uint32_t address, BreakpointKind kind) {
  const auto it = place(address);
  if (it == points_.end() || it->address != address || it->counts[index(kind)] == 0)
    return Removed::kNone;
  --it->counts[index(kind)];
  if (is_debugger(kind)) --debugger_breakpoints_;
  if (std::any_of(it->counts.begin(), it->counts.end(), [](unsigned n) { return n > 0; }))
    return Removed::kCounted;
  points_.erase(it);
  return Removed::kGone;
}

unsigned Breakpoints::count(uint32_t address, BreakpointKind kind) const {
  const auto it = find(address);
  return it == points_.end() ? 0 : it->counts[index(kind)];
}

std::vector<Breakpoints::DebuggerBreakpoint> Breakpoints::debugger_breakpoints() const {
  std::vector<DebuggerBreakpoint> out;
  for (const Point& p : points_)
    for (BreakpointKind kind : {BreakpointKind::kSoftware, BreakpointKind::kHardware})
      if (p.counts[index(kind)]) out.push_back({p.address, kind, p.counts[index(kind)]});
  return out;
}

bool Breakpoints::insert_watch(const Watchpoint& w) {
  for (CountedWatch& c : watches_)
    if (c.watch == w) {
      ++c.count;
      return false;
    }
  watches_.push_back({w, 1});
  return true;
}

Breakpoints::Removed Breakpoints::remove_watch(const Watchpoint& w) {
  const auto it = std::find_if(watches_.begin(), watches_.end(),
                               [&](const CountedWatch& c) { return c.watch == w; });
  if (it == watches_.end()) return Removed::kNone;
  if (--it->count > 0) return Removed::kCounted;
  watches_.erase(it);
  return Removed::kGone;
}

std::optional<uint32_t> Breakpoints::watched(uint32_t address, unsigned size, bool write) const {
  for (const CountedWatch& c : watches_)
    if (watches(c.watch.kind, write) && overlaps(c.watch, address, uint64_t{address} + size))
      return std::max(address, c.watch.address);
  return std::nullopt;
}

bool Breakpoints::covers(uint32_t address, WatchKind kind) const {
  return std::any_of(watches_.begin(), watches_.end(), [&](const CountedWatch& c) {
    return c.watch.kind == kind && address - c.watch.address < c.watch.size;
  });
}

bool Breakpoints::watches_range(uint64_t begin, uint64_t end) const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [&](const CountedWatch& c) { return overlaps(c.watch, begin, end); });
}

std::vector<Watchpoint> Breakpoints::watchpoints() const {
  std::vector<Watchpoint> out;
  for (const CountedWatch& c : watches_) out.push_back(c.watch);
  return out;
}

}  // namespace s3cev40
