#pragma once
// What every model is given: the clock, the scheduler, the bus and the log, plus the two
// requests a model may make of the board as a whole.
#include <functional>
#include <string>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/log.h"
#include "sim/scheduler.h"
#include "sim/wave_trace.h"

namespace s3cev40 {

struct Context {
  VirtualClock& clock;
  Scheduler& scheduler;
  Bus& bus;
  Log& log;
  // Resets the whole board (the watchdog's reset output); the reason is reported.
  std::function<void(const std::string& reason)> reset_board;
  // Stops the CPU until an interrupt request reaches the interrupt controller (idle mode).
  std::function<void()> enter_idle;
  // The waveform dump the models report their lines to; null while nothing records.
  WaveTrace* trace = nullptr;
};

}  // namespace s3cev40
