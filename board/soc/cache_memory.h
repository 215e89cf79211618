#pragma once
// The chip's internal memory at 0x10000000: the unified cache's data (four sets of 2 KB,
// 0x10000000..0x10001fff), its tags (0x10002000..0x10003fff) and its LRU bits
// (0x10004000..0x100047ff), which the CPU can read and write as memory. SYSCFG's cache mode
// decides what the data area is: 8 KB of SRAM with the cache off, 4 KB of cache and 4 KB of
// SRAM (0x10001000..0x10001fff) in half-cache mode, all cache in full mode.
//
// The cache itself is not modelled (memory takes the same time and holds the same data
// whichever mode SYSCFG sets), so the areas are plain storage in every mode: what is written
// reads back, and the usual clearing of the tags and LRU bits before the cache is switched
// on (word stores to 0x10002000..0x100047f0) works. Data kept in the part of the data area a
// mode gives to the cache survives here where the chip would lose it.
#include <cstdint>
#include <vector>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kCacheMemoryBase = 0x10000000;
inline constexpr uint32_t kCacheMemorySize = 0x4800;  // data, tags and LRU
inline constexpr uint32_t kCacheLruOffset = 0x4000;   // the LRU area, from 0x10004000
inline constexpr uint32_t kCacheDirectSize = 0x4000;  // data and tags: 16 KB, page aligned

class CacheMemory : public Device {
 public:
  explicit CacheMemory(Context& ctx);

  std::string name() const override { return "cache memory"; }
  // Any address of the area (offsets from 0x10000000), 1, 2 or 4 bytes, little endian.
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // The contents are undefined after a reset on the chip; here they are cleared.
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // The data and tag areas, for the CPU to reach directly.
  uint8_t* data() { return storage_.data(); }

 private:
  std::vector<uint8_t> storage_;
};

}  // namespace s3cev40
