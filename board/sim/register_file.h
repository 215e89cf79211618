#pragma once
// A block's registers, declared once as a table: name, offset, reset value, the bits a write
// stores, how a read computes the value when it is not simply the stored one, and what a
// write sets off. The register file does what every block shares: 1-, 2- and 4-byte
// accesses to 32-bit registers (little endian), masking, read-only bits, reset, and the
// once-only warnings for registers that are not there or not writable, named.
//
//   const RegisterFile<Iis>::Table kRegisters = {
//       // name      offset  reset  writable  read                write
//       {"IISCON",   0x00,   0x000, 0x03f,    &Iis::read_iiscon,  &Iis::control_written},
//       ...
//
// A write merges the written bytes into the stored value, keeps the bits outside `writable`,
// stores the result, then calls `write` with the index in the block (below), the merged
// value as written (before the mask: a data port sees its whole value) and the stored value
// before the write. A register with neither writable bits nor a write action is read-only:
// writing it is logged once. A read returns `read`'s value, or the stored value. A register
// whose writes act on the bits written alone (write 1 to clear) keeps its value in the model
// and stores nothing, so the bytes a narrow write leaves out merge as 0.
//
// A repeated block (`count` registers `stride` bytes apart, as the PWM timers' TCNTBn) is
// one table entry; its actions get the register's index in the block, counted from `first`
// (0 unless set: registers declared one by one may share actions that tell them apart).
// Lookup is by offset in a table indexed by word, so an access costs two loads.
#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sim/hex.h"
#include "sim/log.h"
#include "sim/once.h"

namespace s3cev40 {

// The part of a 32-bit register a 1-, 2- or 4-byte read at `offset` returns (little endian).
inline uint32_t read_lanes(uint32_t reg, uint32_t offset, unsigned size) {
  const unsigned shift = 8 * (offset & 3);
  const uint32_t mask = size >= 4 ? ~0u : (1u << (8 * size)) - 1;
  return (reg >> shift) & mask;
}

// The register after a 1-, 2- or 4-byte write at `offset`; the bytes not written keep `reg`.
inline uint32_t write_lanes(uint32_t reg, uint32_t offset, uint32_t value, unsigned size) {
  if (size >= 4) return value;
  const unsigned shift = 8 * (offset & 3);
  const uint32_t mask = ((1u << (8 * size)) - 1) << shift;
  return (reg & ~mask) | ((value << shift) & mask);
}

// The warnings of one register block: "IIS: write to read-only register 0x01d18010 (NAME)",
// and once-only notes about modes a model does not implement. Each text is given once; a
// repeat allocates nothing.
class RegisterNotes {
 public:
  RegisterNotes(Log& log, const char* device, uint32_t base)
      : log_(log), device_(device), base_(base) {}

  void unimplemented_read(uint32_t offset, const char* name = nullptr) {
    warn("read of unimplemented register", offset, name);
  }
  void unimplemented_write(uint32_t offset, const char* name = nullptr) {
    warn("write to unimplemented register", offset, name);
  }
  void read_only_write(uint32_t offset, const char* name = nullptr) {
    warn("write to read-only register", offset, name);
  }
  // "DEVICE: text", the first time `text` is noted.
  void note_once(std::string_view text);
  const char* device() const { return device_; }
  uint32_t base() const { return base_; }

 private:
  // Out of line and cold: the accesses that reach a register stay small.
  [[gnu::cold, gnu::noinline]] void warn(const char* what, uint32_t offset, const char* name);

  Log& log_;
  const char* device_;
  uint32_t base_;
  OnceSet seen_;
};

template <class Model>
class RegisterFile {
 public:
  using Read = uint32_t (Model::*)(unsigned index);
  using Write = void (Model::*)(unsigned index, uint32_t value, uint32_t old);

  struct Register {
    const char* name;
    uint32_t offset;
    uint32_t reset = 0;
    uint32_t writable = 0;  // the bits a write stores; the others keep their value
    Read read = nullptr;    // computes the value read; none: the stored value
    Write write = nullptr;  // runs after a write has stored its bits
    unsigned count = 1;     // a repeated block: `count` registers `stride` bytes apart
    uint32_t stride = 4;
    unsigned first = 0;  // the index the actions get for the first register
  };
  using Table = std::vector<Register>;

  // `size` is the block's address window in bytes; every register lies inside it.
  RegisterFile(Model& model, const Table& table, uint32_t size, RegisterNotes& notes)
      : model_(model), notes_(notes), slot_at_(size / 4 + (size % 4 != 0), nullptr) {
    size_t count = 0;
    for (const Register& reg : table) count += reg.count;
    slots_.reserve(count);  // the index below points into it
    for (const Register& reg : table) {
      for (unsigned i = 0; i < reg.count; ++i) {
        const uint32_t offset = reg.offset + i * reg.stride;
        assert(offset / 4 < slot_at_.size() && !slot_at_[offset / 4]);
        slots_.push_back(Slot{&reg, reg.first + i, reg.reset, reg.writable, reg.read, reg.write});
        slot_at_[offset / 4] = &slots_.back();
      }
    }
  }
  RegisterFile(const RegisterFile&) = delete;
  RegisterFile& operator=(const RegisterFile&) = delete;

  uint32_t read(uint32_t offset, unsigned size) {
    Slot* slot = find(offset);
    if (!slot) {
      notes_.unimplemented_read(offset & ~3u);
      return 0;
    }
    const uint32_t value = slot->read ? (model_.*slot->read)(slot->index) : slot->value;
    return read_lanes(value, offset, size);
  }

  // A read that notes nothing; a register's `read` must change nothing for this to be a peek
  // (a model whose reads pop or clear answers those registers itself first).
  uint32_t peek(uint32_t offset, unsigned size) {
    Slot* slot = find(offset);
    if (!slot) return 0;
    const uint32_t value = slot->read ? (model_.*slot->read)(slot->index) : slot->value;
    return read_lanes(value, offset, size);
  }

  void write(uint32_t offset, uint32_t value, unsigned size) {
    Slot* slot = find(offset);
    if (!slot) return notes_.unimplemented_write(offset & ~3u);
    if (slot->writable == 0 && !slot->write)
      return notes_.read_only_write(offset & ~3u, slot->reg->name);
    const uint32_t old = slot->value;
    const uint32_t merged = write_lanes(old, offset, value, size);
    slot->value = (old & ~slot->writable) | (merged & slot->writable);
    if (slot->write) (model_.*slot->write)(slot->index, merged, old);
  }

  // Every register back to its reset value (the model resets what it keeps itself).
  void reset() {
    for (Slot& slot : slots_) slot.value = slot.reg->reset;
  }

  // The stored value of the register at `offset` (a declared one).
  uint32_t& operator[](uint32_t offset) {
    Slot* slot = find(offset);
    assert(slot);
    return slot->value;
  }
  uint32_t operator[](uint32_t offset) const { return const_cast<RegisterFile&>(*this)[offset]; }

  // Every register's stored value, by name ("TCNTB[2]" for a repeated block).
  template <class Visitor>
  void state(Visitor& v) {
    for (Slot& slot : slots_) {
      if (slot.reg->count == 1) {
        v(slot.reg->name, slot.value);
      } else {
        const std::string name =
            std::string(slot.reg->name) + "[" + std::to_string(slot.index - slot.reg->first) + "]";
        v(name, slot.value);
      }
    }
  }

  // The name of the register at `offset`, nullptr when there is none.
  const char* name_at(uint32_t offset) const {
    const Slot* slot = const_cast<RegisterFile&>(*this).find(offset);
    return slot ? slot->reg->name : nullptr;
  }

 private:
  // One register, with what an access needs copied from its declaration.
  struct Slot {
    const Register* reg;
    unsigned index;  // in its block
    uint32_t value;
    uint32_t writable;
    Read read;
    Write write;
  };

  Slot* find(uint32_t offset) {
    const uint32_t word = offset / 4;
    return word < slot_at_.size() ? slot_at_[word] : nullptr;
  }

  Model& model_;
  RegisterNotes& notes_;
  std::vector<Slot> slots_;
  std::vector<Slot*> slot_at_;  // the slot of each word of the window, null for none
};

}  // namespace s3cev40
