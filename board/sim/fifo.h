#pragma once
// A first-in first-out queue of at most N values in a fixed ring, as the chip's FIFOs are.
// Pushing to a full FIFO or popping an empty one is the caller's error: models check
// full() / empty() first, since what the chip does then differs from block to block.
#include <array>
#include <cassert>
#include <cstddef>

#include "sim/state.h"

namespace s3cev40 {

template <class T, size_t N>
class Fifo {
 public:
  static constexpr int kCapacity = static_cast<int>(N);

  int count() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kCapacity; }
  int room() const { return kCapacity - count_; }

  void push(T value) {
    assert(!full());
    data_[(head_ + count_++) % N] = value;
  }
  T pop() {
    assert(!empty());
    const T value = data_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return value;
  }
  // The value pop() would return, left in place.
  T front() const {
    assert(!empty());
    return data_[head_];
  }
  void clear() { head_ = count_ = 0; }

  template <class Visitor>
  void state(Visitor& v) {
    v("data", data_);
    v("head", head_);
    v("count", count_);
    if (v.loading() && (head_ < 0 || head_ >= kCapacity || count_ < 0 || count_ > kCapacity))
      throw StateError("a FIFO's position is out of its ring");
  }

 private:
  std::array<T, N> data_{};
  int head_ = 0, count_ = 0;
};

}  // namespace s3cev40
