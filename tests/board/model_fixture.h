#pragma once
// A bare board context for model tests: clock, scheduler, bus and log, with the board-wide
// requests recorded, register access through the bus and time advanced event by event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/log.h"
#include "core/scheduler.h"

namespace s3cev40 {

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() { bus.set_idle_skip(false); }

  uint32_t read32(uint32_t address) { return bus.read(address, 4); }
  void write32(uint32_t address, uint32_t value) { bus.write(address, value, 4); }

  // Advances the clock to `cycle`, running every event due on the way at its own cycle.
  void run_until(uint64_t cycle) {
    while (scheduler.next_due() <= cycle) {
      clock.jump_to(scheduler.next_due());
      scheduler.run_due();
    }
    clock.jump_to(cycle);
  }
  void run_for(uint64_t cycles) { run_until(clock.now() + cycles); }

  VirtualClock clock;
  Scheduler scheduler{clock};
  Log log;
  Bus bus{scheduler, log};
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
