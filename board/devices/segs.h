#pragma once
// The board's seven-segment display: a byte-wide write-only latch at 0x02140000. The model
// keeps the last byte written and every write with its cycle.
//
// The latch's power-on content is not defined on the board; the model starts at 0xff, a
// value the firmware never writes, so that a start-up that writes 0x0 can be told from one
// that writes nothing.
#include <cstdint>
#include <vector>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint8_t kSegsResetValue = 0xff;

class Segs : public Device {
 public:
  struct Write {
    uint64_t cycle;
    uint8_t value;
    bool operator==(const Write&) const = default;
    template <class V>
    void state(V& v) {
      v("cycle", cycle), v("value", value);
    }
  };

  explicit Segs(Context& ctx);

  std::string name() const override { return "SEGS"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  uint8_t value() const { return value_; }
  const std::vector<Write>& history() const { return history_; }
  void clear_history() { history_.clear(); }

 private:
  Context& ctx_;
  RegisterNotes notes_;
  uint8_t value_ = kSegsResetValue;
  std::vector<Write> history_;
};

}  // namespace s3cev40
