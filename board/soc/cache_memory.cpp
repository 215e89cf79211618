/*
 * Keeps the area as one flat byte array that read() and write() copy to and from after a bounds
 * check.
 */
#include "soc/cache_memory.h"

#include <algorithm>
#include <cstring>

namespace s3cev40 {

CacheMemory::CacheMemory(Context&) : storage_(kCacheMemorySize, 0) {}

void CacheMemory::reset() { std::fill(storage_.begin(), storage_.end(), 0); }

uint32_t CacheMemory::read(uint32_t offset, unsigned size) {
  uint32_t v = 0;
  // Comparing with the room left avoids an overflowing sum. Accesses that do not fit read 0.
  if (offset < kCacheMemorySize && size <= kCacheMemorySize - offset)
    std::memcpy(&v, &storage_[offset], size);
  return v;
}

void CacheMemory::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset < kCacheMemorySize && size <= kCacheMemorySize - offset)
    std::memcpy(&storage_[offset], &value, size);
}

void CacheMemory::state(StateVisitor& v) {
  const size_t size = storage_.size();
  v("storage", storage_);
  // The bounds checks use the constant size, so a loaded array of another length must be refused.
  if (storage_.size() != size) throw StateError("the cache memory's size differs");
}

}  // namespace s3cev40
