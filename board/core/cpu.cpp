/*
 * Wraps one Unicorn engine, opened by the constructor and closed by the destructor. Failures in
 * setup and mapping throw CpuError, while start hands its error code back to the caller. Exception
 * entry is built from plain register writes, whose order matters.
 */
#include "core/cpu.h"

namespace s3cev40 {

Cpu::Cpu() {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  // ARMv5TE runs every ARMv4T instruction the ARM7TDMI has.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "set cpu model");
}

Cpu::~Cpu() {
  if (uc_) uc_close(uc_);
}

void Cpu::check(uc_err err, const char* what) const {
  if (err != UC_ERR_OK) throw CpuError(std::string("cpu: ") + what + ": " + uc_strerror(err));
}

void Cpu::map_ptr(uint32_t address, uint32_t size, uint32_t perms, void* memory) {
  check(uc_mem_map_ptr(uc_, address, size, perms, memory), "map memory");
}

void Cpu::map_mmio(uint32_t address, uint64_t size, uc_cb_mmio_read_t read,
                   uc_cb_mmio_write_t write, void* user) {
  check(uc_mmio_map(uc_, address, size, read, user, write, user), "map device window");
}

uint32_t Cpu::reg(int id) const {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void Cpu::read_regs(const int* ids, uint32_t* values, int count) const {
  // Unicorn takes one pointer per register; the array's size caps a batch at 32, and values past
  // that stay unwritten.
  void* pointers[32];
  for (int i = 0; i < count && i < 32; ++i) pointers[i] = &values[i];
  uc_reg_read_batch(uc_, const_cast<int*>(ids), pointers, count < 32 ? count : 32);
}

void Cpu::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

void Cpu::set_banked_sp(uint32_t mode, uint32_t sp) {
  const uint32_t saved = cpsr();
  // SP is banked by mode, so the mode must be switched before the write and restored after it.
  set_reg(UC_ARM_REG_CPSR, (saved & ~kModeMask) | mode);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_CPSR, saved);
}

void Cpu::enter_exception(uint32_t mode, uint32_t disable_bits, uint32_t lr, uint32_t pc) {
  const uint32_t old = cpsr();
  // Comes first because SPSR and LR are banked: written earlier, they would land in the old mode's
  // registers.
  set_reg(UC_ARM_REG_CPSR, (old & ~(kModeMask | kThumbBit)) | mode | disable_bits);
  set_reg(UC_ARM_REG_SPSR, old);
  set_reg(UC_ARM_REG_LR, lr);
  set_reg(UC_ARM_REG_PC, pc);
}

// The zeros set neither a timeout nor an instruction limit.
uc_err Cpu::start(uint32_t address) { return uc_emu_start(uc_, address, 0xFFFFFFFFu, 0, 0); }

void Cpu::stop() { uc_emu_stop(uc_); }

}  // namespace s3cev40
