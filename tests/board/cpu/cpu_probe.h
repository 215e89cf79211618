#pragma once
// Probe programs on a bare CPU engine: assemble, load at the start of RAM, run from there in a
// given CPSR until the last instruction (a `b .`) or a vector is reached.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "arm_assembler.h"
#include "support/bare_cpu.h"

namespace s3cev40 {

inline constexpr uint32_t kProbe = BareCpu::kRam;
inline constexpr uint32_t kUsr = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kAbt = 0x17,
                          kUnd = 0x1b, kSys = 0x1f;

struct Probe {
  explicit Probe(CpuEngineKind kind) : machine(kind), cpu(machine.cpu()) {}
  BareCpu machine;
  CpuEngine& cpu;
  uint32_t end = 0;  // address of the probe's last instruction

  // Loads `source` (ARM unless it starts with .thumb) and sets PC and CPSR.
  void load(const std::string& source, uint32_t cpsr) {
    const std::vector<uint8_t> bytes = assemble(source, kProbe);
    machine.load(kProbe, bytes);
    end = kProbe + static_cast<uint32_t>(bytes.size()) - ((cpsr & kPsrThumb) ? 2 : 4);
    cpu.set_cpsr(cpsr);
    cpu.set_reg(15, kProbe);
  }
  // Puts handler code at a vector (or anywhere in ROM).
  void load_rom(uint32_t address, const std::string& source) {
    machine.load(address, assemble(source, address));
  }
  // Runs until PC reaches the probe's end or one of `stops`; fails if neither happens.
  CpuStop run(std::initializer_list<uint32_t> stops = {0x00, 0x04, 0x08, 0x0c, 0x10, 0x18, 0x1c}) {
    cpu.add_breakpoint(end);
    for (uint32_t s : stops) cpu.add_breakpoint(s);
    const CpuRun r = cpu.run(200'000);
    EXPECT_EQ(r.reason, CpuStop::kBreakpoint)
        << "the probe ran away: pc " << std::hex << cpu.reg(15);
    return r.reason;
  }
  bool at_end() const { return cpu.reg(15) == end; }
};

inline std::string engine_name(const ::testing::TestParamInfo<CpuEngineKind>& info) {
  return cpu_engine_name(info.param);
}

}  // namespace s3cev40
