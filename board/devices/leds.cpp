/*
 * Derives both LEDs from their port B lines. A pin change recomputes the LED concerned, and
 * update() records it in the history and the trace only when its state differs.
 */
#include "devices/leds.h"

namespace s3cev40 {

Leds::Leds(Context& ctx, Ports& ports) : ctx_(ctx), ports_(ports) {
  ports_.on_pin_change([this](Port port, int pin, bool) {
    if (port != Port::B) return;
    if (pin == kLeftLedPin) update(Led::kLeft);
    if (pin == kRightLedPin) update(Led::kRight);
  });
  reset();
}

void Leds::reset() {
  for (Led led : {Led::kLeft, Led::kRight}) lit_[index(led)] = line_lights(led);
  history_.clear();
}

bool Leds::line_lights(Led led) const {
  const int pin = pin_of(led);
  return ports_.is_output(Port::B, pin) && !ports_.level(Port::B, pin);
}

void Leds::update(Led led) {
  const bool lit = line_lights(led);
  // A pin change need not alter the LED: an input line going low leaves it dark.
  if (lit == lit_[index(led)]) return;
  lit_[index(led)] = lit;
  history_.push_back(Change{ctx_.clock.now(), led, lit});
  if (ctx_.trace) ctx_.trace->set(led == Led::kLeft ? wave::kLedLeft : wave::kLedRight, lit);
}

void Leds::state(StateVisitor& v) {
  v("lit", lit_);
  v("history", history_);
}

}  // namespace s3cev40
