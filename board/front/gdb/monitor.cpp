/*
 * Answers the debugger's `monitor` command lines: run() splits off the first word, picks a handler
 * by it, and returns the handler's text as the answer. Bad arguments come back as text too, as do
 * the failures caught from a reset or a screenshot. The handlers act on the board that board_
 * points to, which rebind() exchanges when a new one is booted. Between commands the monitor
 * remembers how much console output it has shown, whether tracing is on, and whether a reset took
 * place, which BoardTarget asks for after each command.
 */
#include "front/gdb/monitor.h"

#include <cstdio>
#include <utility>

#include "sim/hex.h"
#include "io/duration.h"
#include "io/png.h"

namespace s3cev40::gdb {

namespace {

constexpr std::string_view kCommands =
    "time, reset, press KEY [DURATION], hold KEY, release KEY, console, screenshot FILE, "
    "trace on|off";

// The first word of `text` and what follows it, blanks around both trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  size_t end = 0;
  while (end < text.size() && !blank(text[end])) ++end;
  std::string_view rest = text.substr(end);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  return {text.substr(0, end), rest};
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", seconds);
  return text;
}

}  // namespace

std::string BoardMonitor::run(std::string_view line) {
  const auto [verb, args] = split_word(line);
  if (verb == "time" && args.empty()) return time();
  if (verb == "reset" && args.empty()) return reset();
  if (verb == "press" || verb == "hold" || verb == "release") return input(verb, args);
  if (verb == "console" && args.empty()) return console();
  if (verb == "screenshot") return screenshot(args);
  if (verb == "trace") return trace(args);
  if (verb == "help" || verb.empty()) return "monitor commands: " + std::string(kCommands);
  // Reached only when one of these words came with arguments, since the tests above take them
  // bare.
  if (verb == "time" || verb == "reset" || verb == "console")
    return std::string(verb) + " takes no argument";
  return "unknown monitor command '" + std::string(verb) + "'; the commands are " +
         std::string(kCommands);
}

std::string BoardMonitor::time() const {
  return "virtual time " + seconds_text(board_->seconds()) + ", cycle " +
         std::to_string(board_->clock().now()) + ", " + std::to_string(board_->instructions()) +
         " instructions";
}

std::string BoardMonitor::reset() {
  // Read before the reset, because the hook may put another board behind board_ through rebind().
  const bool flash = board_->booted_from_flash();
  if (reset_hook_) {
    try {
      reset_hook_();
    } catch (const std::runtime_error& e) {
      // A failed hook leaves the console position and the reset mark as they were, so BoardTarget
      // keeps its last stop.
      return std::string("reset: ") + e.what();
    }
  } else if (flash) {
    board_->power_cycle();
  } else {
    board_->boot(board_->image());
  }
  console_seen_ = 0;
  reset_ = true;
  if (flash)
    return "reset: the board powered on afresh from its flash and waits at pc " +
           hex_word(board_->reg(15));
  return "reset: the image booted afresh and waits at main (pc " + hex_word(board_->reg(15)) + ")";
}

std::string BoardMonitor::input(std::string_view verb, std::string_view args) {
  const auto [key, rest] = split_word(args);
  const auto what = input_from_name(key);
  if (key.empty()) return std::string(verb) + ": which key? 0..9, a..f, left or right";
  if (!what)
    return std::string(verb) + ": '" + std::string(key) +
           "' is not a key (0..9, a..f, left, right)";
  // Picoseconds to nanoseconds, the unit of the hold time passed with it.
  const uint64_t now_ns = board_->clock().picoseconds() / 1000;
  const std::string name = input_name(*what);
  if (verb == "press") {
    // `press a` uses the default; `press a 150ms` makes this 150000000, reported as 0.150000 s.
    uint64_t hold_ns = kDefaultPressNs;
    if (!rest.empty()) {
      const auto ns = parse_duration_ns(rest);
      if (!ns || *ns == 0)
        return "press: '" + std::string(rest) + "' is not a positive duration (150ms, 2s)";
      hold_ns = *ns;
    }
    board_->input().press(*what, now_ns, hold_ns);
    return "pressed " + name + " at " + seconds_text(board_->seconds()) + " for " +
           seconds_text(static_cast<double>(hold_ns) * 1e-9) + " of running";
  }
  if (!rest.empty()) return std::string(verb) + " takes one key";
  if (verb == "hold") {
    board_->input().hold(*what, now_ns);
    return "holding " + name + " from " + seconds_text(board_->seconds());
  }
  board_->input().release(*what, now_ns);
  return "released " + name + " at " + seconds_text(board_->seconds());
}

std::string BoardMonitor::console() {
  const std::string& all = board_->console();
  // A console shorter than what was already shown is a fresh one: with 500 characters seen and 120
  // there now, all 120 are shown. It also keeps substr() within range.
  if (console_seen_ > all.size()) console_seen_ = 0;
  std::string text = all.substr(console_seen_);
  console_seen_ = all.size();
  if (text.empty()) return "(UART0 has sent nothing since the last console)";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The name is everything after the verb, so it may contain blanks.
std::string BoardMonitor::screenshot(std::string_view file) {
  if (file.empty()) return "screenshot: which file?";
  try {
    save_png(board_->chip().lcd().render(), std::string(file));
  } catch (const std::exception& e) {
    return std::string("screenshot: ") + e.what();
  }
  return "screenshot: saved what the LCD shows at " + seconds_text(board_->seconds()) + " to " +
         std::string(file);
}

void BoardMonitor::rebind(Board& board) {
  board_ = &board;
  // The sink sits on the old board's bus, so a trace that is on must be installed again on the new
  // one.
  if (tracing_) install_trace();
}

void BoardMonitor::install_trace() {
  // The sink holds `this`, so the monitor must outlive it on the bus. A 4-byte load is written as
  // "read32" with "->", a store with "<-".
  board_->bus().set_trace_sink([this](const Access& a) {
    trace_out_("trace: cycle " + std::to_string(a.cycle) + (a.write ? " write" : " read") +
               std::to_string(8 * a.size) + " " + hex_word(a.address) +
               (a.write ? " <- " : " -> ") + hex_word(a.value));
  });
}

std::string BoardMonitor::trace(std::string_view state) {
  if (state == "on") {
    if (!trace_out_) return "trace: this run has nowhere to write a trace";
    tracing_ = true;
    install_trace();
    return "trace on: device register accesses are written to standard error as they happen";
  }
  if (state == "off") {
    tracing_ = false;
    board_->bus().set_trace_sink({});
    return "trace off";
  }
  return "trace: on or off?";
}

}  // namespace s3cev40::gdb
