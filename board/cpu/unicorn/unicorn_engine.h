#pragma once
// The reference CPU engine: Unicorn's ARM926 (ARMv5TE) behind the engine interface. It
// banks registers itself; the host does exception entry, budgets runs from the block hook
// and turns accesses where nothing is mapped into data aborts (taken at the next block).
// Cycles are counted per block when it starts, so a device access sees the time at the end
// of its block.
#include <unicorn/unicorn.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cpu/cpu_engine.h"
#include "sim/memory_timing.h"

namespace s3cev40 {

class UnicornEngine final : public CpuEngine {
 public:
  explicit UnicornEngine(CpuBus& bus);
  ~UnicornEngine() override;

  CpuEngineKind kind() const override { return CpuEngineKind::kUnicorn; }
  const char* name() const override { return "unicorn"; }

  void map_memory(uint32_t base, uint32_t size, uint8_t* host, bool writable) override;
  void map_flash(uint32_t base, uint32_t size, const uint8_t* host) override;
  void set_flash_reads_direct(bool direct) override { flash_.reads_direct = direct; }
  void invalidate(uint32_t address, uint32_t size) override;

  uint32_t reg(unsigned n) const override;
  void set_reg(unsigned n, uint32_t value) override;
  uint32_t cpsr() const override { return read(UC_ARM_REG_CPSR); }
  uint64_t register_digest() const override;
  void set_cpsr(uint32_t value) override;
  uint32_t spsr(CpuMode mode) const override;
  void set_spsr(CpuMode mode, uint32_t value) override;
  uint32_t banked_reg(CpuMode mode, unsigned n) const override;
  void set_banked_reg(CpuMode mode, unsigned n, uint32_t value) override;

  CpuRun run(uint64_t cycles) override;
  CpuRun step() override;
  void request_stop() override { stop_requested_ = true; }
  uint64_t cycles() const override { return cycles_; }
  uint64_t instructions() const override { return instructions_; }
  void add_instructions(uint64_t n) override { instructions_ += n; }
  uint32_t access_pc() const override { return block_; }

  void set_memory_timing(const MemoryTiming* timing) override;
  void add_cycles(uint64_t cycles) override { cycles_ += cycles; }

  void state(StateVisitor& v) override;
  void set_interrupt_lines(bool irq, bool fiq) override {
    irq_line_ = irq;
    fiq_line_ = fiq;
  }
  void enter_exception(CpuException kind) override { take(kind, reg(15)); }

 protected:
  void breakpoint_changed(uint32_t address) override;
  void watchpoint_changed(const Watchpoint& w, bool added) override;

 private:
  friend struct UnicornHooks;
  uint32_t read(int id) const;
  void write(int id, uint32_t value) const;
  // Runs `body` with the CPU switched to `mode` (Unicorn banks on CPSR writes).
  template <typename F>
  void in_mode(CpuMode mode, F body) const;
  void map_holes();
  void map_region(uint32_t base, uint32_t size, uint8_t* host, uint32_t perms);
  void drop_translations();
  void unmap_flash();
  bool in_flash(uint32_t address) const { return address - flash_.base < flash_.size; }
  void settle_flash();
  void on_flash_read(uint32_t address, unsigned size);
  bool on_flash_write(uint32_t address, uint32_t value, unsigned size);
  void take(CpuException kind, uint32_t address);
  bool interrupt_pending() const;
  bool take_interrupt(uint32_t next);
  // What [begin, end) costs: cycles and instructions (a Thumb BL pair is two).
  struct Cost {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
  };
  Cost range_cost(uint32_t begin, uint32_t end, bool thumb);
  const Cost& block_cost(uint32_t address, uint32_t size);
  bool block_is_thumb(uint32_t address, uint32_t size);
  void trace_block(uint32_t address, uint32_t size);
  void charge(const Cost& cost) {
    cycles_ += cost.cycles;
    instructions_ += cost.instructions;
  }
  void correct_data_access(uint32_t address, unsigned size, bool write);
  bool spins(uint32_t address, uint32_t size);
  void stop_at(uint32_t address);
  void start(uint32_t address, size_t count);
  void finish_start(uc_err err);
  CpuRun watch_stop(uint64_t start_cycles);

  // Hooks.
  void on_block(uint32_t address, uint32_t size);
  void on_breakpoint(uint32_t address);
  void on_watch_code(uint32_t address);
  void take_back_rest_of_block(uint32_t address);
  void on_interrupt(uint32_t intno);
  uint64_t on_read(uint32_t address, unsigned size);
  void on_write(uint32_t address, uint32_t value, unsigned size);

  CpuBus& bus_;
  uc_engine* uc_ = nullptr;
  std::map<uint32_t, uint32_t> mapped_;  // base -> size
  bool holes_mapped_ = false;
  MemoryTiming zero_wait_;
  const MemoryTiming* timing_ = &zero_wait_;
  // The cost of each block the hook has seen (see block_cost), and the code range_cost reads.
  struct BlockCost {
    uint32_t address = 1, size = 0;  // no block starts at an odd address
    bool thumb = false;
    uint64_t generation = 0;  // of the memory timing it was priced with
    Cost cost;
  };
  static constexpr size_t kBlockCostSlots = size_t{1} << 14;
  std::vector<BlockCost> block_costs_ = std::vector<BlockCost>(kBlockCostSlots);
  uint64_t timing_generation_ = 1;
  std::vector<uint8_t> code_;
  uint32_t next_data_ = 1;          // the address a sequential device access would have (1: none)
  int64_t pending_correction_ = 0;  // of device accesses in the block under way
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t end_ = 0;  // in cycles
  bool stop_requested_ = false;
  bool stopped_ = false;  // a hook stopped the engine at stop_address_
  uint32_t stop_address_ = 0;
  bool stepping_ = false;
  int step_blocks_ = 0;
  bool breakpoint_hit_ = false;
  uint32_t skip_breakpoint_ = 1;  // the breakpoint being stepped over (1: none)
  bool irq_line_ = false, fiq_line_ = false;
  std::optional<uint32_t> pending_abort_;
  uint32_t block_ = 0, block_size_ = 0;
  bool thumb_seen_ = false;  // Thumb code may have run (see block_is_thumb)
  struct Hole {
    UnicornEngine* engine;
    uint32_t base;
  };
  std::vector<std::unique_ptr<Hole>> holes_;
  // The code hook of each breakpoint's address.
  std::vector<std::pair<uint32_t, uc_hook>> breakpoint_hooks_;

  // Watchpoints: a memory hook on each watched range notes the hit; while any exists, a code
  // hook on every instruction stops the run at the instruction after the accessing one.
  void note_watch(uint32_t address, unsigned size, bool write);
  void add_watch_hook(const Watchpoint& w);
  void remove_watch_hook(const Watchpoint& w);
  std::vector<std::pair<Watchpoint, uc_hook>> watch_hooks_;
  uc_hook watch_code_hook_ = 0;
  std::optional<uint32_t> watch_hit_;
  bool watch_write_ = false;  // the access that hit was a store

  // The flash: Unicorn maps a read-only copy of the array, because it completes a store the
  // write-protection hook accepted into the mapped bytes. Those bytes, and those a read hook
  // puts there while the chip answers something else than its array, are put back from
  // the array before the next read of the flash or the next block.
  struct Flash {
    uint32_t base = 0, size = 0;
    const uint8_t* array = nullptr;
    std::vector<uint8_t> shadow;
    bool reads_direct = true;
    uc_hook read_hook = 0;
    std::vector<std::pair<uint32_t, uint32_t>> dirty;  // (offset, size) in the shadow
  };
  Flash flash_;
};

}  // namespace s3cev40
