// The board's state as one list of fields: the clock, the CPU, memory, the chip's blocks, the
// board's devices, and what the run loop carries from one run to the next.
#include <algorithm>

#include "machine/board.h"
#include "machine/flash_window.h"

namespace s3cev40 {

void Board::state(StateVisitor& v) {
  if (in_call_) throw StateError("a host call is under way");
  if (!scheduler_.savable()) throw StateError("an action without a model is pending");
  bool from_flash = flash_boot_;
  v("booted_from_flash", from_flash);
  if (v.loading() && from_flash != flash_boot_)
    throw StateError(from_flash ? "the state is of a board booted from flash"
                                : "the state is of a board booted by the monitor");
  v("clock", clock_);
  v.begin("cpu");
  cpu_->state(v);
  v.end();
  v.bytes("sdram", ram_.get(), kRamSize);
  v.bytes("rom", rom_.get(), kRomSize);
  v("chip", *chip_);
  v("segs", *segs_);
  v("keypad", *keypad_);
  v("push_buttons", *push_buttons_);
  v("input", *input_);
  v("leds", *leds_);
  v("codec", *codec_);
  v("flash", *flash_);
  v("idle_skip", idle_skip_);
  v.begin("run");
  run_state(v);
  v.end();
  if (v.loading()) after_loading();
}

std::vector<uint8_t> Board::save_state(uint64_t* layout) {
  StateWriter writer;
  state(writer);
  drop_translations();
  if (layout) *layout = writer.layout();
  return std::move(writer.data());
}

void Board::load_state(const uint8_t* data, size_t size) {
  StateReader reader(data, size);
  state(reader);
  reader.finish();
}

void Board::drop_translations() {
  invalidate(kRomBase, kRomSize);
  invalidate(kRamBase, kRamSize);
  invalidate(kCacheMemoryBase, kCacheDirectSize);
}

void Board::run_state(StateVisitor& v) {
  v("engine_mark", engine_mark_);
  v("instructions_base", instructions_base_);
  v("cpu_cycles_base", cpu_cycles_base_);
  v("halted", halted_);
  v("halt_message", halt_message_);
  v("halt_pc", halt_pc_);
  v("idle", idle_);
  v("spin_skip", spin_skip_);
  v("reset_reason", reset_reason_);
  v("refused", refused_);
  v("refused_write", refused_write_);
  std::vector<uint32_t> pages(open_bus_pages_.begin(), open_bus_pages_.end());
  std::sort(pages.begin(), pages.end());
  v("open_bus_pages", pages);
  open_bus_pages_ = {pages.begin(), pages.end()};
  v("probe", probe_);
  v("interrupted_mode", interrupted_mode_);
  v("exceptions", exceptions_);
  v("device_accesses", device_accesses_);
  memory_wait_state(v);
  v("last_wait_stop", last_wait_stop_);
  v("held_wait", held_wait_);
  v("passes_counted", passes_counted_);
  v("console", console_);
}

// The waits on memory found so far, each with the trap at its start.
void Board::memory_wait_state(StateVisitor& v) {
  if (v.loading())
    for (const MemoryWait& wait : memory_waits_) cpu_->remove_breakpoint(wait.address);
  const size_t count = v.length("memory_waits", memory_waits_.size());
  memory_waits_.resize(count);
  v.sequence_begin();
  for (MemoryWait& wait : memory_waits_) {
    v("address", wait.address);
    v("words", wait.words);
  }
  v.sequence_end();
  if (v.loading())
    for (const MemoryWait& wait : memory_waits_) cpu_->add_breakpoint(wait.address);
}

// What follows from the fields: the schedule, the memory's timing, the code the CPU had
// translated from memory that is now other bytes, the interrupt lines, the flash's reads.
void Board::after_loading() {
  scheduler_.relink();
  update_memory_timing();
  drop_translations();
  update_interrupt_lines();
  if (flash_boot_) cpu_->set_flash_reads_direct(flash_->reads_array());
  stop_requested_ = false;
}

}  // namespace s3cev40
