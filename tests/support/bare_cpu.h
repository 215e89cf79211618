#pragma once
// A CPU engine with nothing but memory around it: ROM at 0 (the vectors), RAM at RAM_BASE and
// one device page whose accesses are recorded with their cycle; every other address refuses
// (an abort). For probes of the engines, the differential harness and the benchmarks.
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/cpu_engine.h"

namespace s3cev40 {

struct DeviceAccess {
  uint64_t cycle;  // the engine's cycle count when the access was made
  uint32_t pc;     // the engine's access_pc()
  uint32_t address;
  uint32_t value;
  unsigned size;
  bool write;
  bool operator==(const DeviceAccess&) const = default;
};

class BareCpu final : public CpuBus {
 public:
  static constexpr uint32_t kRom = 0x00000000, kRomSize = 0x1000;
  static constexpr uint32_t kRam = 0x0c000000;
  static constexpr uint32_t kDevice = 0x01d00000, kDeviceSize = 0x1000;

  explicit BareCpu(CpuEngineKind kind, uint32_t ram_size = 1u << 20);

  CpuEngine& cpu() { return *cpu_; }
  uint8_t* ram() { return ram_.data(); }
  uint8_t* rom() { return rom_.data(); }
  uint32_t ram_size() const { return static_cast<uint32_t>(ram_.size()); }

  // Host access to ROM and RAM; writes invalidate what the CPU translated there.
  void load(uint32_t address, const std::vector<uint8_t>& bytes);
  void load_words(uint32_t address, const std::vector<uint32_t>& words);
  uint32_t read32(uint32_t address) const;
  void write32(uint32_t address, uint32_t value);

  // What a device read returns (the same for every address).
  void set_device_value(uint32_t value) { device_value_ = value; }
  const std::vector<DeviceAccess>& accesses() const { return accesses_; }
  struct Entered {
    CpuException kind;
    uint32_t address;
  };
  const std::vector<Entered>& exceptions() const { return exceptions_; }

  bool read(uint32_t address, unsigned size, uint32_t& value) override;
  bool write(uint32_t address, uint32_t value, unsigned size) override;
  // Records the entry; an interrupt is acknowledged when taken (both lines drop).
  void exception_entered(CpuException kind, uint32_t address) override;
  // What spinning() answers: true (the default) lets a run spend its budget on a `b .`.
  void set_spins_run(bool run) { spins_run_ = run; }
  bool spinning(uint32_t) override { return spins_run_; }

 private:
  uint8_t* host(uint32_t address, unsigned size);
  std::vector<uint8_t> rom_, ram_;
  std::unique_ptr<CpuEngine> cpu_;
  uint32_t device_value_ = 0;
  std::vector<DeviceAccess> accesses_;
  std::vector<Entered> exceptions_;
  bool spins_run_ = true;
};

}  // namespace s3cev40
