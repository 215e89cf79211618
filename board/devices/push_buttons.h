#pragma once
// The board's two push buttons: left on PG6, right on PG7. While a button's contact is closed
// its line is pulled low (through the Ports model); open, the line is left free (high). In
// their EINT6/EINT7 function the lines set EXTINTPND bits 2 and 3 on a falling edge, which
// the chip reports as source EINT4567. Each button is a Contact with the contact bounce
// described in contact_bounce.h, on by default.
#include <array>

#include "devices/contact_bounce.h"
#include "sim/context.h"
#include "sim/state.h"
#include "soc/ports.h"

namespace s3cev40 {

enum class PushButton { kLeft, kRight };

inline constexpr int kLeftButtonPin = 6;   // port G
inline constexpr int kRightButtonPin = 7;  // port G

class PushButtons {
 public:
  PushButtons(Context& ctx, Ports& ports);

  void press(PushButton button) { contact(button).actuate(true); }
  void release(PushButton button) { contact(button).actuate(false); }
  bool pressed(PushButton button) const { return contact(button).pressed(); }
  bool closed(PushButton button) const { return contact(button).closed(); }

  void set_bounce(bool on);
  bool bounce() const { return buttons_[0].bounce(); }

  // Ends every chatter; buttons stay as the operator holds them and the lines follow them.
  void reset();
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  static int pin_of(PushButton button) {
    return button == PushButton::kLeft ? kLeftButtonPin : kRightButtonPin;
  }

 private:
  static int index(PushButton button) { return button == PushButton::kLeft ? 0 : 1; }
  Contact& contact(PushButton button) { return buttons_[index(button)]; }
  const Contact& contact(PushButton button) const { return buttons_[index(button)]; }
  void update_line(PushButton button);

  Ports& ports_;
  std::array<Contact, 2> buttons_;
};

}  // namespace s3cev40
