// The host's side of the board: calls into the firmware by name, symbols, the registers, and
// reads and writes of its memory as the CPU would see them.
#include <cstdio>
#include <cstring>

#include "sim/hex.h"
#include "machine/board.h"
#include "machine/boot_monitor.h"

namespace s3cev40 {

uint32_t Board::call(const std::string& function, const std::vector<uint32_t>& args,
                     uint64_t max_ns) {
  // With no image loaded, every name counts as not found and gives the same error.
  const auto sym = image_ ? image_->find(function) : std::nullopt;
  if (!sym) throw CallError("no function named " + function + " in the image");
  return call_address(sym->address, args, max_ns, function);
}

// Borrows the CPU for one firmware function: arguments go in as the ARM calling convention
// expects, lr points at kCallReturn, and the board runs until it gets there or max_ns passes. Only
// pc and sp are put back, and only after a normal return; when the run halts or times out, the
// registers stay as it left them.
uint32_t Board::call_address(uint32_t address, const std::vector<uint32_t>& args, uint64_t max_ns,
                             const std::string& name) {
  if (halted_) throw CallError(name + ": the board is halted: " + halt_message_);
  // After a flash boot the address kCallReturn holds flash contents, not monitor code, so it can't
  // serve as a return trap.
  if (flash_boot_) throw CallError(name + ": host calls need the monitor boot");
  const uint32_t saved_pc = cpu_->reg(15), saved_sp = cpu_->reg(13);
  for (size_t i = 0; i < args.size() && i < 4; ++i)
    cpu_->set_reg(static_cast<unsigned>(i), args[i]);
  if (args.size() > 4) {
    // Rounds down because the convention wants sp 8-byte aligned at a call. With five arguments
    // and sp at 0x0c7f0000, 4 bytes give 0x0c7efffc, which becomes 0x0c7efff8; the fifth argument
    // is then stored at the new sp, where the callee looks for it.
    uint32_t sp = (saved_sp - 4 * static_cast<uint32_t>(args.size() - 4)) & ~7u;
    cpu_->set_reg(13, sp);
    for (size_t i = 4; i < args.size(); ++i)
      write32(sp + 4 * static_cast<uint32_t>(i - 4), args[i]);
  }
  cpu_->set_reg(14, kCallReturn);
  cpu_->set_reg(15, address);
  in_call_ = true;
  const RunResult r = run_for_ns(max_ns);
  in_call_ = false;
  if (r.reason == StopReason::kHalted) throw CallError(name + " halted the board: " + r.message);
  if (r.reason != StopReason::kCallReturned) {
    char when[32];
    std::snprintf(when, sizeof when, "%.6f s", static_cast<double>(max_ns) * 1e-9);
    throw CallError(name + " did not return within " + when + "; it was in " + describe(r.pc) +
                    " (pc " + hex_word(r.pc) + ")");
  }
  const uint32_t result = cpu_->reg(0);
  cpu_->set_reg(13, saved_sp);
  cpu_->set_reg(15, saved_pc);
  return result;
}

// ---------------------------------------------------------------- registers

uint32_t Board::reg(int n) { return n == kCpsrIndex ? cpu_->cpsr() : cpu_->reg(n); }

void Board::set_reg(int n, uint32_t value) {
  if (n == kCpsrIndex)
    cpu_->set_cpsr(value);
  else
    cpu_->set_reg(n, value);
}

// `mode` is the value of the CPSR mode field, which CpuMode's enumerators share.
uint32_t Board::banked_reg(uint32_t mode, int n) {
  return cpu_->banked_reg(static_cast<CpuMode>(mode), n);
}

void Board::set_banked_reg(uint32_t mode, int n, uint32_t value) {
  cpu_->set_banked_reg(static_cast<CpuMode>(mode), n, value);
}

uint32_t Board::spsr(uint32_t mode) { return cpu_->spsr(static_cast<CpuMode>(mode)); }

void Board::set_spsr(uint32_t mode, uint32_t value) {
  cpu_->set_spsr(static_cast<CpuMode>(mode), value);
}

// ---------------------------------------------------------------- memory

uint32_t Board::symbol(const std::string& name) const {
  const auto sym = image_ ? image_->find(name) : std::nullopt;
  if (!sym) throw CallError("no symbol named " + name + " in the image");
  return sym->address;
}

namespace {

bool in_cache_direct(uint32_t a) { return a - kCacheMemoryBase < kCacheDirectSize; }

// Where `address` lies in RAM, ROM (or the flash's array) or the cache's data and tags with
// all `size` bytes, or null for the device windows.
const uint8_t* direct(const uint8_t* ram, const uint8_t* rom, const uint8_t* cache,
                      uint32_t address, uint32_t size) {
  // Both the first and the last byte are tested, so an access straddling the end of a region gets
  // no pointer that would run past the buffer.
  if (in_ram(address) && in_ram(address + size - 1)) return ram + (address - kRamBase);
  if (in_rom(address) && in_rom(address + size - 1)) return rom + (address - kRomBase);
  if (in_cache_direct(address) && in_cache_direct(address + size - 1))
    return cache + (address - kCacheMemoryBase);
  return nullptr;
}

}  // namespace

template <typename T>
T Board::read_value(uint32_t address) {
  if (const uint8_t* p = direct(ram_.get(), rom_.get(), cache(), address, sizeof(T))) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  if (in_banks(address) && !device_window(address, sizeof(T)))
    return static_cast<T>(open_bus_value(sizeof(T)));  // an empty bank, as the CPU reads it
  return static_cast<T>(bus_.read(address, sizeof(T)));
}

std::optional<uint32_t> Board::peek(uint32_t address, unsigned size) {
  if (const uint8_t* p = direct(ram_.get(), rom_.get(), cache(), address, size)) {
    uint32_t v = 0;
    std::memcpy(&v, p, size);  // the host is little-endian, as the board
    return v;
  }
  return bus_.peek(address, size);
}

// RAM and the cache's memory are written (and what the CPU translated from them dropped);
// bank 0 and the empty banks are left alone, the device windows get the write.
template <typename T>
void Board::write_value(uint32_t address, T value) {
  if (in_rom(address)) return;
  if (const uint8_t* p = direct(ram_.get(), rom_.get(), cache(), address, sizeof(T))) {
    std::memcpy(const_cast<uint8_t*>(p), &value, sizeof value);
    invalidate(address, sizeof value);
  } else if (!in_banks(address) || device_window(address, sizeof(T))) {
    bus_.write(address, value, sizeof(T));
  }
}

uint8_t Board::read8(uint32_t address) { return read_value<uint8_t>(address); }
uint16_t Board::read16(uint32_t address) { return read_value<uint16_t>(address); }
uint32_t Board::read32(uint32_t address) { return read_value<uint32_t>(address); }
void Board::write8(uint32_t address, uint8_t value) { write_value(address, value); }
void Board::write16(uint32_t address, uint16_t value) { write_value(address, value); }
void Board::write32(uint32_t address, uint32_t value) { write_value(address, value); }

// Each byte is looked up separately, so a range may cross from one region into another; in a
// device window it becomes a series of 8-bit reads.
std::vector<uint8_t> Board::read_bytes(uint32_t address, uint32_t size) {
  std::vector<uint8_t> out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = read8(address + i);
  return out;
}

// Bytes that fall in bank 0 are dropped silently while the rest of the range is still written.
void Board::write_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) write8(address + static_cast<uint32_t>(i), bytes[i]);
}

// Stops at the first zero byte, which is left out, or after `max` bytes, so unterminated text
// comes back cut to that length.
std::string Board::read_string(uint32_t address, uint32_t max) {
  std::string s;
  for (uint32_t i = 0; i < max; ++i) {
    const char c = static_cast<char>(read8(address + i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace s3cev40
