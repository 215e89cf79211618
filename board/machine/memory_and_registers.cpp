// The board's registers and memory as the host reads and writes them between runs: the CPU's
// registers by mode, symbols, and memory as the CPU would see it.
#include <cstring>

#include "machine/board.h"

namespace s3cev40 {

// ---------------------------------------------------------------- registers

uint32_t Board::reg(int n) { return n == kCpsrIndex ? cpu_->cpsr() : cpu_->reg(n); }

void Board::set_reg(int n, uint32_t value) {
  if (n == kCpsrIndex)
    cpu_->set_cpsr(value);
  else
    cpu_->set_reg(n, value);
}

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

std::vector<uint8_t> Board::read_bytes(uint32_t address, uint32_t size) {
  std::vector<uint8_t> out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = read8(address + i);
  return out;
}

void Board::write_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) write8(address + static_cast<uint32_t>(i), bytes[i]);
}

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
