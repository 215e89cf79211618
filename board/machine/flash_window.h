#pragma once
// Bank 0 as the CPU sees it when the board boots from flash: a host buffer, kept equal to the
// flash's array, that the engine reads and executes directly while the chip reads its array
// (the bridge DMA and the host read it too); every store goes to the flash's command decoder
// (through Board::write) and never changes the bytes; while the chip answers with something
// else (IDs, CFI, status), the engine's data reads go to the model.
#include <cstdint>

#include "cpu/cpu_engine.h"
#include "sim/memory_map.h"
#include "devices/am29lv160db.h"

namespace s3cev40 {

class FlashWindow {
 public:
  // `view` is the buffer of bank 0, kFlashSize bytes.
  FlashWindow(CpuEngine& cpu, uint8_t* view, Am29lv160db& flash);

  // Bank 0 shows the flash (true); false leaves it to the board (the monitor's ROM).
  void set_active(bool on);
  bool active() const { return active_; }

 private:
  void copy_from_array(uint32_t offset, uint32_t size);

  CpuEngine& cpu_;
  uint8_t* view_;
  Am29lv160db& flash_;
  bool active_ = false;
};

}  // namespace s3cev40
