#pragma once
// The board's boot flash: an AMD Am29LV160DB, 2 MB organised as 1M x 16 bits, bottom boot
// block, on bank 0 at 0x00000000.
//
// Reads return the array while the chip is in read-array mode, the one it powers up in.
// Every other state answers reads with something else: the IDs (autoselect), the CFI query
// table, or the status of an embedded program or erase (DQ7 data polling, DQ6 toggling on
// each read, DQ5 exceeded time, DQ3 erase timer, DQ2 erasing-sector toggle). Stores change
// nothing by themselves: they are bus cycles the command decoder looks at, and one that is
// not part of a command sequence is ignored.
//
// The commands, as (word address, data) cycles; the decoder compares only the low 11 bits
// of the word address, so 0x5555/0x2AAA work as 0x555/0x2AA do:
//   reset               (any, F0)
//   autoselect          (555, AA) (2AA, 55) (555, 90); word 0: 0x0001, word 1: 0x2249,
//                       word 2 of a sector: 0 (not protected)
//   CFI query           (55, 98); the table at words 0x10..0x4c; F0 leaves
//   program word        (555, AA) (2AA, 55) (555, A0) (address, data): bits go 1 -> 0 only
//   chip erase          (555, AA) (2AA, 55) (555, 80) (555, AA) (2AA, 55) (555, 10)
//   sector erase        (555, AA) (2AA, 55) (555, 80) (555, AA) (2AA, 55) (sector, 30), then
//                       (sector, 30) for more sectors within 50 us of the last one
//   erase suspend/resume (any, B0) / (any, 30) while a sector erase runs; while suspended,
//                       the sectors not being erased read and program normally
//   unlock bypass       (555, AA) (2AA, 55) (555, 20); then (any, A0) (address, data)
//                       programs a word; (any, 90) (any, 00) leaves it
// A cycle that breaks a sequence puts the chip back into read-array mode. Byte stores reach
// the chip with the byte on both data lanes; commands look at DQ7..DQ0.
//
// Busy times are the part's typical ones: 11 us per word, 0.7 s per sector erased (chip
// erase: every sector), 50 us of sector-erase time-out. Programming a 1 into a bit that is 0
// sets DQ5 and leaves the chip reporting the failure until a reset command. A board reset
// (the RESET# line) aborts an embedded operation, leaving the array as it was, and returns
// to read-array mode; the contents survive it, as they survive power.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/context.h"
#include "sim/device.h"
#include "sim/duration.h"
#include "sim/event.h"
#include "sim/register_file.h"
#include "sim/state.h"

namespace s3cev40 {

inline constexpr uint32_t kFlashSize = 2u << 20;
inline constexpr uint16_t kFlashManufacturerId = 0x0001, kFlashDeviceId = 0x2249;

struct FlashSector {
  uint32_t offset, size;  // in bytes
};
inline constexpr int kFlashSectors = 35;
// SA0 16 KB, SA1 and SA2 8 KB, SA3 32 KB, SA4..SA34 64 KB each.
const std::array<FlashSector, kFlashSectors>& flash_sectors();
// The sector holding byte `offset` (offset < kFlashSize).
int flash_sector_at(uint32_t offset);

class Am29lv160db : public Device {
 public:
  static constexpr Duration kWordProgram = Duration::us(11);
  static constexpr Duration kSectorErase = Duration::ms(700);
  static constexpr Duration kEraseTimeout = Duration::us(50);

  explicit Am29lv160db(Context& ctx);

  std::string name() const override { return "Am29LV160DB flash"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // --- Contents. `load` programs an image at 0 as a programmer does: the rest reads 0xff.
  void load(std::span<const uint8_t> image);
  const uint8_t* contents() const { return array_.data(); }
  // Whether a program or erase has changed the contents since the last load.
  bool changed() const { return changed_; }

  // Whether a read now returns the array (the CPU may then read `contents()` directly).
  bool reads_array() const { return state_ == State::kReadArray; }
  // Told when reads_array() changes, and when a program or erase changes a range of the array.
  void on_read_mode_change(std::function<void()> f) { mode_changed_ = std::move(f); }
  void on_contents_change(std::function<void(uint32_t offset, uint32_t size)> f) {
    contents_changed_ = std::move(f);
  }

  // What a read of the 16-bit word at byte `offset` would return, without the side effects
  // of a status read (the toggle bits stay), for the host and the debugger.
  uint16_t peek16(uint32_t offset) const;

 private:
  enum class State {
    kReadArray,
    kAutoselect,
    kCfi,
    kProgramming,    // embedded program running
    kProgramFailed,  // DQ5 set until a reset command
    kEraseTimeout,   // sector erase accepted, more sectors may follow
    kErasing,        // embedded erase running
    kEraseSuspended,
  };
  // Where a command sequence is: unlock cycles seen so far.
  enum class Step {
    kIdle,
    kUnlock1,
    kUnlock2,
    kProgramData,
    kErase1,
    kErase2,
    kErase3,
    kBypassReset,
  };

  uint16_t read16(uint32_t offset);
  uint16_t array16(uint32_t offset) const;
  uint16_t status(uint32_t offset) const;
  void toggle(uint32_t offset);
  uint16_t autoselect16(uint32_t offset) const;
  uint16_t cfi16(uint32_t offset) const;
  void write16(uint32_t offset, uint16_t data);
  void command(uint32_t offset, uint16_t data);
  void sequence(uint32_t offset, uint16_t data);
  void busy_command(uint32_t offset, uint8_t command);
  void start_program(uint32_t offset, uint16_t data);
  void finish_program();
  void add_erase_sector(uint32_t offset);
  void start_erase();
  void finish_erase();
  void suspend_erase();
  void resume_erase();
  void set_state(State s);
  void back_to_array();
  void post(Duration busy, void (Am29lv160db::*done)());

  Context& ctx_;
  RegisterNotes notes_;
  std::vector<uint8_t> array_;
  bool changed_ = false;
  State state_ = State::kReadArray;
  Step step_ = Step::kIdle;
  // The operation in progress: the word being programmed, or the sectors being erased.
  uint32_t program_offset_ = 0;
  uint16_t program_data_ = 0;
  std::array<bool, kFlashSectors> erasing_{};
  bool suspended_ = false;          // an erase is suspended (also while a word is programmed then)
  bool bypass_ = false;             // unlock bypass mode
  bool dq6_ = false, dq2_ = false;  // the toggle bits' levels at the next status read
  // The end of the embedded operation running, and what it does then.
  Event done_;
  void (Am29lv160db::*on_done_)() = nullptr;
  uint64_t done_ps_ = 0;
  Duration erase_left_;  // of a suspended erase
  std::function<void()> mode_changed_;
  std::function<void(uint32_t, uint32_t)> contents_changed_;
};

}  // namespace s3cev40
