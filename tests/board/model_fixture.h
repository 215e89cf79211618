#pragma once
// A bare board context for model tests: clock, scheduler, bus and log, with the board-wide
// requests recorded, register access through the bus and time advanced event by event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/context.h"
#include "sim/log.h"
#include "sim/scheduler.h"
#include "machine/idle/idle_skip.h"

namespace s3cev40 {

class ModelTest : public ::testing::Test {
 protected:
  uint32_t read32(uint32_t address) { return bus.read(address, 4); }
  void write32(uint32_t address, uint32_t value) { bus.write(address, value, 4); }

  // Advances the clock to `cycle`, running every event due on the way at its own cycle.
  void run_until(uint64_t cycle) { scheduler.advance_to(cycle); }
  void run_for(uint64_t cycles) { run_until(clock.now() + cycles); }
  // Lets the board's idle skipping watch the reads, as it does on the board.
  void skip_idle_polling() { bus.set_watcher(&idle); }

  VirtualClock clock;
  Scheduler scheduler{clock};
  Log log;
  Bus bus{scheduler, log};
  IdleSkip idle{scheduler, true};
  std::vector<std::string> resets;
  int idle_requests = 0;
  Context ctx{clock,
              scheduler,
              bus,
              log,
              [this](const std::string& reason) { resets.push_back(reason); },
              [this] { ++idle_requests; }};
};

}  // namespace s3cev40
