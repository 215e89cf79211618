/*
 * Answers bus accesses to the display latch, which sits at offset 0 alone; other offsets read as 0
 * and store nothing. A write to the latch updates the value, the history and, when tracing, the
 * trace.
 */
#include "devices/segs.h"

namespace s3cev40 {

namespace {
constexpr uint32_t kSegsBase = 0x02140000;
}

Segs::Segs(Context& ctx) : ctx_(ctx), notes_(ctx.log, "SEGS", kSegsBase) {}

void Segs::reset() {
  value_ = kSegsResetValue;
  history_.clear();
}

uint32_t Segs::read(uint32_t offset, unsigned) {
  if (offset != 0) {
    notes_.unimplemented_read(offset);
    return 0;
  }
  // A write-only latch: the model answers with its content and says so once.
  notes_.note_once("read of the write-only display latch");
  return value_;
}

// Gives the same value as read() but leaves no note.
uint32_t Segs::peek(uint32_t offset, unsigned) { return offset == 0 ? value_ : 0; }

void Segs::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset != 0) return notes_.unimplemented_write(offset);
  if (size != 1) notes_.note_once("wider than a byte write: the low byte is kept");
  // A write of 0x1234 keeps 0x34, and the history records that reduced value.
  value_ = static_cast<uint8_t>(value);
  history_.push_back(Write{ctx_.clock.now(), value_});
  if (ctx_.trace) ctx_.trace->set(wave::kSegs, value_);
}

void Segs::state(StateVisitor& v) {
  v("value", value_);
  v("history", history_);
}

}  // namespace s3cev40
