#pragma once
// Bank 0 as the CPU sees it when the board boots from flash: a host buffer the engine reads
// and executes directly while the chip reads its array, kept in step with the flash model.
//
// Unicorn maps the buffer read-only. A store there reaches the write-protection hook, which
// hands it to the flash's command decoder; Unicorn then writes it into the buffer anyway, so
// the range is put back from the array before anything reads it (at the next read of bank 0
// or the next block). While the chip answers with something other than its array (IDs, CFI,
// status), a read hook puts the chip's answer into the buffer just before the load takes it.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "devices/am29lv160db.h"

namespace s3cev40 {

class FlashWindow {
 public:
  // `view` is the buffer mapped at 0, kFlashSize bytes; `executable` the (base, size) of
  // every memory code may run from.
  FlashWindow(Cpu& cpu, uint8_t* view, Am29lv160db& flash,
              std::vector<std::pair<uint32_t, uint32_t>> executable);

  // Bank 0 shows the flash (true) or stays the monitor's ROM (false).
  void set_active(bool on);
  bool active() const { return active_; }
  // Puts back what stores and status reads left in the buffer (called at each block).
  void settle() {
    if (!dirty_.empty()) restore_dirty();
  }

 private:
  struct Range {
    uint32_t offset, size;
  };
  static bool on_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                       void* user);
  static void on_read(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                      void* user);
  void restore_dirty();
  void copy_from_array(uint32_t offset, uint32_t size);

  Cpu& cpu_;
  uint8_t* view_;
  Am29lv160db& flash_;
  bool active_ = false;
  uc_hook read_hook_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> executable_;
  std::vector<Range> dirty_;
};

}  // namespace s3cev40
