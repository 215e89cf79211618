#pragma once
// The options that look inside a run: --vcd (waveforms), --irq-stats (interrupt timing) and
// --profile (where the cycles go), and what goes with them. Shared by `run` and `serve`.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "front/cli/usage_error.h"
#include "front/panel/panel_board.h"
#include "machine/board.h"
#include "machine/cycle_profile.h"
#include "machine/irq_stats.h"
#include "machine/wave_dump.h"

namespace s3cev40 {

struct InspectOptions {
  std::string vcd;                       // a VCD file to write, empty for none
  std::vector<std::string> vcd_signals;  // names and groups, empty for all
  std::string vcd_limit;                 // a size, empty for the default
  bool irq_stats = false;                // the interrupt timing table at the end
  std::string profile;                   // a callgrind profile to write, empty for none
  std::string profile_from, profile_to;  // its window in virtual time, empty for all
};

void add_inspect_options(CLI::App& command, InspectOptions& options);
// --profile and its window, for `run` only: a profile follows one board from its boot.
void add_profile_options(CLI::App& command, InspectOptions& options);

// Checks the options before anything runs; throws UsageError.
void check_inspect_options(const InspectOptions& options);

// What the options record of one board, from start() to finish().
class Inspection {
 public:
  explicit Inspection(const InspectOptions& options) : options_(options) {}
  ~Inspection();
  Inspection(const Inspection&) = delete;
  Inspection& operator=(const Inspection&) = delete;
  // Starts recording `board` (booted already); throws UsageError.
  void start(Board& board);
  // Starts recording the panel's board, and goes on with each board its boots make after it;
  // throws UsageError. Without --profile, which follows one board only.
  void start(PanelBoard& board);
  // Ends every recording and completes its file, with a line on `err` for each note and
  // problem; false when a file could not be written.
  bool finish(std::ostream& err);

 private:
  const InspectOptions& options_;
  std::unique_ptr<WaveDump> vcd_;
  std::unique_ptr<IrqStats> irq_stats_;
  std::unique_ptr<CycleProfile> profile_;
  Board* profiled_board_ = nullptr;
  PanelBoard* followed_ = nullptr;  // the panel whose boards it follows
  double profile_wall_start_ = 0;
  bool finish_profile(std::ostream& err);
  void follow(Board& next);
};

// A --vcd-limit value in bytes ("1G", "200M", "4096"); nullopt when malformed.
std::optional<uint64_t> parse_size(const std::string& text);

}  // namespace s3cev40
