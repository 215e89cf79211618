#include "sim/state.h"

#include <algorithm>
#include <map>

namespace s3cev40 {

namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a, a byte at a time.
uint64_t fnv(uint64_t hash, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * kFnvPrime;
  return hash;
}

// The same steps a word at a time, for memory: each step is still a bijection of the hash.
uint64_t fnv_words(uint64_t hash, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    hash = (hash ^ word) * kFnvPrime;
  }
  return fnv(hash, p + i, size - i);
}

std::string joined(const std::vector<std::string>& groups, std::string_view name) {
  std::string path;
  for (const std::string& group : groups) path += group + ".";
  return path += name;
}

}  // namespace

// ---------------------------------------------------------------- StateWriter

void StateWriter::digest(std::string_view name, size_t size) {
  if (in_sequence_ > 0) return;
  layout_ = fnv(layout_, name.data(), name.size());
  layout_ = fnv(layout_, &size, sizeof size);
}

void StateWriter::begin(std::string_view name) { digest(name, 1); }
void StateWriter::end() { digest("", 2); }

void StateWriter::bytes(std::string_view name, void* data, size_t size) {
  digest(name, size);
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + size);
}

size_t StateWriter::length(std::string_view name, size_t size) {
  uint64_t n = size;
  bytes(name, &n, sizeof n);
  return size;
}

// A sequence's contents vary in size: only its name enters the layout.
void StateWriter::contents(std::string_view name, void* data, size_t size) {
  digest(name, 0);
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + size);
}

// ---------------------------------------------------------------- StateReader

void StateReader::bytes(std::string_view name, void* data, size_t size) {
  if (size > size_ - at_) throw StateError("the state ends inside " + std::string(name));
  if (size > 0) std::memcpy(data, data_ + at_, size);
  at_ += size;
}

size_t StateReader::length(std::string_view name, size_t) {
  uint64_t n = 0;
  bytes(name, &n, sizeof n);
  // Each element takes at least a byte: a longer sequence cannot be in what is left.
  if (n > size_ - at_) throw StateError("the state ends inside " + std::string(name));
  return static_cast<size_t>(n);
}

void StateReader::finish() const {
  if (at_ != size_) throw StateError("the state has bytes after its last field");
}

// ---------------------------------------------------------------- StateFields

void StateFields::begin(std::string_view name) { groups_.emplace_back(name); }
void StateFields::end() { groups_.pop_back(); }

std::string StateFields::path(std::string_view name) const { return joined(groups_, name); }

// A large field (memory) is kept as its size and digest: a chain of FNV-1a steps, each one
// a bijection of the hash, so that two values differing in one byte never digest alike.
void StateFields::bytes(std::string_view name, void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size <= kKeptWhole) {
    fields_.push_back({path(name), std::vector<uint8_t>(p, p + size)});
    return;
  }
  uint64_t digest[2] = {size, fnv_words(0xcbf29ce484222325ULL, p, size)};
  const auto* d = reinterpret_cast<const uint8_t*>(digest);
  fields_.push_back({path(name), std::vector<uint8_t>(d, d + sizeof digest)});
}

size_t StateFields::length(std::string_view name, size_t size) {
  uint64_t n = size;
  bytes(std::string(name) + ".length", &n, sizeof n);
  return size;
}

std::vector<std::string> StateFields::differences(const StateFields& other) const {
  // A name may repeat (an optional's flag and value): the nth of each name is compared.
  std::map<std::string, std::vector<const std::vector<uint8_t>*>> theirs;
  for (const Field& f : other.fields_) theirs[f.name].push_back(&f.value);
  std::map<std::string, size_t> seen;
  std::vector<std::string> different;
  for (const Field& f : fields_) {
    const size_t nth = seen[f.name]++;
    const auto it = theirs.find(f.name);
    if (it == theirs.end() || nth >= it->second.size() || *it->second[nth] != f.value)
      different.push_back(f.name);
  }
  for (const auto& [name, values] : theirs)
    if (values.size() > seen[name]) different.push_back(name);
  return different;
}

// ---------------------------------------------------------------- StateFlipper

void StateFlipper::begin(std::string_view name) { groups_.emplace_back(name); }
void StateFlipper::end() { groups_.pop_back(); }

void StateFlipper::bytes(std::string_view name, void* data, size_t size) {
  if (size == 0) return;
  if (count_++ != target_) return;
  *static_cast<uint8_t*>(data) ^= size == 1 ? 1 : 4;
  flipped_ = joined(groups_, name);
}

}  // namespace s3cev40
