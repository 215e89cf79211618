/*
 * Reads the --save-state and --load-state options and moves a whole board to and from a snapshot
 * file. A snapshot carries the image's hash and the layout of the saved fields, and loading hands
 * read_snapshot the same two values taken from the target board, so that the file can be compared
 * with it. Errors from files and from board state both leave as UsageError.
 */
#include "front/cli/state_options.h"

#include <algorithm>

#include "front/cli/usage_error.h"
#include "io/duration.h"
#include "io/host_file.h"
#include "io/snapshot_file.h"

namespace s3cev40 {

namespace {

// The layout a board of this build saves: a fresh board's, which lists the same fields.
uint64_t board_layout(Board& board) {
  StateWriter writer;
  board.state(writer);
  return writer.layout();
}

SavePoint save_point(const std::string& argument) {
  const size_t at = argument.rfind('@');
  if (at == std::string::npos || at == 0)
    throw UsageError("--save-state: '" + argument + "' is not FILE@TIME (for example s.state@2s)");
  const std::string path = argument.substr(0, at), time = argument.substr(at + 1);
  const auto ns = parse_duration_ns(time);
  if (!ns)
    throw UsageError("--save-state: '" + time + "' in '" + argument +
                     "' is not a duration (for example 500ms, 2s, 1.5s)");
  if (const std::string problem = output_problem(path); !problem.empty())
    throw UsageError("--save-state: " + path + ": " + problem);
  // Picoseconds, the unit of the board's clock: 2s is 2,000,000,000 ns and so 2,000,000,000,000
  // ps.
  return {path, Duration::ns(*ns).in_ps()};
}

}  // namespace

void add_state_options(CLI::App* command, StateOptions& o) {
  command
      ->add_option("--save-state", o.save,
                   "Save the whole board to FILE when the virtual time reaches TIME (repeatable)")
      ->type_name("FILE@TIME");
  command
      ->add_option("--load-state", o.load,
                   "Start from the board saved in FILE (by --save-state, for the same image) "
                   "instead of the boot")
      ->type_name("FILE");
}

std::vector<SavePoint> save_points(const StateOptions& o) {
  std::vector<SavePoint> points;
  for (const std::string& argument : o.save) points.push_back(save_point(argument));
  // Stable, so points with the same time keep the order of the command line.
  std::stable_sort(points.begin(), points.end(),
                   [](const SavePoint& a, const SavePoint& b) { return a.ps < b.ps; });
  return points;
}

void load_board_state(Board& board, const StateOptions& o) {
  if (o.load.empty()) return;
  try {
    const Snapshot snapshot = read_snapshot(o.load, image_hash(board.image()), board_layout(board));
    board.load_state(snapshot.board.data(), snapshot.board.size());
  } catch (const SnapshotError& e) {
    throw UsageError(std::string("--load-state: ") + e.what());
  } catch (const StateError& e) {
    throw UsageError("--load-state: " + o.load + ": " + e.what());
  }
}

void save_board_state(Board& board, const SavePoint& point) {
  Snapshot snapshot;
  snapshot.image_hash = image_hash(board.image());
  // The board's own clock, not the time asked for in `point`.
  snapshot.time_ps = board.clock().picoseconds();
  try {
    // Also fills in snapshot.layout, so it must come before the write.
    snapshot.board = board.save_state(&snapshot.layout);
    write_snapshot(point.path, snapshot);
  } catch (const SnapshotError& e) {
    throw UsageError(std::string("--save-state: ") + e.what());
  } catch (const StateError& e) {
    throw UsageError("--save-state: " + point.path + ": " + e.what());
  }
}

}  // namespace s3cev40
