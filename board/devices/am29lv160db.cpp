#include "devices/am29lv160db.h"

#include <algorithm>
#include <cstring>

namespace s3cev40 {

namespace {

constexpr uint32_t kFlashBase = 0x00000000;

// Command cycle addresses, compared on the low 11 bits of the word address.
constexpr uint32_t kCommandAddressBits = 0x7ff;
constexpr uint32_t kUnlockAddress1 = 0x555, kUnlockAddress2 = 0x2aa, kCfiAddress = 0x55;

enum Command : uint8_t {
  kUnlockData1 = 0xaa,
  kUnlockData2 = 0x55,
  kAutoselect = 0x90,
  kProgram = 0xa0,
  kEraseSetup = 0x80,
  kChipErase = 0x10,
  kSectorEraseOrResume = 0x30,
  kEraseSuspend = 0xb0,
  kCfiQuery = 0x98,
  kReset = 0xf0,
  kUnlockBypass = 0x20,
  kBypassExit = 0x00,
};

// Status bits (DQ7..DQ0) of an embedded operation.
constexpr uint16_t kDq7 = 1u << 7, kDq6 = 1u << 6, kDq5 = 1u << 5, kDq3 = 1u << 3, kDq2 = 1u << 2;

// The CFI query table from word 0x10 on: "QRY", the command set, voltages, typical and
// maximum times (as powers of two), the geometry with its four erase block regions, and the
// primary vendor-specific table "PRI" at 0x40.
constexpr uint32_t kCfiFirst = 0x10;
constexpr uint8_t kCfiTable[] = {
    0x51, 0x52, 0x59,        // 0x10 "QRY"
    0x02, 0x00, 0x40, 0x00,  // 0x13 AMD command set, primary table at 0x40
    0x00, 0x00, 0x00, 0x00,  // 0x17 no alternate command set
    0x27, 0x36, 0x00, 0x00,  // 0x1b Vcc 2.7..3.6 V, no Vpp
    0x04, 0x00, 0x0a, 0x00,  // 0x1f typical: word 16 us, no buffer, sector 1 s, chip n/a
    0x05, 0x00, 0x04, 0x00,  // 0x23 maximum: 32 x, n/a, 16 x, n/a
    0x15,                    // 0x27 2^21 bytes
    0x02, 0x00,              // 0x28 x8/x16 interface
    0x00, 0x00,              // 0x2a no multi-byte write
    0x04,                    // 0x2c four erase block regions:
    0x00, 0x00, 0x40, 0x00,  // 0x2d 1 x 16 KB
    0x01, 0x00, 0x20, 0x00,  // 0x31 2 x 8 KB
    0x00, 0x00, 0x80, 0x00,  // 0x35 1 x 32 KB
    0x1e, 0x00, 0x00, 0x01,  // 0x39 31 x 64 KB
    0x00, 0x00, 0x00,        // 0x3d
    0x50, 0x52, 0x49,        // 0x40 "PRI"
    0x31, 0x30,              // 0x43 version 1.0
    0x00,                    // 0x45 address-sensitive unlock
    0x02,                    // 0x46 erase suspend: read and program
    0x01,                    // 0x47 sector protection per sector
    0x01,                    // 0x48 temporary sector unprotect
    0x04,                    // 0x49 protection scheme
    0x00, 0x00, 0x00,        // 0x4a no simultaneous operation, burst or page mode
};

constexpr std::array<FlashSector, kFlashSectors> make_sectors() {
  std::array<FlashSector, kFlashSectors> s{};
  s[0] = {0x000000, 0x4000};
  s[1] = {0x004000, 0x2000};
  s[2] = {0x006000, 0x2000};
  s[3] = {0x008000, 0x8000};
  for (int i = 4; i < kFlashSectors; ++i) s[i] = {0x10000u * static_cast<uint32_t>(i - 3), 0x10000};
  return s;
}
constexpr auto kSectors = make_sectors();

}  // namespace

const std::array<FlashSector, kFlashSectors>& flash_sectors() { return kSectors; }

int flash_sector_at(uint32_t offset) {
  if (offset >= 0x10000) return 3 + static_cast<int>(offset >> 16);
  for (int i = 3; i > 0; --i)
    if (offset >= kSectors[i].offset) return i;
  return 0;
}

Am29lv160db::Am29lv160db(Context& ctx)
    : ctx_(ctx),
      notes_(ctx.log, "flash", kFlashBase),
      array_(kFlashSize, 0xff),
      done_(ctx.scheduler, [this] { (this->*on_done_)(); }) {}

void Am29lv160db::load(std::span<const uint8_t> image) {
  const size_t n = std::min<size_t>(image.size(), kFlashSize);
  std::copy_n(image.begin(), n, array_.begin());
  std::fill(array_.begin() + static_cast<std::ptrdiff_t>(n), array_.end(), 0xff);
  changed_ = false;
  if (contents_changed_) contents_changed_(0, kFlashSize);
}

void Am29lv160db::reset() {
  done_.cancel();
  erasing_.fill(false);
  suspended_ = bypass_ = false;
  step_ = Step::kIdle;
  dq6_ = dq2_ = false;
  set_state(State::kReadArray);
}

// ---------------------------------------------------------------- reads

uint32_t Am29lv160db::read(uint32_t offset, unsigned size) {
  offset %= kFlashSize;
  if (size == 4) {
    offset &= ~3u;
    return read16(offset) | uint32_t{read16(offset + 2)} << 16;
  }
  const uint16_t half = read16(offset & ~1u);
  return size == 1 ? (half >> (8 * (offset & 1))) & 0xff : half;
}

uint32_t Am29lv160db::peek(uint32_t offset, unsigned size) {
  offset %= kFlashSize;
  if (size == 4) {
    offset &= ~3u;
    return peek16(offset) | uint32_t{peek16(offset + 2)} << 16;
  }
  const uint16_t half = peek16(offset & ~1u);
  return size == 1 ? (half >> (8 * (offset & 1))) & 0xff : half;
}

uint16_t Am29lv160db::array16(uint32_t offset) const {
  uint16_t v;
  std::memcpy(&v, &array_[offset & ~1u], 2);
  return v;
}

uint16_t Am29lv160db::read16(uint32_t offset) {
  const uint16_t v = peek16(offset);
  if (state_ != State::kReadArray && state_ != State::kAutoselect && state_ != State::kCfi)
    toggle(offset);
  return v;
}

uint16_t Am29lv160db::peek16(uint32_t offset) const {
  offset %= kFlashSize;
  switch (state_) {
    case State::kReadArray:
      return array16(offset);
    case State::kAutoselect:
      return autoselect16(offset);
    case State::kCfi:
      return cfi16(offset);
    default:
      return status(offset);
  }
}

uint16_t Am29lv160db::autoselect16(uint32_t offset) const {
  switch ((offset >> 1) & 0xff) {
    case 0x00:
      return kFlashManufacturerId;
    case 0x01:
      return kFlashDeviceId;
    default:
      return 0x0000;  // 0x02: the sector is not protected; the rest reads 0
  }
}

uint16_t Am29lv160db::cfi16(uint32_t offset) const {
  const uint32_t word = (offset >> 1) & 0xff;
  if (word < kCfiFirst || word - kCfiFirst >= sizeof kCfiTable) return 0x0000;
  return kCfiTable[word - kCfiFirst];
}

// The status word of an embedded operation at byte `offset`.
uint16_t Am29lv160db::status(uint32_t offset) const {
  const bool in_erase = erasing_[flash_sector_at(offset)];
  switch (state_) {
    case State::kProgramming:
      return (~program_data_ & kDq7) | (dq6_ ? kDq6 : 0);
    case State::kProgramFailed:
      return (~program_data_ & kDq7) | (dq6_ ? kDq6 : 0) | kDq5;
    case State::kEraseTimeout:
    case State::kErasing:
      return (dq6_ ? kDq6 : 0) | (state_ == State::kErasing ? kDq3 : 0) |
             (in_erase && dq2_ ? kDq2 : 0);
    case State::kEraseSuspended:
      if (!in_erase) return array16(offset);
      return kDq7 | kDq6 | (dq2_ ? kDq2 : 0);
    default:
      return 0;
  }
}

// A status read cycle flips DQ6 while the operation runs, and DQ2 when it reads a sector
// being erased.
void Am29lv160db::toggle(uint32_t offset) {
  const bool in_erase = erasing_[flash_sector_at(offset)];
  if (state_ != State::kEraseSuspended) dq6_ = !dq6_;
  if (in_erase) dq2_ = !dq2_;
}

// ---------------------------------------------------------------- writes

void Am29lv160db::write(uint32_t offset, uint32_t value, unsigned size) {
  offset %= kFlashSize;
  if (size == 4) {
    offset &= ~3u;
    write16(offset, static_cast<uint16_t>(value));
    write16(offset + 2, static_cast<uint16_t>(value >> 16));
  } else if (size == 1) {
    const uint16_t byte = value & 0xff;
    write16(offset & ~1u, static_cast<uint16_t>(byte | byte << 8));
  } else {
    write16(offset & ~1u, static_cast<uint16_t>(value));
  }
}

void Am29lv160db::write16(uint32_t offset, uint16_t data) {
  switch (state_) {
    case State::kReadArray:
    case State::kAutoselect:
    case State::kCfi:
    case State::kEraseSuspended:
      return command(offset, data);
    default:
      return busy_command(offset, static_cast<uint8_t>(data));
  }
}

void Am29lv160db::command(uint32_t offset, uint16_t data) {
  const uint8_t cmd = static_cast<uint8_t>(data);
  if (state_ == State::kCfi) {
    if (cmd == kReset) back_to_array();
    return;
  }
  if (state_ == State::kEraseSuspended && step_ == Step::kIdle && cmd == kSectorEraseOrResume)
    return resume_erase();
  if (cmd == kReset && step_ != Step::kProgramData) {
    step_ = Step::kIdle;
    if (state_ == State::kAutoselect) back_to_array();
    return;
  }
  sequence(offset, data);
}

// One cycle of a command sequence. A cycle that fits no sequence ends it: back to read-array
// mode (an erase stays suspended).
void Am29lv160db::sequence(uint32_t offset, uint16_t data) {
  const uint8_t cmd = static_cast<uint8_t>(data);
  const uint32_t word = (offset >> 1) & kCommandAddressBits;
  const bool suspended = state_ == State::kEraseSuspended;
  auto broken = [&] {
    step_ = Step::kIdle;
    if (state_ == State::kAutoselect) back_to_array();
  };
  // An unlock cycle: on to `next` when it is (address, data), else the sequence ends.
  auto unlock = [&](uint8_t expected, uint32_t address, Step next) {
    if (cmd == expected && word == address)
      step_ = next;
    else
      broken();
  };
  switch (step_) {
    case Step::kIdle:
      if (bypass_ && cmd == kProgram) {
        step_ = Step::kProgramData;
      } else if (bypass_ && cmd == kAutoselect) {
        step_ = Step::kBypassReset;
      } else if (cmd == kUnlockData1 && word == kUnlockAddress1) {
        step_ = Step::kUnlock1;
      } else if (cmd == kCfiQuery && word == kCfiAddress && !suspended) {
        set_state(State::kCfi);
      }
      // Anything else is a plain store: the chip ignores it.
      return;
    case Step::kUnlock1:
      return unlock(kUnlockData2, kUnlockAddress2, Step::kUnlock2);
    case Step::kUnlock2:
      if (word != kUnlockAddress1) return broken();
      step_ = Step::kIdle;
      if (cmd == kProgram) {
        step_ = Step::kProgramData;
      } else if (suspended) {
        return broken();
      } else if (cmd == kAutoselect) {
        set_state(State::kAutoselect);
      } else if (cmd == kEraseSetup) {
        step_ = Step::kErase1;
      } else if (cmd == kUnlockBypass) {
        bypass_ = true;
        if (state_ == State::kAutoselect) back_to_array();
      } else {
        return broken();
      }
      return;
    case Step::kProgramData:
      step_ = Step::kIdle;
      return start_program(offset, data);
    case Step::kErase1:
      return unlock(kUnlockData1, kUnlockAddress1, Step::kErase2);
    case Step::kErase2:
      return unlock(kUnlockData2, kUnlockAddress2, Step::kErase3);
    case Step::kErase3:
      step_ = Step::kIdle;
      if (cmd == kChipErase && word == kUnlockAddress1) {
        erasing_.fill(true);
        return start_erase();
      }
      if (cmd == kSectorEraseOrResume) return add_erase_sector(offset);
      return broken();
    case Step::kBypassReset:
      step_ = Step::kIdle;
      if (cmd == kBypassExit) bypass_ = false;
      return;
  }
}

// A write while an embedded operation runs: the chip listens only for the erase time-out's
// further sectors and for erase suspend, and, after a failed program, for reset.
void Am29lv160db::busy_command(uint32_t offset, uint8_t cmd) {
  switch (state_) {
    case State::kProgramFailed:
      if (cmd == kReset) back_to_array();
      return;
    case State::kEraseTimeout:
      if (cmd == kSectorEraseOrResume) return add_erase_sector(offset);
      if (cmd == kEraseSuspend) return suspend_erase();
      // Any other command aborts the erase before it starts.
      erasing_.fill(false);
      return back_to_array();
    case State::kErasing:
      if (cmd == kEraseSuspend) {
        if (std::all_of(erasing_.begin(), erasing_.end(), [](bool b) { return b; }))
          notes_.note_once("erase suspend during a chip erase is ignored");
        else
          suspend_erase();
      }
      return;
    default:
      return;  // programming: every write is ignored
  }
}

// ---------------------------------------------------------------- embedded operations

void Am29lv160db::start_program(uint32_t offset, uint16_t data) {
  if (suspended_ && erasing_[flash_sector_at(offset)]) {
    notes_.note_once("program into a sector whose erase is suspended is ignored");
    return;
  }
  program_offset_ = offset & ~1u;
  program_data_ = data;
  set_state(State::kProgramming);
  post(kWordProgram, &Am29lv160db::finish_program);
}

void Am29lv160db::finish_program() {
  const uint16_t old = array16(program_offset_);
  const uint16_t now = old & program_data_;
  std::memcpy(&array_[program_offset_], &now, 2);
  if (now != old) {
    changed_ = true;
    if (contents_changed_) contents_changed_(program_offset_, 2);
  }
  if (now != program_data_) {
    // A 0 cannot be programmed back to 1: the operation times out with DQ5 set.
    notes_.note_once("program of a 1 into a bit that is 0: DQ5 set until a reset command");
    return set_state(State::kProgramFailed);
  }
  set_state(suspended_ ? State::kEraseSuspended : State::kReadArray);
}

void Am29lv160db::add_erase_sector(uint32_t offset) {
  erasing_[flash_sector_at(offset)] = true;
  set_state(State::kEraseTimeout);
  post(kEraseTimeout, &Am29lv160db::start_erase);
}

void Am29lv160db::start_erase() {
  const auto count = std::count(erasing_.begin(), erasing_.end(), true);
  set_state(State::kErasing);
  post(kSectorErase * static_cast<uint64_t>(count), &Am29lv160db::finish_erase);
}

void Am29lv160db::finish_erase() {
  for (int i = 0; i < kFlashSectors; ++i) {
    if (!erasing_[i]) continue;
    const FlashSector& s = kSectors[i];
    auto first = array_.begin() + s.offset;
    if (std::any_of(first, first + s.size, [](uint8_t b) { return b != 0xff; })) {
      std::fill(first, first + s.size, 0xff);
      changed_ = true;
      if (contents_changed_) contents_changed_(s.offset, s.size);
    }
  }
  erasing_.fill(false);
  set_state(State::kReadArray);
}

void Am29lv160db::suspend_erase() {
  if (state_ == State::kErasing) {
    erase_left_ = Duration::ps(done_ps_) - Duration::ps(ctx_.clock.picoseconds());
  } else {
    // Suspended within the time-out: the erase has not started and will run whole.
    const auto count = std::count(erasing_.begin(), erasing_.end(), true);
    erase_left_ = kSectorErase * static_cast<uint64_t>(count);
  }
  done_.cancel();
  suspended_ = true;
  set_state(State::kEraseSuspended);
}

void Am29lv160db::resume_erase() {
  suspended_ = false;
  set_state(State::kErasing);
  post(erase_left_, &Am29lv160db::finish_erase);
}

void Am29lv160db::set_state(State s) {
  const bool was_array = reads_array();
  state_ = s;
  if (was_array != reads_array() && mode_changed_) mode_changed_();
}

void Am29lv160db::back_to_array() {
  step_ = Step::kIdle;
  set_state(State::kReadArray);
}

void Am29lv160db::post(Duration busy, void (Am29lv160db::*done)()) {
  on_done_ = done;
  done_ps_ = ps_after(ctx_.clock.picoseconds(), busy);
  done_.at_ps(done_ps_);
}

// The action of the embedded operation under way is saved as which one it is.
void Am29lv160db::state(StateVisitor& v) {
  using Done = void (Am29lv160db::*)();
  static constexpr Done kDone[] = {nullptr, &Am29lv160db::finish_program, &Am29lv160db::start_erase,
                                   &Am29lv160db::finish_erase};
  const size_t size = array_.size();
  v("array", array_);
  if (array_.size() != size) throw StateError("the flash's size differs");
  v("changed", changed_);
  v("state", state_);
  v("step", step_);
  v("program_offset", program_offset_);
  v("program_data", program_data_);
  v("erasing", erasing_);
  v("suspended", suspended_);
  v("bypass", bypass_);
  v("dq6", dq6_);
  v("dq2", dq2_);
  v("done", done_);
  uint8_t done = 0;
  for (uint8_t i = 0; i < std::size(kDone); ++i)
    if (on_done_ == kDone[i]) done = i;
  v("on_done", done);
  if (v.loading()) {
    if (done >= std::size(kDone)) throw StateError("flash: no such operation");
    on_done_ = kDone[done];
  }
  v("done_ps", done_ps_);
  v("erase_left", erase_left_);
}

}  // namespace s3cev40
