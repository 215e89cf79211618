#pragma once
// `s3cev40 serve IMAGE`: runs an image on the board and shows the board as a front panel in
// the browser.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "front/cli/debugger.h"
#include "front/cli/flash_options.h"
#include "front/cli/inspect_options.h"

namespace s3cev40 {

struct ServeOptions {
  std::string image;  // empty with --flash
  FlashOptions flash;
  int64_t port = 8040;  // checked against 0..65535 before use
  std::string host = "127.0.0.1";
  std::string mic = "browser";  // "browser", "silence", "tone:HZ" or a sound file
  bool fast = false;            // start as fast as possible instead of in real time
  bool no_idle_skip = false;
  bool strict_bus = false;  // an access to an empty bank is a data abort
  std::string cpu = "dynarmic";
  std::string stop_after;  // a wall-clock duration, empty for none
  bool watch = false;      // boot the image again when its file changes
  DebuggerOptions gdb;
  InspectOptions inspect;
};

void add_serve_command(CLI::App& app, ServeOptions& options);
// Serves until interrupted (or --stop-after); returns the process's exit status.
int serve_command(const ServeOptions& options);

}  // namespace s3cev40
