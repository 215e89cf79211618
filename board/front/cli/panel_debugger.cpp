/*
 * Lets a debugger share the board with the front panel. The stub in server_ talks to a Relay,
 * which passes calls that touch the board to the session and sends those that change the target's
 * state straight to target_. The constructor creates the server, start() connects the session and
 * takes debuggers, and the destructor stops the server. view() gives the page two functions that
 * report whether a debugger is connected and why the board is held.
 */
#include "front/cli/panel_debugger.h"

#include <iostream>

#include "sim/hex.h"

namespace s3cev40 {

// The target the stub talks to: the board's target, with every call that touches the board
// made on the session's thread. Running, stopping and leaving only change the target's state
// and go straight through.
class PanelDebugger::Relay : public gdb::Target {
 public:
  // Takes the session pointer by reference because the relay is built before start() sets it; the
  // relay sees the new value without being told.
  Relay(gdb::BoardTarget& target, Session*& session) : target_(target), session_(session) {}

  void set_stop_listener(gdb::StopListener listener) override {
    target_.set_stop_listener(std::move(listener));
  }
  bool read_register(int number, uint32_t& value) override {
    return on_board([&] { return target_.read_register(number, value); });
  }
  bool write_register(int number, uint32_t value) override {
    return on_board([&] { return target_.write_register(number, value); });
  }
  size_t read_memory(uint32_t address, std::span<uint8_t> out) override {
    return on_board([&] { return target_.read_memory(address, out); });
  }
  size_t write_memory(uint32_t address, std::span<const uint8_t> bytes) override {
    return on_board([&] { return target_.write_memory(address, bytes); });
  }
  bool insert_breakpoint(gdb::BreakpointType type, uint32_t address, uint32_t length) override {
    return on_board([&] { return target_.insert_breakpoint(type, address, length); });
  }
  bool remove_breakpoint(gdb::BreakpointType type, uint32_t address, uint32_t length) override {
    return on_board([&] { return target_.remove_breakpoint(type, address, length); });
  }
  void remove_all_breakpoints() override {
    // Calls the session directly, since the helper below stores a result and cannot be used with a
    // call that returns void.
    session_->on_board([&] { target_.remove_all_breakpoints(); });
  }
  std::string monitor(std::string_view command) override {
    return on_board([&] { return target_.monitor(command); });
  }
  bool resume(gdb::ResumeAction action) override { return target_.resume(action); }
  void interrupt() override { target_.interrupt(); }
  std::optional<gdb::StopEvent> halt() override { return target_.halt(); }
  void detach() override { target_.detach(); }
  void kill() override { target_.kill(); }

 private:
  template <class F>
  auto on_board(F work) -> decltype(work()) {
    // The lambda writes to a local by reference, so the session's on_board must have run the work
    // by the time it returns. The result type has to be default-constructible.
    decltype(work()) result{};
    session_->on_board([&] { result = work(); });
    return result;
  }

  gdb::BoardTarget& target_;
  Session*& session_;
};

std::unique_ptr<PanelDebugger> PanelDebugger::open(Board& board, const DebuggerOptions& o) {
  if (!debugger_wanted(o)) return nullptr;
  try {
    return std::make_unique<PanelDebugger>(board, o);
  } catch (const UsageError&) {
    // Already worded for the user, so it passes without the "--gdb: " prefix that other errors get
    // below.
    throw;
  } catch (const std::runtime_error& e) {
    throw UsageError(std::string("--gdb: ") + e.what());
  }
}

PanelDebugger::PanelDebugger(Board& board, const DebuggerOptions& o)
    : target_(board, !o.no_wait, [](const std::string& line) { std::cerr << line << "\n"; }),
      relay_(std::make_unique<Relay>(target_, session_)),
      server_(*relay_, server_options(o)) {
  // Asks the server for its port instead of using the option, because port 0 lets the system pick
  // a free one.
  address_ = o.host + ":" + std::to_string(server_.port());
  // `monitor reset` boots as the page's reset does, so that the page sees the new boot; the
  // relay runs it on the board's thread.
  target_.set_reset([this] { session_->reboot("the board was reset"); });
}

PanelDebugger::~PanelDebugger() { server_.stop(); }

void PanelDebugger::start(Session& session) {
  // Set before the server starts, since the relay and the reset function both go through this
  // pointer as soon as a debugger sends a command.
  session_ = &session;
  session.add_holder(target_);
  server_.start();
}

DebuggerView PanelDebugger::view() {
  // Both functions hold `this`, so the view must not be used after the debugger is gone.
  return {[this] { return server_.connected(); }, [this] { return state(); }};
}

DebuggerState PanelDebugger::state() {
  // Debuggers from before a kill must not count for the new boot. If one had attached by then,
  // attachments_at_boot_ becomes 1, and with nobody connected why_held compares 1 > 1 and says
  // that the board waits for a debugger, not that one left it stopped. The update therefore comes
  // before the call to why_held.
  if (const unsigned restarts = target_.restarts(); restarts != restarts_seen_) {
    restarts_seen_ = restarts;  // a fresh start after a kill
    attachments_at_boot_ = server_.attachments();
  }
  DebuggerState s;
  s.address = address_;
  s.connected = server_.connected();
  s.holds = target_.held();
  if (s.holds)
    s.why = why_held();
  else if (s.connected)
    s.why = "the debugger lets the board run";
  return s;
}

// The cases go from the connection to the stop: without a debugger the last stop is not looked at,
// and with one its own message wins over the signal. A halted board gets the message without the
// place.
std::string PanelDebugger::why_held() {
  Board& board = target_.board();
  const uint32_t pc = board.reg(15);
  const std::string where = " in " + board.describe(pc) + " (pc " + hex_word(pc) + ")";
  if (!server_.connected() && server_.attachments() > attachments_at_boot_)
    return "left stopped" + where + " by a debugger that went away; waiting for the next at " +
           address_;
  if (!server_.connected()) return "waiting" + where + " for a debugger to attach at " + address_;
  const gdb::StopEvent stop = target_.last_stop();
  if (!stop.message.empty()) return stop.message + (board.halted() ? "" : where);
  if (stop.signal == gdb::Signal::kInterrupt) return "interrupted by the debugger" + where;
  return "stopped by the debugger" + where;
}

}  // namespace s3cev40
