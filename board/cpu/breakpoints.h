#pragma once
// The CPU's breakpoints and watchpoints: one counted set, kept by the engine and asked by
// everyone above it. An address may be a breakpoint for several reasons at once (the board's
// own traps, a debugger's software and hardware breakpoints, each placed any number of
// times): it stays one until every placement is removed. Watchpoints are counted the same
// way, per (address, size, kind).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace s3cev40 {

// Who placed a breakpoint: the board (its monitor's traps, its proven waits) or a debugger,
// as a software (Z0) or a hardware (Z1) breakpoint. The CPU stops at each the same way.
enum class BreakpointKind : uint8_t { kBoard, kSoftware, kHardware };

// What a watchpoint watches: stores, loads, or both.
enum class WatchKind { kWrite, kRead, kAccess };

struct Watchpoint {
  uint32_t address, size;
  WatchKind kind;
  bool operator==(const Watchpoint&) const = default;
};

class Breakpoints {
 public:
  // What a removal did.
  enum class Removed {
    kNone,     // there was none of that kind: nothing changed
    kCounted,  // one placement fewer; the address or range is still watched or a breakpoint
    kGone,     // it was the last: the address is no breakpoint now (or the range unwatched)
  };

  // --- Breakpoints. insert: true when the address was no breakpoint before.
  bool insert(uint32_t address, BreakpointKind kind);
  Removed remove(uint32_t address, BreakpointKind kind);
  // A breakpoint of any kind at `address` (a binary search, nothing when there is none).
  bool contains(uint32_t address) const {
    return !points_.empty() && find(address) != points_.end();
  }
  unsigned count(uint32_t address, BreakpointKind kind) const;
  // A debugger's breakpoint (software or hardware) at `address`.
  bool debugger_at(uint32_t address) const {
    if (debugger_breakpoints_ == 0) return false;
    const auto it = find(address);
    return it != points_.end() && it->counts[kSoftwareIndex] + it->counts[kHardwareIndex] > 0;
  }

  // --- Watchpoints. insert_watch: true when the range of that kind was not watched before.
  bool insert_watch(const Watchpoint& w);
  Removed remove_watch(const Watchpoint& w);
  bool has_watchpoints() const { return !watches_.empty(); }
  // The first watched address an access of [address, address + size) touches (a store when
  // `write`), if any.
  std::optional<uint32_t> watched(uint32_t address, unsigned size, bool write) const;
  // A watchpoint of exactly `kind` covers `address`.
  bool covers(uint32_t address, WatchKind kind) const;
  // Some watchpoint overlaps [begin, end).
  bool watches_range(uint64_t begin, uint64_t end) const;
  std::vector<Watchpoint> watchpoints() const;

  // --- A debugger's share: whether it placed anything, and all of it (to place again
  // elsewhere, each as many times as here).
  bool has_debugger_points() const { return debugger_breakpoints_ > 0 || has_watchpoints(); }
  struct DebuggerBreakpoint {
    uint32_t address;
    BreakpointKind kind;
    unsigned count;
  };
  struct CountedWatch {
    Watchpoint watch;
    unsigned count;
  };
  std::vector<DebuggerBreakpoint> debugger_breakpoints() const;
  const std::vector<CountedWatch>& counted_watches() const { return watches_; }

 private:
  static constexpr size_t kKinds = 3;
  static constexpr size_t kSoftwareIndex = static_cast<size_t>(BreakpointKind::kSoftware);
  static constexpr size_t kHardwareIndex = static_cast<size_t>(BreakpointKind::kHardware);
  struct Point {
    uint32_t address;
    std::array<unsigned, kKinds> counts;
  };
  std::vector<Point>::const_iterator find(uint32_t address) const {
    auto it = points_.begin();
    for (size_t n = points_.size(); n > 0;) {  // lower_bound, inlined for the hot paths
      const size_t half = n / 2;
      if (it[half].address < address) {
        it += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    return it != points_.end() && it->address == address ? it : points_.end();
  }
  std::vector<Point>::iterator place(uint32_t address);  // the first not below `address`

  std::vector<Point> points_;  // sorted by address
  std::vector<CountedWatch> watches_;
  unsigned debugger_breakpoints_ = 0;  // placements of the software and hardware kinds
};

}  // namespace s3cev40
