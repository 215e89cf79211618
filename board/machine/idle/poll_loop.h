#pragma once
// Recognises a polling loop that lives in one translated block and cannot change anything:
// it only loads, computes from what it loaded this pass and compares, then branches back to
// its start (a wait on a flag in RAM that an interrupt handler sets). Running it again with
// the same memory does the same thing, so the core may jump the clock to the next event.
#include <cstddef>
#include <cstdint>

namespace s3cev40 {

// `words` are the block's ARM instructions, the first at `address`.
bool is_pure_poll_loop(const uint32_t* words, size_t count, uint32_t address);

}  // namespace s3cev40
