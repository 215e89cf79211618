#pragma once
// `run --save-state FILE@TIME` (repeatable) and `run --load-state FILE`: the whole board saved
// at moments of virtual time, and a run that starts from a saved board instead of the boot.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/board.h"

namespace s3cev40 {

struct StateOptions {
  std::vector<std::string> save;  // FILE@TIME
  std::string load;               // FILE, empty for none
};

struct SavePoint {
  std::string path;
  uint64_t ps;  // the virtual time to save at
};

void add_state_options(CLI::App* command, StateOptions& options);
// The --save-state points in order of time, each place checked as an output; throws
// UsageError naming the argument.
std::vector<SavePoint> save_points(const StateOptions& options);
// Loads --load-state into `board`, booted from the same image; throws UsageError naming the
// file and the problem (another image, a newer format, a damaged or truncated file).
void load_board_state(Board& board, const StateOptions& options);
// Saves the board (between runs) to `point`'s file; throws UsageError.
void save_board_state(Board& board, const SavePoint& point);

}  // namespace s3cev40
