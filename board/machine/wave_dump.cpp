/*
 * Ties a trace and its file writer to a board for the length of one dump. The constructor attaches
 * the trace, follow() moves it to a replacement board, and stop() detaches it, flushes what it
 * holds and completes the file.
 */
#include "machine/wave_dump.h"

#include <cstdio>

namespace s3cev40 {

WaveDump::WaveDump(Board& board, const std::string& path, const wave::Selection& selection,
                   uint64_t limit_bytes)
    : board_(&board),
      writer_(path, selection, limit_bytes),
      trace_(board.clock(), selection.ids, writer_) {
  board_->attach_wave_trace(&trace_);
}

WaveDump::~WaveDump() {
  if (stopped_) return;
  try {
    stop();
  } catch (const HostFileError&) {
  }
}

void WaveDump::follow(Board& next) {
  // If another trace has taken this one's place, it is left attached.
  const bool recording = !stopped_ && board_->wave_trace() == &trace_;
  if (recording) board_->attach_wave_trace(nullptr);
  trace_.clock_replaced(next.clock());
  board_ = &next;
  if (recording) board_->attach_wave_trace(&trace_);  // the new boot's signals, as they start
}

std::string WaveDump::stop() {
  if (stopped_) return {};
  // Set before anything can throw, so the destructor does not try a failed stop again.
  stopped_ = true;
  if (board_->wave_trace() == &trace_) board_->attach_wave_trace(nullptr);
  trace_.flush(true);
  writer_.finish();
  if (!writer_.limit_reached()) return {};
  char at[32];
  std::snprintf(at, sizeof at, "%.6f s", static_cast<double>(writer_.limit_ns()) * 1e-9);
  return writer_.path() + " reached its size limit at " + at +
         " of virtual time: the dump ends there (the run went on)";
}

}  // namespace s3cev40
