/*
 * Connects two contacts to port G: a contact change makes update_line() pull that button's line
 * low or free it.
 */
#include "devices/push_buttons.h"

namespace s3cev40 {

PushButtons::PushButtons(Context& ctx, Ports& ports)
    : ports_(ports), buttons_{{Contact{ctx}, Contact{ctx}}} {
  for (PushButton button : {PushButton::kLeft, PushButton::kRight})
    contact(button).on_change([this, button](bool) { update_line(button); });
}

void PushButtons::set_bounce(bool on) {
  for (Contact& button : buttons_) button.set_bounce(on);
}

void PushButtons::reset() {
  for (PushButton button : {PushButton::kLeft, PushButton::kRight}) {
    contact(button).settle();
    // settle() calls back only if the contact changes, so the line of a button already at rest is
    // set again here.
    update_line(button);
  }
}

void PushButtons::update_line(PushButton button) {
  if (contact(button).closed())
    ports_.drive(Port::G, pin_of(button), false);
  else
    ports_.release(Port::G, pin_of(button));
}

void PushButtons::state(StateVisitor& v) {
  v("left", buttons_[0]);
  v("right", buttons_[1]);
}

}  // namespace s3cev40
