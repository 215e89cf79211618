/*
 * Checks the debugger options, builds the command a user can copy, and connects a gdb server to
 * the board. A request goes from the server to Relay and on to the board's target, by way of the
 * session's thread if there is a session. Debugger::open yields null when no debugger is asked
 * for; otherwise the server serves once start has been called. state() then tells an observer
 * whether the board is held and why.
 */
#include "front/cli/debugger.h"

#include <iostream>

#include "front/cli/option_checks.h"
#include "io/duration.h"
#include "sim/hex.h"

namespace s3cev40 {

namespace {

bool loopback(const std::string& host) {
  // Searching backwards from position 0 can match only at the start, so the last test is a prefix
  // test.
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// One write: the stub says this from its own thread, beside the run's own lines.
void say(const std::string& line) { std::cerr << ("s3cev40: " + line + "\n") << std::flush; }

// `text` as one word the shell reads back unchanged, for a command to copy.
std::string shell_word(const std::string& text) {
  if (text.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-+") ==
      std::string::npos)
    return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string debugger_command(const std::string& image, uint16_t port) {
  // With no host before the colon gdb connects to the machine it runs on, so the command is meant
  // for use there.
  const std::string target = "-ex 'target remote :" + std::to_string(port) + "'";
  // A raw flash image has no symbols for the debugger to read: it is told the architecture.
  if (image.empty() || image.ends_with(".bin"))
    return "gdb-multiarch -ex 'set architecture armv4t' " + target;
  return "gdb-multiarch " + shell_word(image) + " " + target;
}

gdb::ServerOptions server_options(const DebuggerOptions& o) {
  // Checked before the cast to 16 bits, where 65536 would become 0 and quietly mean any free port.
  if (o.port < 0 || o.port > 65535)
    throw UsageError("--gdb: " + std::to_string(o.port) + " is out of range (0 to 65535)");
  return {.host = o.host, .port = static_cast<uint16_t>(o.port), .log = say};
}

Duration reverse_window(const DebuggerOptions& o) {
  // An empty text means the option was not given and no past is kept. A zero that was typed is
  // refused below, as is text that does not parse; 1.5s becomes 1500000000 ns.
  if (o.reverse_window.empty()) return Duration::ps(0);
  const auto ns = parse_duration_ns(o.reverse_window);
  if (!ns || *ns == 0)
    throw UsageError("--reverse-window: '" + o.reverse_window +
                     "' is not a positive duration (for example 500ms, 2s, 1.5s)");
  return Duration::ns(*ns);
}

// A negative port stands for no --gdb. The options that depend on it are then refused, not
// ignored, and the host counts as given once it differs from the default.
bool debugger_wanted(const DebuggerOptions& o) {
  if (o.port >= 0) return true;
  if (!o.reverse_window.empty()) throw UsageError("--reverse-window: needs --gdb PORT");
  if (o.no_wait) throw UsageError("--gdb-no-wait: needs --gdb PORT");
  if (o.host != "127.0.0.1") throw UsageError("--gdb-host: needs --gdb PORT");
  return false;
}

void announce_debugger(const DebuggerOptions& o, uint16_t port, const std::string& image) {
  if (!loopback(o.host))
    say("warning: --gdb-host " + o.host +
        ": the debugger's port is open to every machine that reaches this address; anyone "
        "there can read and change the board's memory and registers");
  // Uses the port passed in, not o.port, which may be 0 for any free port.
  const std::string p = std::to_string(port);
  say(std::string(o.no_wait ? "the board runs; a debugger may attach at "
                            : "waiting for a debugger at ") +
      o.host + ":" + p + " (" + debugger_command(image, port) + ")");
}

void add_debugger_options(CLI::App& command, DebuggerOptions& o) {
  command
      .add_option("--gdb", o.port,
                  "Wait before main for a debugger on this TCP port, 0 to 65535 (0: any free "
                  "port): gdb-multiarch IMAGE -ex 'target remote :PORT'")
      ->type_name("PORT")
      ->check(non_empty())
      ->check(port_check());
  command.add_flag("--gdb-no-wait", o.no_wait,
                   "With --gdb: run at once and let a debugger attach later");
  command
      .add_option("--gdb-host", o.host,
                  "Address the debugger's port listens on (default 127.0.0.1; others are "
                  "reachable from the network)")
      ->type_name("H")
      ->check(non_empty());
}

// Kept apart from add_debugger_options, so a command can offer the debugger without the reverse
// window.
void add_reverse_option(CLI::App& command, DebuggerOptions& o) {
  command
      .add_option("--reverse-window", o.reverse_window,
                  "With --gdb: keep DURATION of the run's past (2s, 500ms) for gdb's reverse-stepi "
                  "and reverse-continue; default: none kept")
      ->type_name("DURATION")
      ->check(non_empty());
}

// The target the stub talks to: the board's target, with every call that touches the board
// made on the session's thread when there is one. Running, stopping and leaving only change
// the target's state and go straight through.
class Debugger::Relay : public gdb::Target {
 public:
  // session_ refers to the Debugger's own pointer, so the session that start() stores later is
  // seen here without building a new relay.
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
    // on_board stores a result, which cannot be void, so the work returns a value nobody reads.
    on_board([&] {
      target_.remove_all_breakpoints();
      return true;
    });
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
    // Without a session no other thread has to be asked, and the work runs on the caller's.
    if (!session_) return work();
    decltype(work()) result{};
    // work and result are locals captured by reference, so this relies on the session returning
    // only after the work has run.
    session_->on_board([&] { result = work(); });
    return result;
  }

  gdb::BoardTarget& target_;
  Session*& session_;
};

std::unique_ptr<Debugger> Debugger::open(Board& board, const DebuggerOptions& o) {
  if (!debugger_wanted(o)) return nullptr;
  try {
    return std::make_unique<Debugger>(board, o);
  } catch (const UsageError&) {
    // Option errors already name their option and pass unchanged; the handler below turns other
    // runtime errors from construction into usage errors under --gdb.
    throw;
  } catch (const std::runtime_error& e) {
    throw UsageError(std::string("--gdb: ") + e.what());
  }
}

// The relay holds references to target_ and session_, and the server is built on the relay, so
// these have to be constructed before the server and outlive its use of them. Bad option values
// throw from here, through reverse_window and server_options.
Debugger::Debugger(Board& board, const DebuggerOptions& o)
    : target_(board, !o.no_wait, [](const std::string& line) { std::cerr << line << "\n"; }),
      history_(reverse_window(o)),
      relay_(std::make_unique<Relay>(target_, session_)),
      server_(*relay_, server_options(o)) {
  // Asks the server for its port, so that the address shows the one really chosen when 0 was
  // requested.
  address_ = o.host + ":" + std::to_string(server_.port());
  target_.set_history(&history_);
}

// Stopped before any member is destroyed, so that no request from the stub's thread reaches a
// relay or target that is going away.
Debugger::~Debugger() { server_.stop(); }

// All wiring comes before server_.start(): a request served while session_ was still null would
// touch the board directly from the stub's thread.
void Debugger::start(Session* session) {
  if (session) {
    session_ = session;
    session->add_holder(target_);
    // `monitor reset` boots as the page's reset does, so that the page sees the new boot; the
    // relay runs it on the board's thread.
    target_.set_reset([this] { session_->reboot("the board was reset"); });
  }
  server_.start();
}

DebuggerView Debugger::view() {
  // Both functions capture this, so the view must not be used after the Debugger is gone.
  return {[this] { return server_.connected(); }, [this] { return state(); }};
}

DebuggerState Debugger::state() {
  // Attachments made before a restart must not count for the new boot. With one attachment so far,
  // the base becomes 1, and why_held speaks of a debugger that went away only after a second.
  if (const unsigned restarts = target_.restarts(); restarts != restarts_seen_) {
    restarts_seen_ = restarts;  // a fresh start after a kill
    attachments_at_boot_ = server_.attachments();
  }
  DebuggerState s;
  s.address = address_;
  s.connected = server_.connected();
  s.holds = target_.held();
  // why stays empty when the board runs with no debugger connected.
  if (s.holds)
    s.why = why_held();
  else if (s.connected)
    s.why = "the debugger lets the board run";
  return s;
}

std::string Debugger::why_held() {
  Board& board = target_.board();
  const uint32_t pc = board.reg(15);
  const std::string where = " in " + board.describe(pc) + " (pc " + hex_word(pc) + ")";
  // More attachments than at boot with none connected now means that one came and left; this has
  // to be tested before the plain waiting case, which would also match.
  if (!server_.connected() && server_.attachments() > attachments_at_boot_)
    return "left stopped" + where + " by a debugger that went away; waiting for the next at " +
           address_;
  if (!server_.connected()) return "waiting" + where + " for a debugger to attach at " + address_;
  const gdb::StopEvent stop = target_.last_stop();
  // A message from the stop itself takes precedence over the signal, and the place is added only
  // if the board is not halted.
  if (!stop.message.empty()) return stop.message + (board.halted() ? "" : where);
  if (stop.signal == gdb::Signal::kInterrupt) return "interrupted by the debugger" + where;
  return "stopped by the debugger" + where;
}

}  // namespace s3cev40
