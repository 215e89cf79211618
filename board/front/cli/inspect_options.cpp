/*
 * Checks the options that record a run and carries the recordings out. check_inspect_options
 * refuses bad values before the run; Inspection::start then parses the same strings again and
 * creates a recorder for each option given, and finish() stops the recorders and reports on them.
 * A null recorder pointer means that the option was not given or that its recording is over. With
 * a panel, the interrupt statistics and the waveform move on to each new board through follow(),
 * while a profile stays with one board and is refused there.
 */
#include "front/cli/inspect_options.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "front/cli/option_checks.h"
#include "io/duration.h"
#include "io/host_file.h"
#include "sim/duration.h"

namespace s3cev40 {

// Splits the text into leading digits and a unit that must match exactly, then shifts by the
// unit's power of two: "200M" gives 200 and a shift of 20, so 209715200 bytes. A sign, a space, a
// fraction or a lower-case "m" gives nullopt, and so does zero.
std::optional<uint64_t> parse_size(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // At most 15 digits keep the number well inside 64 bits, so that stoull below cannot throw.
  if (digits == 0 || digits > 15) return std::nullopt;
  const uint64_t n = std::stoull(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  unsigned shift = 0;
  if (unit == "k" || unit == "K" || unit == "KiB")
    shift = 10;
  else if (unit == "M" || unit == "MiB")
    shift = 20;
  else if (unit == "G" || unit == "GiB")
    shift = 30;
  else if (!unit.empty())
    return std::nullopt;
  if (n == 0) return std::nullopt;
  return n << shift;
}

void add_inspect_options(CLI::App& command, InspectOptions& o) {
  command
      .add_option("--vcd", o.vcd,
                  "Write the board's signals as a Value Change Dump (VCD) in virtual time, 1 ns "
                  "resolution, to FILE")
      ->type_name("FILE")
      ->check(non_empty());
  command
      .add_option("--vcd-signals", o.vcd_signals,
                  "With --vcd: only these signals or groups (comma-separated; groups " +
                      wave::group_list() + "); default all")
      ->type_name("NAME,...")
      ->delimiter(',');
  command
      .add_option("--vcd-limit", o.vcd_limit,
                  "With --vcd: end the dump (not the run) when the file reaches SIZE bytes "
                  "(k, M, G suffixes; default 1G)")
      ->type_name("SIZE")
      ->check(non_empty());
  command.add_flag("--irq-stats", o.irq_stats,
                   "At the end, print each interrupt source's requests, latency to its handler "
                   "and handler duration (min, mean, max, histograms) on standard error");
}

void add_profile_options(CLI::App& command, InspectOptions& o) {
  command
      .add_option("--profile", o.profile,
                  "Write where the firmware's cycles go, per function and source line with the "
                  "call graph, as a callgrind profile to FILE (for callgrind_annotate and "
                  "KCachegrind); the CPU runs slower meanwhile")
      ->type_name("FILE")
      ->check(non_empty());
  command
      .add_option("--profile-from", o.profile_from,
                  "With --profile: start profiling at this virtual time (default: the start)")
      ->type_name("TIME");
  command
      .add_option("--profile-to", o.profile_to,
                  "With --profile: stop profiling at this virtual time (default: the end)")
      ->type_name("TIME");
}

namespace {

// An empty text is the option not given and means the default; a well-formed size below 4096 is
// refused with the same message as a malformed one.
uint64_t vcd_limit(const InspectOptions& o) {
  if (o.vcd_limit.empty()) return kDefaultVcdLimit;
  const std::optional<uint64_t> limit = parse_size(o.vcd_limit);
  if (!limit || *limit < 4096)
    throw UsageError("--vcd-limit: '" + o.vcd_limit +
                     "' is not a size of at least 4096 bytes (for example 4096, 200M, 1G)");
  return *limit;
}

wave::Selection vcd_selection(const InspectOptions& o) {
  try {
    return wave::select_signals(o.vcd_signals);
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("--vcd-signals: ") + e.what());
  }
}

// A --profile-from or --profile-to time in picoseconds; `fallback` when not given.
uint64_t profile_time_ps(const std::string& option, const std::string& text, uint64_t fallback) {
  if (text.empty()) return fallback;
  const std::optional<uint64_t> ns = parse_duration_ns(text);
  if (!ns)
    throw UsageError(option + ": '" + text +
                     "' is not a time with a unit (for example 0s, 500ms, 2.5s)");
  // The text is parsed to nanoseconds, but the window is kept in picoseconds: "500ms" is 500000000
  // ns and becomes 500000000000 ps.
  return Duration::ns(*ns).in_ps();
}

struct ProfileWindow {
  uint64_t from_ps, to_ps;
};

// A missing start counts as 0 and a missing end as kNever, so the window is valid when neither is
// given. Equal times are refused along with reversed ones, since such a window would hold no
// cycles.
ProfileWindow profile_window(const InspectOptions& o) {
  const ProfileWindow w{profile_time_ps("--profile-from", o.profile_from, 0),
                        profile_time_ps("--profile-to", o.profile_to, kNever)};
  if (w.to_ps <= w.from_ps)
    throw UsageError("--profile-to: '" + o.profile_to + "' is not later than --profile-from '" +
                     (o.profile_from.empty() ? "0s" : o.profile_from) + "'");
  return w;
}

// The steady clock does not jump when the host's time is set, so the difference of two readings is
// a true elapsed time; a single reading has no meaning of its own.
double wall_seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace

void check_inspect_options(const InspectOptions& o) {
  if (o.vcd.empty() && (!o.vcd_signals.empty() || !o.vcd_limit.empty()))
    throw UsageError("--vcd-signals and --vcd-limit go with --vcd FILE");
  // Called for their exceptions alone, here and for profile_window below: the values are dropped,
  // and start() works them out again from the same options.
  vcd_limit(o);
  vcd_selection(o);
  if (!o.vcd.empty())
    if (const std::string problem = output_problem(o.vcd); !problem.empty())
      throw UsageError("--vcd: " + o.vcd + ": " + problem);
  if (o.profile.empty() && (!o.profile_from.empty() || !o.profile_to.empty()))
    throw UsageError("--profile-from and --profile-to go with --profile FILE");
  profile_window(o);
  if (!o.profile.empty())
    if (const std::string problem = output_problem(o.profile); !problem.empty())
      throw UsageError("--profile: " + o.profile + ": " + problem);
}

// The board must outlive finish() when a profile is taken, because finish_profile reads the image
// through profiled_board_.
void Inspection::start(Board& board) {
  if (options_.irq_stats) irq_stats_ = std::make_unique<IrqStats>(board);
  if (!options_.profile.empty()) {
    const ProfileWindow w = profile_window(options_);
    profile_ = std::make_unique<CycleProfile>(board, w.from_ps, w.to_ps);
    profiled_board_ = &board;
    profile_wall_start_ = wall_seconds();
  }
  // Leaves when there is no waveform to write, so a recording added after this line would be
  // skipped without --vcd.
  if (options_.vcd.empty()) return;
  try {
    vcd_ = std::make_unique<WaveDump>(board, options_.vcd, vcd_selection(options_),
                                      vcd_limit(options_));
  } catch (const HostFileError& e) {
    throw UsageError(std::string("--vcd: ") + e.what());
  }
}

void Inspection::start(PanelBoard& board) {
  // Refused before any recorder is created or the panel is told of this object.
  if (!options_.profile.empty())
    throw UsageError("--profile: follows one board, and the panel replaces it at each reset");
  start(board.board());
  // The callback holds `this`, which is why the class cannot be copied and why the destructor
  // takes the callback back through followed_. The panel therefore has to outlive the Inspection.
  board.follow_boards_with([this](Board& next) { follow(next); });
  followed_ = &board;
}

Inspection::~Inspection() {
  if (followed_) followed_->follow_boards_with(nullptr);
}

// finish() resets both pointers, so a board that comes after it is ignored here.
void Inspection::follow(Board& next) {
  if (irq_stats_) irq_stats_->follow(next);
  if (vcd_) vcd_->follow(next);
}

// Writes the profile, with a line saying what it holds and what it cost in wall time.
bool Inspection::finish_profile(std::ostream& err) {
  profile_->stop();
  const double wall = wall_seconds() - profile_wall_start_;
  const CycleProfile& p = *profile_;
  const ElfImage& image = profiled_board_->image();
  // The window may open later than the run ended, for example --profile-from 5s in a run of 2s.
  // That counts as a failure, as the file asked for does not exist.
  if (!p.started()) {
    err << "s3cev40: --profile: the run ended before --profile-from " << options_.profile_from
        << ": " << options_.profile << " not written\n";
    return false;
  }
  // The profile's times are in picoseconds and duration_text is given nanoseconds, hence the
  // division by 1000. The times are those the profile reports, not the options' texts.
  const std::string window =
      duration_text(p.start_ps() / 1000) + " to " + duration_text(p.end_ps() / 1000);
  CallgrindProfile file = callgrind_profile(p, image, LineTable::load(image.path()));
  file.command = image.path();
  file.notes = {"the board's MCLK cycles from " + window + " of virtual time"};
  try {
    write_callgrind_file(options_.profile, file);
  } catch (const HostFileError& e) {
    err << "s3cev40: --profile: " << e.what() << "\n";
    return false;
  }
  char cost[64];
  std::snprintf(cost, sizeof cost, "%.2f s", wall);
  err << "s3cev40: --profile: " << options_.profile << ": " << p.total_cycles() << " cycles from "
      << window << " of virtual time, profiled in " << cost << " of wall time\n";
  return true;
}

// A recording that fails does not keep the others from being finished: the failure goes into `ok`
// and the next one still gets its turn.
bool Inspection::finish(std::ostream& err) {
  bool ok = true;
  if (profile_ && !finish_profile(err)) ok = false;
  if (irq_stats_) {
    err << irq_stats_->table();
    irq_stats_.reset();
  }
  if (vcd_) {
    try {
      if (const std::string note = vcd_->stop(); !note.empty())
        err << "s3cev40: --vcd: " << note << "\n";
    } catch (const HostFileError& e) {
      err << "s3cev40: --vcd: " << e.what() << "\n";
      ok = false;
    }
    // Reached after a failed stop() too, so the dump is dropped whether or not its file could be
    // completed.
    vcd_.reset();
  }
  return ok;
}

}  // namespace s3cev40
