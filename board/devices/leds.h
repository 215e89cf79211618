#pragma once
// The board's two LEDs: left on PB9, right on PB10. An LED is lit while its line is an
// output driven low, dark otherwise (an input or function pin leaves it dark). The model
// follows the Ports model's pin changes and keeps each LED's state and every change of it,
// with its cycle.
//
// Nothing on the board drives these lines, so every change of an LED's state comes with a
// change of its line's level, which is when the Ports model reports.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/context.h"
#include "sim/state.h"
#include "soc/ports.h"

namespace s3cev40 {

enum class Led { kLeft, kRight };

inline constexpr int kLeftLedPin = 9;    // port B
inline constexpr int kRightLedPin = 10;  // port B

class Leds {
 public:
  struct Change {
    uint64_t cycle;
    Led led;
    bool lit;
    bool operator==(const Change&) const = default;
    template <class V>
    void state(V& v) {
      v("cycle", cycle), v("led", led), v("lit", lit);
    }
  };

  Leds(Context& ctx, Ports& ports);

  bool lit(Led led) const { return lit_[index(led)]; }
  const std::vector<Change>& history() const { return history_; }
  void clear_history() { history_.clear(); }

  // State taken from the lines as they are now; the history emptied.
  void reset();
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

 private:
  static int index(Led led) { return led == Led::kLeft ? 0 : 1; }
  static int pin_of(Led led) { return led == Led::kLeft ? kLeftLedPin : kRightLedPin; }
  bool line_lights(Led led) const;
  void update(Led led);

  Context& ctx_;
  Ports& ports_;
  std::array<bool, 2> lit_{};
  std::vector<Change> history_;
};

}  // namespace s3cev40
