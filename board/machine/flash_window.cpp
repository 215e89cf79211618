/*
 * Mirrors the flash array into the engine's buffer through two callbacks that do nothing while
 * inactive; activation copies the whole array, which catches up on earlier changes.
 */
#include "machine/flash_window.h"

#include <cstring>

namespace s3cev40 {

FlashWindow::FlashWindow(CpuEngine& cpu, uint8_t* view, Am29lv160db& flash)
    : cpu_(cpu), view_(view), flash_(flash) {
  // Both callbacks capture `this`, so the window must stay at its address while the flash can call
  // them.
  flash_.on_read_mode_change([this] {
    if (active_) cpu_.set_flash_reads_direct(flash_.reads_array());
  });
  flash_.on_contents_change([this](uint32_t offset, uint32_t size) {
    if (active_) copy_from_array(offset, size);
  });
}

void FlashWindow::set_active(bool on) {
  active_ = on;
  if (!on) return;
  std::memcpy(view_, flash_.contents(), kFlashSize);
  cpu_.map_flash(kRomBase, kFlashSize, view_);
  cpu_.set_flash_reads_direct(flash_.reads_array());
}

void FlashWindow::copy_from_array(uint32_t offset, uint32_t size) {
  std::memcpy(view_ + offset, flash_.contents() + offset, size);
  cpu_.invalidate(kRomBase + offset, size);  // code translated from the old bytes
}

}  // namespace s3cev40
