#include "front/cli/inspect_options.h"

#include <ostream>

#include "front/cli/option_checks.h"
#include "io/host_file.h"

namespace s3cev40 {

std::optional<uint64_t> parse_size(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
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

namespace {

uint64_t vcd_limit(const InspectOptions& o) {
  if (o.vcd_limit.empty()) return kDefaultVcdLimit;
  const std::optional<uint64_t> limit = parse_size(o.vcd_limit);
  if (!limit || *limit < 4096)
    throw InspectError("--vcd-limit: '" + o.vcd_limit +
                       "' is not a size of at least 4096 bytes (for example 4096, 200M, 1G)");
  return *limit;
}

wave::Selection vcd_selection(const InspectOptions& o) {
  try {
    return wave::select_signals(o.vcd_signals);
  } catch (const std::invalid_argument& e) {
    throw InspectError(std::string("--vcd-signals: ") + e.what());
  }
}

}  // namespace

void check_inspect_options(const InspectOptions& o) {
  if (o.vcd.empty() && (!o.vcd_signals.empty() || !o.vcd_limit.empty()))
    throw InspectError("--vcd-signals and --vcd-limit go with --vcd FILE");
  vcd_limit(o);
  vcd_selection(o);
  if (!o.vcd.empty())
    if (const std::string problem = output_problem(o.vcd); !problem.empty())
      throw InspectError("--vcd: " + o.vcd + ": " + problem);
}

void Inspection::start(Board& board) {
  if (options_.irq_stats) irq_stats_ = std::make_unique<IrqStats>(board);
  if (options_.vcd.empty()) return;
  try {
    vcd_ = std::make_unique<WaveDump>(board, options_.vcd, vcd_selection(options_),
                                      vcd_limit(options_));
  } catch (const HostFileError& e) {
    throw InspectError(std::string("--vcd: ") + e.what());
  }
}

bool Inspection::finish(std::ostream& err) {
  bool ok = true;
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
    vcd_.reset();
  }
  return ok;
}

}  // namespace s3cev40
