#pragma once
// A waveform dump of a board to a VCD file: the trace the models report to and the writer
// that turns it into the file, from start to stop.
#include <cstdint>
#include <memory>
#include <string>

#include "io/vcd_writer.h"
#include "machine/board.h"
#include "sim/wave_trace.h"

namespace s3cev40 {

class WaveDump {
 public:
  // Starts recording `selection` of `board`'s signals into `path` (at most `limit_bytes`).
  // Throws HostFileError when the file cannot be written.
  WaveDump(Board& board, const std::string& path, const wave::Selection& selection,
           uint64_t limit_bytes);
  // Stops and completes the file if stop() was not called; errors are lost then.
  ~WaveDump();
  WaveDump(const WaveDump&) = delete;
  WaveDump& operator=(const WaveDump&) = delete;

  // Ends the dump at the current virtual time and completes the file. Returns a note for the
  // user when the size limit cut the dump short (empty otherwise); throws HostFileError when
  // the file could not be written.
  std::string stop();
  // Goes on with `next`, a board made in place of the one recorded (which is still whole): its
  // signals from now on, the time going on from where the old board's ended.
  void follow(Board& next);
  const std::string& path() const { return writer_.path(); }

 private:
  Board* board_;
  VcdWriter writer_;
  WaveTrace trace_;
  bool stopped_ = false;
};

}  // namespace s3cev40
