#pragma once
// The default CPU engine: Dynarmic's A32 JIT at ARMv4T with the system layer the JIT leaves
// to its host (modes, banked registers and SPSRs, exceptions, the ARMv4T decode filter,
// ARMv4 unaligned accesses, `str pc`, exact device-access time, self-modifying code).
#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cpu/cpu_engine.h"
#include "cpu/instruction_cost.h"

namespace Dynarmic::A32 {
class Jit;
}
namespace Dynarmic::IR {
class Block;
}

namespace s3cev40 {

class DynarmicEngine final : public CpuEngine {
 public:
  explicit DynarmicEngine(CpuBus& bus);
  ~DynarmicEngine() override;

  CpuEngineKind kind() const override { return CpuEngineKind::kDynarmic; }
  const char* name() const override { return "dynarmic"; }

  void map_memory(uint32_t base, uint32_t size, uint8_t* host, bool writable) override;
  void map_flash(uint32_t base, uint32_t size, const uint8_t* host) override;
  void set_flash_reads_direct(bool direct) override { flash_reads_direct_ = direct; }
  void invalidate(uint32_t address, uint32_t size) override;

  uint32_t reg(unsigned n) const override;
  void set_reg(unsigned n, uint32_t value) override;
  uint32_t cpsr() const override;
  uint64_t register_digest() const override;
  void set_cpsr(uint32_t value) override;
  uint32_t spsr(CpuMode mode) const override;
  void set_spsr(CpuMode mode, uint32_t value) override;
  uint32_t banked_reg(CpuMode mode, unsigned n) const override;
  void set_banked_reg(CpuMode mode, unsigned n, uint32_t value) override;

  CpuRun run(uint64_t cycles) override;
  CpuRun step() override;
  void request_stop() override;
  uint64_t cycles() const override { return cycles_ + access_offset_; }
  uint64_t instructions() const override { return instructions_; }
  void add_instructions(uint64_t n) override { instructions_ += n; }
  uint32_t access_pc() const override { return access_pc_; }

  void set_memory_timing(const MemoryTiming* timing) override;
  void add_cycles(uint64_t cycles) override { cycles_ += cycles; }

  void state(StateVisitor& v) override;
  void set_interrupt_lines(bool irq, bool fiq) override;
  void enter_exception(CpuException kind) override;

  // Device accesses that had to be restarted to see their exact time (for the benchmarks).
  uint64_t restarted_accesses() const { return restarted_; }

 protected:
  void breakpoint_changed(uint32_t address) override;
  void watchpoint_changed(const Watchpoint& w, bool added) override;

 private:
  struct Callbacks;
  struct Backstop;
  friend struct Callbacks;
  static constexpr uint32_t kPageBits = 12, kPageSize = 1u << kPageBits;
  static constexpr size_t kPages = size_t{1} << (32 - kPageBits);
  static constexpr uint32_t kLongestBlock = 1024;    // bytes of straight code in one block
  static constexpr unsigned kDropsBeforeClear = 64;  // see code_changed

  // --- Memory as the system layer sees it (outside the JIT, exact time).
  void map_pages(uint32_t base, uint32_t size, uint8_t* host, uint8_t flags);
  uint8_t* host_address(uint32_t address) const;
  bool reads_host(uint32_t address) const;
  bool writable(uint32_t address) const;
  bool load(uint32_t address, unsigned size, uint32_t& value);
  bool load_unwatched(uint32_t address, unsigned size, uint32_t& value);
  bool store(uint32_t address, uint32_t value, unsigned size);
  bool store_unwatched(uint32_t address, uint32_t value, unsigned size);
  void update_page_table(size_t page);
  std::optional<uint32_t> fetch_code(uint32_t address);
  std::optional<uint32_t> filtered_code(uint32_t address);
  bool ends_block(uint32_t address) const;
  uint32_t zero_words(uint32_t address) const;
  uint32_t jump(uint32_t from, uint32_t skipped);
  void drop_code(uint32_t address, uint32_t size);
  void mark_code(uint32_t address, uint32_t words);
  void forget_code(uint32_t address);
  bool overwrites_code(uint32_t address) const;
  bool changes_code_at(uint32_t aligned, uint32_t value, unsigned size) const;
  void code_changed(uint32_t aligned, unsigned size);
  uint32_t original_word(uint32_t address) const;
  uint16_t original_half(uint32_t address) const;
  bool lone_bl_half(uint32_t address) const;

  // --- Cycles. The JIT's ticks carry three counts (see ticks_for): the cycles of the
  // instructions that ran, how many ran, and how many were counted at all (those of a
  // block whose condition failed are counted one tick each, whatever their price).
  uint64_t ticks_for(bool thumb, uint32_t pc, uint32_t instruction);
  void pre_translate(bool thumb, uint32_t pc, Dynarmic::IR::Block& block);
  void log_once_block_too_long();
  void add_ticks(uint64_t ticks);
  void uncount(uint32_t pc);  // takes back what the instruction at pc was counted
  uint64_t recorded_ticks(uint32_t pc, bool thumb);
  void correct_data_access(uint32_t address, unsigned size, bool write);
  void charge_exception_entry(CpuException kind, uint32_t address);

  // --- Callback side (inside Jit::Run or Jit::Step).
  uint32_t jit_read(uint32_t address, unsigned size);
  void jit_write(uint32_t address, uint32_t value, unsigned size);
  void restart_for_exact_time();

  // --- Banking.
  int bank(CpuMode mode) const;
  void switch_mode(uint32_t new_mode);

  // --- Run loop pieces.
  CpuRun run_slice(uint64_t end);
  void spend_spin();
  CpuRun run_traced(uint64_t budget);
  bool take_interrupt();
  bool interrupt_pending() const;
  void finish_restarted_access();
  void step_exact();
  struct Writeback {
    unsigned rn;
    uint32_t offset;  // added to the base
  };
  struct OddHalf {
    uint32_t address, value;  // the halfword load's address and the aligned halfword
  };
  std::optional<Writeback> single_writeback(uint32_t word) const;
  void undo_early_writeback(uint32_t word);
  void write_back_aborted_base(uint32_t pc, bool thumb_state);
  bool is_block_load(uint32_t pc, bool thumb_state) const;
  void fix_odd_halfword(uint32_t pc, bool thumb_state, const OddHalf& half);
  void handle_trap();
  void handle_svc();
  void take(CpuException kind, uint32_t address);
  void data_abort();
  void emulate_system(uint32_t pc, uint32_t word);
  void emulate_thumb(uint32_t pc);
  void emulate_thumb_store_multiple(uint32_t pc, uint16_t half);
  void emulate_status_transfer(uint32_t word);
  void emulate_data_processing(uint32_t pc, uint32_t word);
  void emulate_store_pc(uint32_t pc, uint32_t word);
  void emulate_block_transfer(uint32_t pc, uint32_t word);
  uint32_t read_operand(unsigned n, uint32_t pc, uint32_t pc_offset) const;
  void step_over_breakpoint();
  bool breakpoint_at(uint32_t address) const;

  // --- Watchpoints.
  void note_access(uint32_t address, unsigned size, bool write);
  void mark_watched_pages(uint32_t address, uint32_t size);
  CpuRun watch_stop(uint64_t start_cycles);

  CpuBus& bus_;
  std::unique_ptr<Callbacks> callbacks_;
  std::unique_ptr<std::array<uint8_t*, kPages>> page_table_;  // RAM pages holding no code
  std::vector<uint8_t*> host_pages_;                          // every mapped page
  std::vector<uint8_t> page_flags_;                           // kWritable, kCode, kFlash
  // Per page holding code (page number -> one bit per word): the words code was fetched from.
  std::unordered_map<uint32_t, std::bitset<kPageSize / 4>> code_words_;
  unsigned code_drops_ = 0;  // stores that changed translated code since the cache was cleared
  bool flash_reads_direct_ = true;
  std::unique_ptr<Dynarmic::A32::Jit> jit_;

  // Mode, I and F are the system layer's; the JIT holds the flags and the T bit.
  uint32_t control_ = static_cast<uint32_t>(CpuMode::kSupervisor) | kPsrIrqMask | kPsrFiqMask;
  std::array<uint32_t, 5> r8_12_other_{};            // r8..r12 of the bank not in use (FIQ or not)
  std::array<std::array<uint32_t, 2>, 6> r13_14_{};  // per bank, the ones not in use
  std::array<uint32_t, 6> spsr_{};

  MemoryTiming zero_wait_;
  const MemoryTiming* timing_ = &zero_wait_;
  // The ticks each instruction was translated with, per page of code (ARM words and Thumb
  // halfwords apart); the page last asked for is found again with no hashing.
  struct PageTicks {
    std::array<uint64_t, kPageSize / 4> arm{};
    std::array<uint64_t, kPageSize / 2> thumb{};
  };
  uint64_t& ticks_at(uint32_t pc, bool thumb);
  std::unordered_map<uint32_t, std::unique_ptr<PageTicks>> ticks_pages_;
  uint32_t last_ticks_page_ = 0;
  PageTicks* last_ticks_ = nullptr;
  std::pair<uint32_t, uint32_t> last_fetch_{1, 0};  // the word the JIT translates next
  uint64_t ticks_offset_ = 0;  // taken off the next instruction's ticks (see pre_translate)
  bool block_too_long_ = false, block_too_long_logged_ = false;
  uint32_t next_data_ = 1;  // the address a sequential data access would have (1: none)

  uint64_t cycles_ = 0;
  // Inside a stepped instruction: the cycles from its start to the access under way, and the
  // corrections of its data accesses' prices, added once it has run.
  uint64_t access_offset_ = 0;
  int64_t step_correction_ = 0;
  int64_t pending_correction_ = 0;  // of accesses inside a run, added with its ticks
  uint64_t instructions_ = 0;
  uint64_t budget_left_ = 0;  // in cycles
  bool exact_ = false;        // accesses are performed (in Step), not restarted
  bool stop_requested_ = false;
  bool irq_line_ = false, fiq_line_ = false;
  struct Trap {
    uint32_t pc;
    int exception;
  };
  std::optional<Trap> trap_;
  bool svc_ = false;
  std::optional<uint32_t> restart_block_;  // a device access waits for exact time
  std::optional<uint32_t> abort_address_;  // a data abort in the instruction being stepped
  std::optional<OddHalf> odd_half_;        // a halfword load from an odd address in it
  uint64_t restarted_ = 0;
  std::optional<uint32_t> watch_hit_;
  bool watch_write_ = false;  // the access that hit was a store
  bool breakpoint_hit_ = false;
  bool spinning_ = false;
  bool stepping_ = false;
  bool stepped_trap_ = false;  // handling the trap of an instruction stepped alone  // inside
                               // step()  // a trapped `b .` waits to spend the budget
  uint64_t run_end_ = 0;       // in cycles
  uint32_t access_pc_ = 0;
  // The branch fetch_code substituted for the instruction it was last asked for.
  struct Jump {
    uint32_t from, skipped;
    bool thumb;
  };
  std::optional<Jump> jump_;
};

}  // namespace s3cev40
