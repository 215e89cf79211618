#include "machine/flash_window.h"

#include <cstring>

namespace s3cev40 {

FlashWindow::FlashWindow(Cpu& cpu, uint8_t* view, Am29lv160db& flash,
                         std::vector<std::pair<uint32_t, uint32_t>> executable)
    : cpu_(cpu), view_(view), flash_(flash), executable_(std::move(executable)) {
  uc_hook h;
  uc_hook_add(cpu_.engine(), &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(on_write), this, 0,
              kFlashSize - 1);
  flash_.on_contents_change([this](uint32_t offset, uint32_t size) {
    if (active_) copy_from_array(offset, size);
  });
}

void FlashWindow::set_active(bool on) {
  active_ = on;
  dirty_.clear();
  if (on && !read_hook_) {
    // A read hook slows every load of the CPU (by a fifth, measured), so only a board that
    // boots from flash has one; code translated before it must be translated again.
    uc_hook_add(cpu_.engine(), &read_hook_, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_read),
                this, 0, kFlashSize - 1);
    // Dropping every translation (uc_ctl_flush_tlb) takes a tenth of a second and more;
    // dropping those of the memory code can run from is enough.
    for (const auto& [base, size] : executable_)
      uc_ctl_remove_cache(cpu_.engine(), base, uint64_t{base} + size);
  }
  if (on) copy_from_array(0, kFlashSize);
}

void FlashWindow::copy_from_array(uint32_t offset, uint32_t size) {
  std::memcpy(view_ + offset, flash_.contents() + offset, size);
  // Code translated from the old contents must not run again.
  uc_ctl_remove_cache(cpu_.engine(), offset, uint64_t{offset} + size);
}

void FlashWindow::restore_dirty() {
  for (const Range& r : dirty_) std::memcpy(view_ + r.offset, flash_.contents() + r.offset, r.size);
  dirty_.clear();
}

bool FlashWindow::on_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                           void* user) {
  auto* w = static_cast<FlashWindow*>(user);
  if (!w->active_) return false;  // the monitor's ROM: a data abort
  const auto offset = static_cast<uint32_t>(address);
  w->restore_dirty();
  w->flash_.write(offset, static_cast<uint32_t>(value), static_cast<unsigned>(size));
  w->dirty_.push_back({offset, static_cast<uint32_t>(size)});
  return true;
}

void FlashWindow::on_read(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                          void* user) {
  auto* w = static_cast<FlashWindow*>(user);
  if (!w->active_) return;
  if (!w->dirty_.empty()) w->restore_dirty();
  if (w->flash_.reads_array()) return;
  const auto offset = static_cast<uint32_t>(address);
  const auto n = static_cast<uint32_t>(size);
  const uint32_t value = w->flash_.read(offset, n);
  std::memcpy(w->view_ + offset, &value, n);
  w->dirty_.push_back({offset, n});
}

}  // namespace s3cev40
