#pragma once
// Scripted operator input: presses, holds and releases of any keypad key or push button at
// given moments of virtual time (nanoseconds since boot), for tests and for `s3cev40 run`.
//
// Actions run in the order of their moments, those at the same moment in the order given.
// The script belongs to the board: a board reset (watchdog) keeps the actions not yet done.
#include <cstdint>
#include <vector>

#include "devices/input.h"
#include "devices/keypad.h"
#include "devices/push_buttons.h"
#include "sim/context.h"
#include "sim/event.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint64_t kDefaultPressNs = 200'000'000;  // a press whose length is not given

class InputScript {
 public:
  InputScript(Context& ctx, Keypad& keypad, PushButtons& buttons);

  // Presses `input` at `at_ns` and releases it `hold_ns` later.
  void press(Input input, uint64_t at_ns, uint64_t hold_ns);
  // Presses `input` at `at_ns` and keeps it held.
  void hold(Input input, uint64_t at_ns);
  void release(Input input, uint64_t at_ns);
  // Presses or releases at once.
  void set(Input input, bool down);
  // Whether the operator holds `input` now.
  bool down(Input input) const;

  // Drops every action not yet done, or those of `input`.
  void clear();
  void clear(Input input);
  // Whether an action of `input` is still to come.
  bool pending(Input input) const;
  // Posts the next action again, after the scheduler was cleared by a board reset.
  void rearm();
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);
  size_t pending() const { return actions_.size() - next_; }

 private:
  struct Action {
    uint64_t ps;
    Input input;
    bool down;
    bool operator==(const Action&) const = default;
    template <class V>
    void state(V& v) {
      v("ps", ps), v("input", input), v("down", down);
    }
  };
  void add(Action action);
  void run_due();
  void arm();

  Context& ctx_;
  Keypad& keypad_;
  PushButtons& buttons_;
  Event timer_;
  std::vector<Action> actions_;  // in order of moment; [0, next_) done
  size_t next_ = 0;
};

}  // namespace s3cev40
