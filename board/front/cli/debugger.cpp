#include "front/cli/debugger.h"

#include <iostream>

#include "front/cli/option_checks.h"

namespace s3cev40 {

namespace {

bool loopback(const std::string& host) {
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
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string debugger_command(const std::string& image, uint16_t port) {
  const std::string target = "-ex 'target remote :" + std::to_string(port) + "'";
  // A raw flash image has no symbols for the debugger to read: it is told the architecture.
  if (image.empty() || image.ends_with(".bin"))
    return "gdb-multiarch -ex 'set architecture armv4t' " + target;
  return "gdb-multiarch " + shell_word(image) + " " + target;
}

gdb::ServerOptions server_options(const DebuggerOptions& o) {
  if (o.port < 0 || o.port > 65535)
    throw UsageError("--gdb: " + std::to_string(o.port) + " is out of range (0 to 65535)");
  return {.host = o.host, .port = static_cast<uint16_t>(o.port), .log = say};
}

bool debugger_wanted(const DebuggerOptions& o) {
  if (o.port >= 0) return true;
  if (o.no_wait) throw UsageError("--gdb-no-wait: needs --gdb PORT");
  if (o.host != "127.0.0.1") throw UsageError("--gdb-host: needs --gdb PORT");
  return false;
}

void announce_debugger(const DebuggerOptions& o, uint16_t port, const std::string& image) {
  if (!loopback(o.host))
    say("warning: --gdb-host " + o.host +
        ": the debugger's port is open to every machine that reaches this address; anyone "
        "there can read and change the board's memory and registers");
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

Debugger::Debugger(Board& board, const DebuggerOptions& o)
    : target_(board, !o.no_wait, [](const std::string& line) { std::cerr << line << "\n"; }),
      server_(target_, server_options(o)) {
  server_.start();
}

std::unique_ptr<Debugger> Debugger::open(Board& board, const DebuggerOptions& o,
                                         const std::string& image) {
  if (!debugger_wanted(o)) return nullptr;
  std::unique_ptr<Debugger> debugger;
  try {
    debugger = std::make_unique<Debugger>(board, o);
  } catch (const UsageError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw UsageError(std::string("--gdb: ") + e.what());
  }
  announce_debugger(o, debugger->port(), image);
  return debugger;
}

}  // namespace s3cev40
