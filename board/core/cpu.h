#pragma once
// A thin wrapper of the Unicorn engine running the ARM7TDMI's instruction set: registers,
// memory regions, hooks, and exception entry done by hand as the core does it.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace s3cev40 {

// Processor modes (CPSR bits 4..0) and flags.
inline constexpr uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                          kModeAbt = 0x17, kModeUnd = 0x1b, kModeSys = 0x1f;
inline constexpr uint32_t kModeMask = 0x1f, kThumbBit = 1u << 5, kFiqDisable = 1u << 6,
                          kIrqDisable = 1u << 7;

class CpuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Cpu {
 public:
  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  uc_engine* engine() { return uc_; }

  void map_ptr(uint32_t address, uint32_t size, uint32_t perms, void* memory);
  void map_mmio(uint32_t address, uint64_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                void* user);

  uint32_t reg(int id) const;
  // `count` registers at once (cheaper than one by one).
  void read_regs(const int* ids, uint32_t* values, int count) const;
  void set_reg(int id, uint32_t value);
  uint32_t cpsr() const { return reg(UC_ARM_REG_CPSR); }
  uint32_t pc() const { return reg(UC_ARM_REG_PC); }
  // The stack pointer of another mode, switching there and back.
  void set_banked_sp(uint32_t mode, uint32_t sp);

  // Enters an exception: the current CPSR goes to the new mode's SPSR, the mode and
  // interrupt-disable bits change, ARM state, LR and PC as given.
  void enter_exception(uint32_t mode, uint32_t disable_bits, uint32_t lr, uint32_t pc);

  // Runs from `address` (bit 0 set for Thumb) until a hook stops the engine or an error.
  uc_err start(uint32_t address);
  void stop();

 private:
  void check(uc_err err, const char* what) const;
  uc_engine* uc_ = nullptr;
};

}  // namespace s3cev40
