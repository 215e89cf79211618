#pragma once
// `s3cev40 run IMAGE` (or `run --flash FILE`): boots an image and runs it with the console on
// the terminal: live, with the keys typed going to UART0, when standard input is a terminal.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "front/cli/debugger.h"
#include "front/cli/flash_options.h"
#include "front/cli/inspect_options.h"
#include "front/cli/state_options.h"

namespace s3cev40 {

struct RunOptions {
  std::string image;  // empty with --flash
  FlashOptions flash;
  std::string max_time;  // a duration, empty for no limit
  std::string uart_in;   // a file, "-" for standard input, empty for none
  bool no_idle_skip = false;
  bool strict_bus = false;  // an access to an empty bank is a data abort
  std::string cpu = "dynarmic";
  std::string mic;         // "silence", "tone:HZ" or a sound file; empty for silence
  std::string speaker;     // a WAV file to write, empty for none
  std::string screenshot;  // a PNG file of the LCD written when the run ends, empty for none
  std::vector<std::string> presses;   // KEY@TIME[:DURATION]
  std::vector<std::string> holds;     // KEY@TIME
  std::vector<std::string> releases;  // KEY@TIME
  bool no_bounce = false;
  std::string scenario;  // a scenario file to run, empty for none
  // Virtual seconds per wall second, "max", or empty: real time with a live console, as fast
  // as possible otherwise.
  std::string speed;
  DebuggerOptions gdb;
  InspectOptions inspect;
  StateOptions state;
};

void add_run_command(CLI::App& app, RunOptions& options);
// Runs the board; returns the process's exit status.
int run_command(const RunOptions& options);

}  // namespace s3cev40
