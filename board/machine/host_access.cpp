// The host's side of the board: calls into the firmware by name, symbols, the registers, and
// reads and writes of its memory as the CPU would see them.
#include <cstdio>
#include <cstring>

#include "core/hex.h"
#include "machine/board.h"
#include "machine/boot_monitor.h"
#include "machine/flash_window.h"

namespace s3cev40 {

uint32_t Board::call(const std::string& function, const std::vector<uint32_t>& args,
                     uint64_t max_ns) {
  const auto sym = image_ ? image_->find(function) : std::nullopt;
  if (!sym) throw CallError("no function named " + function + " in the image");
  return call_address(sym->address, args, max_ns, function);
}

uint32_t Board::call_address(uint32_t address, const std::vector<uint32_t>& args, uint64_t max_ns,
                             const std::string& name) {
  if (halted_) throw CallError(name + ": the board is halted: " + halt_message_);
  if (flash_boot_) throw CallError(name + ": host calls need the monitor boot");
  const uint32_t saved_resume = resume_, saved_sp = cpu_.reg(UC_ARM_REG_SP);
  for (size_t i = 0; i < args.size() && i < 4; ++i) cpu_.set_reg(UC_ARM_REG_R0 + i, args[i]);
  if (args.size() > 4) {
    uint32_t sp = (saved_sp - 4 * static_cast<uint32_t>(args.size() - 4)) & ~7u;
    cpu_.set_reg(UC_ARM_REG_SP, sp);
    for (size_t i = 4; i < args.size(); ++i)
      write32(sp + 4 * static_cast<uint32_t>(i - 4), args[i]);
  }
  cpu_.set_reg(UC_ARM_REG_LR, kCallReturn);
  resume_ = address;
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
  const uint32_t result = cpu_.reg(UC_ARM_REG_R0);
  cpu_.set_reg(UC_ARM_REG_SP, saved_sp);
  resume_ = saved_resume;
  return result;
}

// ---------------------------------------------------------------- registers

namespace {

int unicorn_reg(int n) {
  if (n < 13) return UC_ARM_REG_R0 + n;
  if (n == 13) return UC_ARM_REG_SP;
  if (n == 14) return UC_ARM_REG_LR;
  return UC_ARM_REG_CPSR;
}

// Runs `work` with the CPU switched to `mode`, then back.
template <typename Work>
auto in_mode(Cpu& cpu, uint32_t mode, Work work) {
  const uint32_t saved = cpu.cpsr();
  cpu.set_reg(UC_ARM_REG_CPSR, (saved & ~kModeMask) | mode);
  const auto result = work();
  cpu.set_reg(UC_ARM_REG_CPSR, saved);
  return result;
}

bool has_spsr(uint32_t mode) { return mode != kModeUsr && mode != kModeSys; }

}  // namespace

uint32_t Board::reg(int n) { return n == 15 ? resume_ : cpu_.reg(unicorn_reg(n)); }

void Board::set_reg(int n, uint32_t value) {
  if (n == 15)
    resume_ = value;
  else
    cpu_.set_reg(unicorn_reg(n), value);
}

uint32_t Board::banked_reg(uint32_t mode, int n) {
  return in_mode(cpu_, mode, [&] { return cpu_.reg(unicorn_reg(n)); });
}

void Board::set_banked_reg(uint32_t mode, int n, uint32_t value) {
  in_mode(cpu_, mode, [&] {
    cpu_.set_reg(unicorn_reg(n), value);
    return 0;
  });
}

uint32_t Board::spsr(uint32_t mode) {
  if (!has_spsr(mode)) return 0;
  return in_mode(cpu_, mode, [&] { return cpu_.reg(UC_ARM_REG_SPSR); });
}

void Board::set_spsr(uint32_t mode, uint32_t value) {
  if (!has_spsr(mode)) return;
  in_mode(cpu_, mode, [&] {
    cpu_.set_reg(UC_ARM_REG_SPSR, value);
    return 0;
  });
}

// ---------------------------------------------------------------- memory

uint32_t Board::symbol(const std::string& name) const {
  const auto sym = image_ ? image_->find(name) : std::nullopt;
  if (!sym) throw CallError("no symbol named " + name + " in the image");
  return sym->address;
}

namespace {

bool in_cache_direct(uint32_t a) { return a - kCacheMemoryBase < kCacheDirectSize; }

// Where `address` lies in RAM, ROM or the cache's data and tags with all `size` bytes, or
// null for the device windows.
uint8_t* direct(uint8_t* ram, uint8_t* rom, uint8_t* cache, uint32_t address, uint32_t size) {
  if (in_ram(address) && in_ram(address + size - 1)) return ram + (address - kRamBase);
  if (in_rom(address) && in_rom(address + size - 1)) return rom + (address - kRomBase);
  if (in_cache_direct(address) && in_cache_direct(address + size - 1))
    return cache + (address - kCacheMemoryBase);
  return nullptr;
}

}  // namespace

template <typename T>
T Board::read_value(uint32_t address) {
  if (flash_boot_) flash_window_->settle();  // bank 0 shows the flash's array
  if (const uint8_t* p = direct(ram_.get(), rom_.get(), cache(), address, sizeof(T))) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return static_cast<T>(bus_.read(address, sizeof(T)));
}

template <typename T>
void Board::write_value(uint32_t address, T value) {
  uint8_t* p = direct(ram_.get(), rom_.get(), cache(), address, sizeof(T));
  if (p && !in_rom(address))
    std::memcpy(p, &value, sizeof value);
  else if (!in_rom(address))
    bus_.write(address, value, sizeof(T));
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
