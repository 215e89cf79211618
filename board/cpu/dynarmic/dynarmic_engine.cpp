#include "cpu/dynarmic/dynarmic_engine.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/A32/coprocessor.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "cpu/armv4t.h"

// How the system layer sits on the JIT:
// - Decode filter: every code word passes through fetch_code. Words the ARM7TDMI does not
//   have (ARMv5+, coprocessors) and words the system layer executes itself (MRS, MSR, ALU
//   writes of PC with S, LDM/STM ^, STR/STM of PC) become an undefined encoding; the JIT
//   raises UndefinedInstruction at exactly that address, Run returns at once, and
//   handle_trap re-reads the original word, checks its condition and emulates it or takes
//   the undefined-instruction trap. Breakpoints are placed the same way.
// - Exact time: memory callbacks see neither the accessing instruction nor the ticks spent
//   in the current block. A device access inside Run is therefore not performed: the JIT
//   is halted with MemoryAbort (check_halt_on_memory_access makes that restart the
//   accessing instruction), the ticks of the partial block are added from its start
//   address, and the instruction is stepped alone, when the cycle count is exact. So every
//   device access sees the time of its own instruction.
// - Memory: RAM pages sit in the JIT's page table until code is fetched from them; a page
//   holding translated code leaves the table so that every store to it comes here. A store
//   to a word that was translated is restarted and stepped alone, as a device access is: the
//   step drops what was translated from there, and the run goes on from a fresh translation,
//   so the next instruction fetched from the word is the new one. ROM is reached through the
//   callbacks (a store there is a data abort). Misaligned accesses always come here: loads
//   rotate, stores align.
// - Bounded blocks: the JIT translates straight code into one block however long, in a time
//   that grows faster than the length, and checks its budget only between blocks. So the
//   filter ends a block after kLongestBlock bytes with a branch to the next instruction that
//   costs nothing, and turns a run of zero words (`andeq r0, r0, r0`, which changes nothing
//   whether or not it executes: zeroed memory) into one branch over them, charged as many
//   instructions. Indirect branches go back to the dispatcher, which checks the budget, so
//   that a loop of them (`1: ldr pc, [r7]` with [r7] = 1b) ends its run too.

// The translator's block, for the condition-failed count (see pre_translate). The package
// ships its IR headers without the library they include, so the members used here are
// declared as the library exports them; the block is the first member of the IR emitter the
// translation hook is given.
namespace Dynarmic::IR {
enum class Cond;
struct LocationValue {
  uint64_t value;  // an A32 location: the PC in the low 32 bits
};
class Block {
 public:
  size_t& CycleCount();
  size_t& ConditionFailedCycleCount();
  Cond GetCondition() const;
  bool HasConditionFailedLocation() const;
  LocationValue ConditionFailedLocation() const;
};
}  // namespace Dynarmic::IR

namespace s3cev40 {

namespace {

Dynarmic::IR::Block& block_of(Dynarmic::A32::IREmitter& ir) {
  return **reinterpret_cast<Dynarmic::IR::Block**>(&ir);
}

constexpr uint8_t kWritable = 1, kCode = 2, kFlash = 4, kWatched = 8;
constexpr auto kHaltStop = Dynarmic::HaltReason::UserDefined1;
constexpr auto kHaltInterrupt = Dynarmic::HaltReason::UserDefined2;
constexpr auto kHaltTrap = Dynarmic::HaltReason::UserDefined3;

// The JIT's ticks carry both counts: an instruction is `cycles << kCycleShift | n` (n = 1,
// or 2 for a Thumb BL pair, which the ARM7TDMI runs as two instructions). One Jit::Run is
// given at most kSliceCycles, so the instructions it runs never overflow into the cycles;
// a block's ticks must stay below 2^31 (the JIT asserts it), kept by kBlockTicksLimit.
// A block whose condition fails is charged its ConditionFailedCycleCount, which
// pre_translate sets to the fetches of its instructions (each `fetch << kCycleShift | 1`).
constexpr unsigned kCycleShift = 14;
constexpr uint64_t kCountMask = (uint64_t{1} << kCycleShift) - 1;
constexpr uint64_t kSliceCycles = uint64_t{1} << 13;
constexpr uint64_t kBlockTicksLimit = uint64_t{1} << 30;

struct Ticks {
  uint64_t cycles, counted;
};
Ticks decode(uint64_t ticks) { return {ticks >> kCycleShift, ticks & kCountMask}; }

bool is_fiq(CpuMode mode) { return mode == CpuMode::kFiq; }
bool is_bl_prefix(uint16_t h) { return (h & 0xf800) == 0xf000; }
constexpr uint32_t kArmSpin = 0xeafffffe;  // b .
constexpr uint16_t kThumbSpin = 0xe7fe;
bool is_bl_suffix(uint16_t h) { return (h & 0xf800) == 0xf800; }

struct ShiftResult {
  uint32_t value;
  bool carry;
};

ShiftResult shift(uint32_t v, unsigned type, unsigned amount, bool carry_in, bool immediate) {
  if (immediate && amount == 0) {
    switch (type) {
      case 0:
        return {v, carry_in};  // LSL #0
      case 1:
        return {0, static_cast<bool>(v >> 31)};  // LSR #32
      case 2:
        return {(v >> 31) ? 0xffffffffu : 0, static_cast<bool>(v >> 31)};  // ASR #32
      default:
        return {(carry_in ? 1u << 31 : 0) | v >> 1, static_cast<bool>(v & 1)};  // RRX
    }
  }
  if (amount == 0) return {v, carry_in};
  switch (type) {
    case 0:
      if (amount >= 32) return {0, amount == 32 && (v & 1)};
      return {v << amount, static_cast<bool>(v >> (32 - amount) & 1)};
    case 1:
      if (amount >= 32) return {0, amount == 32 && (v >> 31)};
      return {v >> amount, static_cast<bool>(v >> (amount - 1) & 1)};
    case 2:
      if (amount >= 32) return {(v >> 31) ? 0xffffffffu : 0, static_cast<bool>(v >> 31)};
      return {static_cast<uint32_t>(static_cast<int32_t>(v) >> amount),
              static_cast<bool>(v >> (amount - 1) & 1)};
    default:
      return {rotate_right(v, amount), static_cast<bool>(rotate_right(v, amount) >> 31)};
  }
}

}  // namespace

struct DynarmicEngine::Callbacks final : Dynarmic::A32::UserCallbacks {
  explicit Callbacks(DynarmicEngine& e) : engine(e) {}
  DynarmicEngine& engine;

  std::optional<uint32_t> MemoryReadCode(uint32_t vaddr) override {
    return engine.fetch_code(vaddr);
  }
  uint8_t MemoryRead8(uint32_t a) override { return engine.jit_read(a, 1); }
  uint16_t MemoryRead16(uint32_t a) override { return engine.jit_read(a, 2); }
  uint32_t MemoryRead32(uint32_t a) override { return engine.jit_read(a, 4); }
  uint64_t MemoryRead64(uint32_t a) override {
    const uint64_t lo = engine.jit_read(a, 4);
    return lo | uint64_t{engine.jit_read(a + 4, 4)} << 32;
  }
  void MemoryWrite8(uint32_t a, uint8_t v) override { engine.jit_write(a, v, 1); }
  void MemoryWrite16(uint32_t a, uint16_t v) override { engine.jit_write(a, v, 2); }
  void MemoryWrite32(uint32_t a, uint32_t v) override { engine.jit_write(a, v, 4); }
  void MemoryWrite64(uint32_t a, uint64_t v) override {
    engine.jit_write(a, static_cast<uint32_t>(v), 4);
    engine.jit_write(a + 4, static_cast<uint32_t>(v >> 32), 4);
  }
  void InterpreterFallback(uint32_t pc, size_t) override {
    // Never reached: the filter takes every encoding the JIT would hand back.
    engine.trap_ = Trap{pc, static_cast<int>(Dynarmic::A32::Exception::UndefinedInstruction)};
    engine.jit_->HaltExecution(kHaltTrap);
  }
  void CallSVC(uint32_t) override {
    engine.svc_ = true;
    engine.jit_->HaltExecution(kHaltTrap);
  }
  void ExceptionRaised(uint32_t pc, Dynarmic::A32::Exception exception) override {
    engine.trap_ = Trap{pc, static_cast<int>(exception)};
    engine.jit_->HaltExecution(kHaltTrap);
  }
  void AddTicks(uint64_t ticks) override { engine.add_ticks(ticks); }
  uint64_t GetTicksRemaining() override {
    return std::min(engine.budget_left_, kSliceCycles) << kCycleShift;
  }
  uint64_t GetTicksForCode(bool thumb, uint32_t pc, uint32_t instruction) override {
    return engine.ticks_for(thumb, pc, instruction);
  }
  void PreCodeTranslationHook(bool thumb, uint32_t pc, Dynarmic::A32::IREmitter& ir) override {
    engine.pre_translate(thumb, pc, block_of(ir));
  }
};

// A coprocessor that answers every encoding with a callback doing nothing: the filter turns
// coprocessor instructions into undefined ones before the JIT sees them, and this keeps the
// JIT from aborting the process should one ever get through.
struct DynarmicEngine::Backstop final : Dynarmic::A32::Coprocessor {
  static uint64_t ignore(void*, uint32_t, uint32_t) { return 0; }
  static constexpr Callback kIgnore{&ignore, nullptr};
  using Reg = Dynarmic::A32::CoprocReg;
  std::optional<Callback> CompileInternalOperation(bool, unsigned, Reg, Reg, Reg,
                                                   unsigned) override {
    return kIgnore;
  }
  CallbackOrAccessOneWord CompileSendOneWord(bool, unsigned, Reg, Reg, unsigned) override {
    return kIgnore;
  }
  CallbackOrAccessTwoWords CompileSendTwoWords(bool, unsigned, Reg) override { return kIgnore; }
  CallbackOrAccessOneWord CompileGetOneWord(bool, unsigned, Reg, Reg, unsigned) override {
    return kIgnore;
  }
  CallbackOrAccessTwoWords CompileGetTwoWords(bool, unsigned, Reg) override { return kIgnore; }
  std::optional<Callback> CompileLoadWords(bool, bool, Reg, std::optional<uint8_t>) override {
    return kIgnore;
  }
  std::optional<Callback> CompileStoreWords(bool, bool, Reg, std::optional<uint8_t>) override {
    return kIgnore;
  }
};

DynarmicEngine::DynarmicEngine(CpuBus& bus)
    : bus_(bus),
      callbacks_(std::make_unique<Callbacks>(*this)),
      page_table_(std::make_unique<std::array<uint8_t*, kPages>>()),
      host_pages_(kPages, nullptr),
      page_flags_(kPages, 0) {
  Dynarmic::A32::UserConfig config;
  config.callbacks = callbacks_.get();
  config.arch_version = Dynarmic::A32::ArchVersion::v4T;
  config.page_table = page_table_.get();
  config.detect_misaligned_access_via_page_table = 8 | 16 | 32 | 64;
  config.check_halt_on_memory_access = true;
  config.always_little_endian = true;
  config.code_cache_size = 32u << 20;
  // The fast dispatcher jumps from block to block without looking at the budget.
  config.optimizations &= ~Dynarmic::OptimizationFlag::FastDispatch;
  auto backstop = std::make_shared<Backstop>();
  for (auto& cp : config.coprocessors) cp = backstop;
  jit_ = std::make_unique<Dynarmic::A32::Jit>(config);
  jit_->SetCpsr(control_);
}

DynarmicEngine::~DynarmicEngine() = default;

// ---------------------------------------------------------------- memory

void DynarmicEngine::map_memory(uint32_t base, uint32_t size, uint8_t* host, bool is_ram) {
  map_pages(base, size, host, is_ram ? kWritable : 0);
}

void DynarmicEngine::map_flash(uint32_t base, uint32_t size, const uint8_t* host) {
  // Never written here: store() hands flash stores to the bus.
  map_pages(base, size, const_cast<uint8_t*>(host), kFlash);
  flash_reads_direct_ = true;
}

void DynarmicEngine::map_pages(uint32_t base, uint32_t size, uint8_t* host, uint8_t flags) {
  if ((base | size) & (kPageSize - 1))
    throw std::invalid_argument("cpu: memory must be mapped in whole 4 KiB pages");
  // Only RAM sits in the JIT's page table: ROM and flash stores, and flash reads while the
  // chip answers something else than its array, must come to the callbacks.
  for (uint32_t off = 0; off < size; off += kPageSize) {
    const size_t page = (base + off) >> kPageBits;
    host_pages_[page] = host + off;
    page_flags_[page] = flags | (page_flags_[page] & kWatched);
    code_words_.erase(static_cast<uint32_t>(page));
    update_page_table(page);
  }
  jit_->InvalidateCacheRange(base, size);
}

// The JIT reaches a page directly only while it is RAM holding no translated code and no
// watched address.
void DynarmicEngine::update_page_table(size_t page) {
  (*page_table_)[page] = page_flags_[page] == kWritable ? host_pages_[page] : nullptr;
}

void DynarmicEngine::invalidate(uint32_t address, uint32_t size) { drop_code(address, size); }

// The JIT drops the blocks whose instructions overlap the range; a branch over zero words
// (see fetch_code) is an instruction of one word that stands for up to kLongestBlock bytes
// after it in its page, so the range reaches back that far.
void DynarmicEngine::drop_code(uint32_t address, uint32_t size) {
  const uint32_t page_start = address & ~(kPageSize - 1);
  const uint32_t back = std::min(address - page_start, kLongestBlock - 4);
  jit_->InvalidateCacheRange(address - back, size + back);
}

uint8_t* DynarmicEngine::host_address(uint32_t address) const {
  uint8_t* page = host_pages_[address >> kPageBits];
  return page ? page + (address & (kPageSize - 1)) : nullptr;
}

// A data read of `address` (mapped) takes the host's bytes, not the bus's answer.
bool DynarmicEngine::reads_host(uint32_t address) const {
  return !(page_flags_[address >> kPageBits] & kFlash) || flash_reads_direct_;
}

bool DynarmicEngine::writable(uint32_t address) const {
  return page_flags_[address >> kPageBits] & kWritable;
}

bool DynarmicEngine::load(uint32_t address, unsigned size, uint32_t& value) {
  if (!load_unwatched(address, size, value)) return false;
  correct_data_access(address, size, false);
  if (breakpoints().has_watchpoints()) note_access(address & ~(size - 1), size, false);
  return true;
}

bool DynarmicEngine::store(uint32_t address, uint32_t value, unsigned size) {
  if (!store_unwatched(address, value, size)) return false;
  correct_data_access(address, size, true);
  if (breakpoints().has_watchpoints()) note_access(address & ~(size - 1), size, true);
  return true;
}

bool DynarmicEngine::load_unwatched(uint32_t address, unsigned size, uint32_t& value) {
  const uint32_t aligned = address & ~(size - 1);
  const uint8_t* p = host_address(aligned);
  if (p && reads_host(aligned)) {
    value = 0;
    std::memcpy(&value, p, size);
  } else if (!bus_.read(aligned, size, value)) {
    return false;
  }
  // ARMv4: a misaligned LDR rotates the aligned word; LDM takes it whole, and a halfword
  // load's register is filled after the step (fix_odd_halfword).
  if (size == 4 && (address & 3) && !is_block_load(access_pc_, thumb()))
    value = rotate_right(value, 8 * (address & 3));
  return true;
}

bool DynarmicEngine::store_unwatched(uint32_t address, uint32_t value, unsigned size) {
  const uint32_t aligned = address & ~(size - 1);  // ARMv4: stores align down
  uint8_t* p = host_address(aligned);
  if (!p || (page_flags_[aligned >> kPageBits] & kFlash)) return bus_.write(aligned, value, size);
  if (!writable(aligned)) return false;
  const bool changes_code = changes_code_at(aligned, value, size);
  std::memcpy(p, &value, size);
  if (changes_code) code_changed(aligned, size);
  return true;
}

// The JIT keeps, for each address that blocks link to, every place that ever linked there,
// those in dropped blocks too, and visits them all whenever a block there is translated
// anew: code that rewrites itself in a loop would cost more at each pass. So after
// kDropsBeforeClear drops of rewritten code, the whole cache is cleared instead, which
// forgets them.
void DynarmicEngine::code_changed(uint32_t aligned, unsigned size) {
  if (++code_drops_ < kDropsBeforeClear) {
    drop_code(aligned, size);
    forget_code(aligned);
    return;
  }
  code_drops_ = 0;
  code_words_.clear();
  jit_->ClearCache();
}

// A store of new bytes into a word translated code came from (the same bytes again leave the
// translation as it is).
bool DynarmicEngine::changes_code_at(uint32_t aligned, uint32_t value, unsigned size) const {
  return (page_flags_[aligned >> kPageBits] & kCode) && overwrites_code(aligned) &&
         std::memcmp(host_address(aligned), &value, size) != 0;
}

// Each word code was fetched from is marked, until a store over it drops what was translated.
void DynarmicEngine::mark_code(uint32_t address, uint32_t words) {
  for (uint32_t at = address & ~3u; words > 0; --words, at += 4)
    code_words_[at >> kPageBits].set((at & (kPageSize - 1)) / 4);
}

// An access aligned to its size (at most 4) lies in one word.
void DynarmicEngine::forget_code(uint32_t address) {
  const auto it = code_words_.find(address >> kPageBits);
  if (it != code_words_.end()) it->second.reset((address & (kPageSize - 1)) / 4);
}

bool DynarmicEngine::overwrites_code(uint32_t address) const {
  const auto it = code_words_.find(address >> kPageBits);
  return it != code_words_.end() && it->second.test((address & (kPageSize - 1)) / 4);
}

uint32_t DynarmicEngine::original_word(uint32_t address) const {
  uint32_t word = 0;
  if (const uint8_t* p = host_address(address & ~3u)) std::memcpy(&word, p, 4);
  return word;
}

std::optional<uint32_t> DynarmicEngine::fetch_code(uint32_t address) {
  const std::optional<uint32_t> word = filtered_code(address);
  if (word) last_fetch_ = {address, *word};
  return word;
}

std::optional<uint32_t> DynarmicEngine::filtered_code(uint32_t address) {
  jump_.reset();
  const size_t page = address >> kPageBits;
  if (!host_pages_[page]) return std::nullopt;  // prefetch abort
  if (!(page_flags_[page] & kCode)) {
    page_flags_[page] |= kCode;
    (*page_table_)[page] = nullptr;  // stores to it must come to store() now
  }
  mark_code(address, 1);
  const uint32_t word = original_word(address);
  // Translation happens at the block's start, with the CPSR's T bit that of the block.
  if (jit_->Cpsr() & kPsrThumb) {
    uint16_t half[2] = {static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16)};
    for (int i = 0; i < 2; ++i) {
      const uint32_t at = (address & ~3u) + 2 * i;
      if (!jump_ && ends_block(at) && !is_bl_suffix(half[i])) {  // a BL pair stays whole
        half[i] = kThumbSpin;                                    // b . : on at the next block
        jump_ = Jump{at, 0, true};
      } else if (thumb_undefined(half[i]) || half[i] == kThumbSpin || lone_bl_half(at) ||
                 thumb_stores_moved_base(half[i]) || breakpoint_at(at)) {
        half[i] = kThumbTrapHalf;
      }
    }
    return half[0] | uint32_t{half[1]} << 16;
  }
  if (ends_block(address)) return jump(address, 0);
  if (breakpoint_at(address) || word == kArmSpin || classify_arm(word) != ArmKind::kPlain)
    return kArmTrapWord;
  if (word == 0 && !exact_) {
    const uint32_t zeros = zero_words(address);
    mark_code(address, zeros);
    return jump(address, zeros);
  }
  return word;
}

// While the JIT translates a block, r15 holds the block's address. A step translates one
// instruction, and never ends early.
bool DynarmicEngine::ends_block(uint32_t address) const {
  return !exact_ && address - jit_->Regs()[15] >= kLongestBlock;
}

// The zero words from `address` on (at least the one there), to the first breakpoint, the
// end of the page or kLongestBlock bytes.
uint32_t DynarmicEngine::zero_words(uint32_t address) const {
  const uint32_t page_end = (address | (kPageSize - 1)) + 1;
  const uint32_t end = std::min<uint64_t>(page_end, uint64_t{address} + kLongestBlock);
  uint32_t at = address + 4;
  while (at < end && original_word(at) == 0 && !breakpoint_at(at)) at += 4;
  return (at - address) / 4;
}

// An ARM `b` from `from` to `from + 4 * skipped`, charged `skipped` instructions: 0 for the
// end of a block (a branch to itself, to the instruction it replaces), the words it skips
// for zeroed memory.
uint32_t DynarmicEngine::jump(uint32_t from, uint32_t skipped) {
  jump_ = Jump{from, skipped, false};
  const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(skipped) - 2);
  return 0xea000000u | (offset & 0x00ffffffu);
}

uint16_t DynarmicEngine::original_half(uint32_t address) const {
  return static_cast<uint16_t>(original_word(address) >> (address & 2 ? 16 : 0));
}

// The JIT decodes a Thumb BL prefix and whatever follows it as one 32-bit instruction; on
// ARMv4T each half is an instruction of its own, so a half without its partner is emulated.
bool DynarmicEngine::lone_bl_half(uint32_t address) const {
  const uint16_t h = original_half(address);
  if (is_bl_prefix(h)) return !is_bl_suffix(original_half(address + 2));
  if (is_bl_suffix(h)) return !is_bl_prefix(original_half(address - 2));
  return false;
}

uint32_t DynarmicEngine::jit_read(uint32_t address, unsigned size) {
  const uint32_t aligned = address & ~(size - 1);
  uint32_t value = 0;
  if (!exact_ && (page_flags_[aligned >> kPageBits] & kWatched) &&
      breakpoints().watched(aligned, size, false)) {
    restart_for_exact_time();  // stepped alone, so that the run stops right after it
    return 0;
  }
  // What a misaligned load gives depends on the instruction (LDR rotates, LDM does not, LDRH
  // and LDRSH fill the register in their own ways): it is stepped alone, where that is known.
  if (!exact_ && address != aligned) {
    restart_for_exact_time();
    return 0;
  }
  if ((host_address(aligned) && reads_host(aligned)) || exact_) {
    if (!load(address, size, value)) abort_address_ = address;
    if (size == 2 && address != aligned) odd_half_ = OddHalf{address, value};
    return value;
  }
  restart_for_exact_time();
  return 0;
}

void DynarmicEngine::jit_write(uint32_t address, uint32_t value, unsigned size) {
  const uint32_t aligned = address & ~(size - 1);
  if (!exact_ && (page_flags_[aligned >> kPageBits] & kWatched) &&
      breakpoints().watched(aligned, size, true))
    return restart_for_exact_time();
  if (!exact_ && writable(aligned) && changes_code_at(aligned, value, size))
    return restart_for_exact_time();  // the rest of the run must not run what it replaces
  if ((host_address(aligned) && writable(aligned)) || exact_) {
    if (!store(address, value, size)) abort_address_ = address;
    return;
  }
  restart_for_exact_time();
}

void DynarmicEngine::restart_for_exact_time() {
  if (!restart_block_) restart_block_ = jit_->Regs()[15];
  jit_->HaltExecution(Dynarmic::HaltReason::MemoryAbort);
}

// ---------------------------------------------------------------- cycles

void DynarmicEngine::set_memory_timing(const MemoryTiming* timing) {
  timing_ = timing ? timing : &zero_wait_;
  ticks_pages_.clear();
  last_ticks_ = nullptr;
  jit_->ClearCache();  // priced again from the new timing as it is translated again
}

uint64_t DynarmicEngine::ticks_for(bool thumb, uint32_t pc, uint32_t instruction) {
  if (jump_ && jump_->from == pc && jump_->thumb == thumb) {
    // A substituted branch: the zero words it skips (andeq, 1S each), or nothing.
    const InstructionShape alu{.klass = CostClass::kAlu};
    const uint64_t each = instruction_cycles(alu, *timing_, pc, thumb);
    return (jump_->skipped * each) << kCycleShift | jump_->skipped;
  }
  // The original encoding, not the trap the filter may have put in its place.
  uint64_t ran = 1;
  InstructionShape shape;
  if (thumb && instruction > 0xffff) {
    ran = 2;
    shape = thumb_shape(pc, original_half(pc) | uint32_t{original_half(pc + 2)} << 16);
  } else {
    shape = thumb ? thumb_shape(pc, original_half(pc)) : arm_shape(pc, original_word(pc));
  }
  // Literals are read from pages holding code, or from ROM, through the callbacks, which
  // price them as they happen (correct_data_access): here they count as data elsewhere.
  shape.static_data = false;
  // A multiply at its worst case: the multiplier's value is not known here.
  const uint64_t cycles = block_too_long_ ? 0 : instruction_cycles(shape, *timing_, pc, thumb);
  const uint64_t ticks = cycles << kCycleShift | ran;
  ticks_at(pc, thumb) = ticks;
  const uint64_t offset = std::exchange(ticks_offset_, 0);
  return ticks - std::min(ticks, offset);
}

// Before the JIT translates the instruction at pc into `block`. An ARM instruction with a
// condition either starts a conditional block or joins the one whose condition it shares:
// the JIT then counts ConditionFailedCycleCount as its own block's start (CycleCount + 1) or
// adds 1 to it. Both are made to add the instruction's fetch instead, the first by raising
// CycleCount beforehand and taking as much off the instruction's ticks.
void DynarmicEngine::pre_translate(bool thumb, uint32_t pc, Dynarmic::IR::Block& block) {
  ticks_offset_ = 0;
  // Every translated instruction adds at least a tick: none yet is the block's start.
  const bool first = block.CycleCount() == 0;
  if (first) block_too_long_ = false;
  if (block.CycleCount() > kBlockTicksLimit && !block_too_long_) {
    block_too_long_ = true;  // the rest of this block is free: better than the JIT's assert
    log_once_block_too_long();
  }
  if (thumb || last_fetch_.first != pc) return;
  const uint32_t cond = last_fetch_.second >> 28;
  if (cond >= 0xe) return;
  const InstructionShape failed{.klass = CostClass::kConditionFailed};
  const uint64_t fetch =
      uint64_t{instruction_cycles(failed, *timing_, pc, false)} << kCycleShift | 1;
  if (first) {
    block.CycleCount() = fetch - 1;
    ticks_offset_ = fetch - 1;
  } else if (block.HasConditionFailedLocation() &&
             static_cast<uint32_t>(block.GetCondition()) == cond &&
             static_cast<uint32_t>(block.ConditionFailedLocation().value) == pc) {
    block.ConditionFailedCycleCount() += fetch - 1;
  }
}

void DynarmicEngine::log_once_block_too_long() {
  if (block_too_long_logged_) return;
  block_too_long_logged_ = true;
  std::fprintf(stderr, "cpu: a translated block is too long to price whole; its end runs free\n");
}

void DynarmicEngine::add_ticks(uint64_t ticks) {
  const Ticks t = decode(ticks);
  cycles_ += t.cycles + std::exchange(pending_correction_, 0);
  instructions_ += t.counted;
  budget_left_ = t.cycles >= budget_left_ ? 0 : budget_left_ - t.cycles;
}

uint64_t& DynarmicEngine::ticks_at(uint32_t pc, bool thumb) {
  const uint32_t page = pc >> kPageBits;
  if (!last_ticks_ || page != last_ticks_page_) {
    std::unique_ptr<PageTicks>& ticks = ticks_pages_[page];
    if (!ticks) ticks = std::make_unique<PageTicks>();
    last_ticks_page_ = page;
    last_ticks_ = ticks.get();
  }
  const uint32_t offset = pc & (kPageSize - 1);
  return thumb ? last_ticks_->thumb[offset / 2] : last_ticks_->arm[offset / 4];
}

// Code never translated was counted nothing.
uint64_t DynarmicEngine::recorded_ticks(uint32_t pc, bool thumb) { return ticks_at(pc, thumb); }

void DynarmicEngine::uncount(uint32_t pc) {
  const Ticks t = decode(recorded_ticks(pc, thumb()));
  cycles_ -= std::min(cycles_, t.cycles);
  instructions_ -= std::min(instructions_, t.counted);
}

// A data access the pricing assumed in SDRAM went elsewhere (a device, ROM, flash) or to
// the code's own SDRAM row: the instruction costs what the access really cost.
void DynarmicEngine::correct_data_access(uint32_t address, unsigned size, bool write) {
  const uint32_t aligned = address & ~(size - 1);
  const bool sequential = aligned == next_data_;
  next_data_ = aligned + size;
  const uint32_t code = exact_ ? access_pc_ : jit_->Regs()[15];
  // Inside a run the clock moves once the ticks come (add_ticks), never back.
  const int correction = data_access_correction(*timing_, code, aligned, size, sequential, write);
  if (!exact_) {
    pending_correction_ += correction;
    return;
  }
  step_correction_ += correction;
  access_offset_ += data_access_cycles(*timing_, code, aligned, size, sequential, write);
}

void DynarmicEngine::charge_exception_entry(CpuException kind, uint32_t address) {
  // SWI and undefined instructions are priced with their class.
  if (kind == CpuException::kSwi || kind == CpuException::kUndefined) return;
  cycles_ += instruction_cycles(exception_shape(exception_vector(kind).vector), *timing_, address,
                                thumb());
}

// ---------------------------------------------------------------- registers

int DynarmicEngine::bank(CpuMode mode) const {
  switch (mode) {
    case CpuMode::kFiq:
      return 1;
    case CpuMode::kIrq:
      return 2;
    case CpuMode::kSupervisor:
      return 3;
    case CpuMode::kAbort:
      return 4;
    case CpuMode::kUndefined:
      return 5;
    default:
      return 0;  // user and system
  }
}

void DynarmicEngine::switch_mode(uint32_t new_bits) {
  const auto from = static_cast<CpuMode>(control_ & kPsrModeMask);
  const auto to = static_cast<CpuMode>(new_bits & kPsrModeMask);
  auto& regs = jit_->Regs();
  if (is_fiq(from) != is_fiq(to))
    for (int i = 0; i < 5; ++i) std::swap(regs[8 + i], r8_12_other_[i]);
  if (bank(from) != bank(to)) {
    r13_14_[bank(from)] = {regs[13], regs[14]};
    regs[13] = r13_14_[bank(to)][0];
    regs[14] = r13_14_[bank(to)][1];
  }
  control_ = (control_ & ~kPsrModeMask) | (new_bits & kPsrModeMask);
}

uint32_t DynarmicEngine::reg(unsigned n) const { return jit_->Regs()[n & 15]; }

void DynarmicEngine::set_reg(unsigned n, uint32_t value) {
  if ((n & 15) == 15) value &= thumb() ? ~1u : ~3u;
  jit_->Regs()[n & 15] = value;
}

uint64_t DynarmicEngine::register_digest() const {
  return digest_registers(jit_->Regs().data(), cpsr());
}

uint32_t DynarmicEngine::cpsr() const {
  return (jit_->Cpsr() & (kPsrFlagsMask | kPsrThumb)) | control_;
}

void DynarmicEngine::set_cpsr(uint32_t value) {
  if (valid_mode(value)) switch_mode(value);
  control_ = (control_ & kPsrModeMask) | (value & (kPsrIrqMask | kPsrFiqMask));
  jit_->SetCpsr((value & (kPsrFlagsMask | kPsrThumb)) | control_);
}

uint32_t DynarmicEngine::spsr(CpuMode mode) const { return has_spsr(mode) ? spsr_[bank(mode)] : 0; }

void DynarmicEngine::set_spsr(CpuMode mode, uint32_t value) {
  if (has_spsr(mode)) spsr_[bank(mode)] = value;
}

uint32_t DynarmicEngine::banked_reg(CpuMode mode, unsigned n) const {
  n &= 15;
  const CpuMode current = this->mode();
  if (n >= 8 && n <= 12 && is_fiq(mode) != is_fiq(current)) return r8_12_other_[n - 8];
  if ((n == 13 || n == 14) && bank(mode) != bank(current)) return r13_14_[bank(mode)][n - 13];
  return reg(n);
}

void DynarmicEngine::set_banked_reg(CpuMode mode, unsigned n, uint32_t value) {
  n &= 15;
  const CpuMode current = this->mode();
  if (n >= 8 && n <= 12 && is_fiq(mode) != is_fiq(current))
    r8_12_other_[n - 8] = value;
  else if ((n == 13 || n == 14) && bank(mode) != bank(current))
    r13_14_[bank(mode)][n - 13] = value;
  else
    set_reg(n, value);
}

// ---------------------------------------------------------------- exceptions

void DynarmicEngine::take(CpuException kind, uint32_t address) {
  charge_exception_entry(kind, address);
  enter_arm_exception(*this, kind, address);
  bus_.exception_entered(kind, address);
}

void DynarmicEngine::enter_exception(CpuException kind) { take(kind, reg(15)); }

void DynarmicEngine::set_interrupt_lines(bool irq, bool fiq) {
  irq_line_ = irq;
  fiq_line_ = fiq;
  if (jit_->IsExecuting() && interrupt_pending()) jit_->HaltExecution(kHaltInterrupt);
}

bool DynarmicEngine::interrupt_pending() const {
  return (fiq_line_ && !(control_ & kPsrFiqMask)) || (irq_line_ && !(control_ & kPsrIrqMask));
}

bool DynarmicEngine::take_interrupt() {
  if (fiq_line_ && !(control_ & kPsrFiqMask)) {
    take(CpuException::kFiq, reg(15));
    return true;
  }
  if (irq_line_ && !(control_ & kPsrIrqMask)) {
    take(CpuException::kIrq, reg(15));
    return true;
  }
  return false;
}

void DynarmicEngine::data_abort() {
  // The bus refused an access of the instruction at r15 (the registers are as before it).
  take(CpuException::kDataAbort, reg(15));
}

// ---------------------------------------------------------------- run loop

void DynarmicEngine::request_stop() {
  stop_requested_ = true;
  if (jit_->IsExecuting()) jit_->HaltExecution(kHaltStop);
}

CpuRun DynarmicEngine::run(uint64_t budget) {
  if (tracer()) return run_traced(budget);
  const uint64_t start = cycles();
  const uint64_t end = cycles_ + budget;
  stop_requested_ = false;
  run_end_ = end;
  if (breakpoints().contains(reg(15)) && !take_interrupt()) step_over_breakpoint();
  for (;;) {
    // A breakpoint or watchpoint stops where it is, before an interrupt is taken.
    if (watch_hit_) return watch_stop(start);
    if (breakpoint_hit_) {
      breakpoint_hit_ = false;
      return {CpuStop::kBreakpoint, cycles() - start};
    }
    take_interrupt();
    if (stop_requested_ || host_stopped()) return {CpuStop::kRequested, cycles() - start};
    if (cycles_ >= end) return {CpuStop::kBudget, cycles() - start};
    run_slice(end);
  }
}

CpuRun DynarmicEngine::run_slice(uint64_t end) {
  budget_left_ = end - cycles_;
  exact_ = false;
  next_data_ = 1;
  const Dynarmic::HaltReason why = jit_->Run();
  if (Dynarmic::Has(why, Dynarmic::HaltReason::MemoryAbort) && restart_block_)
    finish_restarted_access();
  if (svc_) handle_svc();
  if (trap_) handle_trap();
  if (spinning_) spend_spin();
  return {CpuStop::kBudget, 0};
}

// Nothing can change while the CPU spins on `b .`: the rest of the budget is spent at once.
void DynarmicEngine::spend_spin() {
  spinning_ = false;
  const uint64_t each = std::max<uint64_t>(1, decode(recorded_ticks(reg(15), thumb())).cycles);
  if (run_end_ > cycles_) {
    const uint64_t iterations = (run_end_ - cycles_ + each - 1) / each;
    cycles_ += iterations * each;
    instructions_ += iterations;
  }
}

// A run as run() makes it, one instruction at a time through the exact path of a step, so
// that the tracer sees each one with its cycle. A breakpoint stops it as in run(), except at
// the address it starts from.
CpuRun DynarmicEngine::run_traced(uint64_t budget) {
  const uint64_t start = cycles();
  const uint64_t end = cycles_ + budget;
  stop_requested_ = false;
  run_end_ = end;
  uint32_t skip_breakpoint = reg(15);
  for (;;) {
    if (watch_hit_) return watch_stop(start);
    if (take_interrupt()) skip_breakpoint = 1;
    if (stop_requested_ || host_stopped()) return {CpuStop::kRequested, cycles() - start};
    if (cycles_ >= end) return {CpuStop::kBudget, cycles() - start};
    const uint32_t pc = reg(15);
    if (pc != skip_breakpoint && breakpoints().contains(pc))
      return {CpuStop::kBreakpoint, cycles() - start};
    skip_breakpoint = 1;
    tracer()->instruction(pc | (thumb() ? 1 : 0), cycles_);
    step_exact();
    if (spinning_) spend_spin();
  }
}

void DynarmicEngine::finish_restarted_access() {
  // The JIT stopped at the accessing instruction without counting the block's part before.
  const uint32_t pc = reg(15), start = *restart_block_;
  restart_block_.reset();
  const bool t = thumb();
  for (uint32_t a = start; a < pc; a += t ? 2 : 4) {
    const Ticks ticks = decode(recorded_ticks(a, t));
    cycles_ += ticks.cycles;
    instructions_ += ticks.counted;
  }
  if (!t) undo_early_writeback(original_word(pc));
  ++restarted_;
  step_exact();
}

// The base an ARM single or halfword transfer writes back: its register, and the offset as
// the registers are now; none for a pre-indexed transfer without writeback.
std::optional<DynarmicEngine::Writeback> DynarmicEngine::single_writeback(uint32_t w) const {
  const uint32_t klass = w >> 25 & 7;
  const bool single = klass == 2 || klass == 3;
  const bool halfword = klass == 0 && (w & 0x90) == 0x90 && (w >> 5 & 3) != 0;
  if (!single && !halfword) return std::nullopt;
  const bool pre = w >> 24 & 1, up = w >> 23 & 1, writeback = w >> 21 & 1;
  const unsigned rn = w >> 16 & 15;
  if ((pre && !writeback) || rn == 15) return std::nullopt;
  uint32_t offset;
  if (halfword)
    offset = (w >> 22 & 1) ? ((w >> 4 & 0xf0) | (w & 0xf)) : reg(w & 15);
  else if (klass == 2)
    offset = w & 0xfff;
  else
    offset = shift(reg(w & 15), w >> 5 & 3, w >> 7 & 31, cpsr() >> 29 & 1, true).value;
  return Writeback{rn, up ? offset : 0 - offset};
}

// A single transfer's base writeback happens in the JIT before its access: when the access
// is restarted, the base must be put back first.
void DynarmicEngine::undo_early_writeback(uint32_t w) {
  if (const auto wb = single_writeback(w)) jit_->Regs()[wb->rn] = reg(wb->rn) - wb->offset;
}

// The ARM7TDMI's base-updated abort model: an aborted transfer with writeback leaves its base
// moved (the handler undoes it to retry), and no register loaded. With the registers as before
// the instruction at `pc`.
void DynarmicEngine::write_back_aborted_base(uint32_t pc, bool thumb_state) {
  auto& regs = jit_->Regs();
  if (thumb_state) {
    const uint16_t h = original_half(pc);
    const uint32_t count = __builtin_popcount(h & 0xff);
    if ((h & 0xf000) == 0xc000) regs[h >> 8 & 7] += 4 * count;           // LDMIA, STMIA
    if ((h & 0xfe00) == 0xb400) regs[13] -= 4 * (count + (h >> 8 & 1));  // PUSH
    if ((h & 0xfe00) == 0xbc00) regs[13] += 4 * (count + (h >> 8 & 1));  // POP
    return;
  }
  const uint32_t w = original_word(pc);
  if ((w >> 25 & 7) == 4) {
    if (!(w >> 21 & 1) || (w >> 16 & 15) == 15) return;
    const uint32_t bytes = 4 * __builtin_popcount(w & 0xffff);
    regs[w >> 16 & 15] += (w >> 23 & 1) ? bytes : 0 - bytes;
  } else if (const auto wb = single_writeback(w)) {
    regs[wb->rn] += wb->offset;
  }
}

bool DynarmicEngine::is_block_load(uint32_t pc, bool thumb_state) const {
  if (thumb_state) {
    const uint16_t h = original_half(pc);
    return (h & 0xf800) == 0xc800 || (h & 0xfe00) == 0xbc00;  // LDMIA, POP
  }
  const uint32_t w = original_word(pc);
  return (w >> 25 & 7) == 4 && (w >> 20 & 1);
}

// A halfword load from an odd address: LDRH gives the aligned halfword rotated by 8 (the
// addressed byte in bits 7..0, the one below it in bits 31..24), LDRSH the addressed byte,
// sign-extended.
void DynarmicEngine::fix_odd_halfword(uint32_t pc, bool thumb_state, const OddHalf& half) {
  unsigned rd;
  bool signed_load;
  if (thumb_state) {
    const uint16_t h = original_half(pc);
    rd = h & 7;
    signed_load = (h & 0xfe00) == 0x5e00;
  } else {
    const uint32_t w = original_word(pc);
    rd = w >> 12 & 15;
    signed_load = (w >> 6 & 1) != 0;
  }
  if (rd == 15) return;
  const uint32_t byte = half.value >> 8 & 0xff;
  jit_->Regs()[rd] =
      signed_load ? static_cast<uint32_t>(static_cast<int8_t>(byte)) : rotate_right(half.value, 8);
}

void DynarmicEngine::step_exact() {
  const auto saved_regs = jit_->Regs();
  const uint32_t saved_cpsr = jit_->Cpsr();  // the JIT builds it anew at each call: once here
  const uint32_t pc = reg(15);
  const bool thumb_state = (saved_cpsr & kPsrThumb) != 0;
  access_pc_ = pc;
  budget_left_ = 0;
  exact_ = true;
  abort_address_.reset();
  odd_half_.reset();
  next_data_ = 1;
  // A device access sees the time its bus cycle starts: after the instruction's fetch.
  const uint64_t start = cycles_;
  const bool t = thumb_state;
  const InstructionShape shape =
      t ? thumb_shape(pc, original_half(pc)) : arm_shape(pc, original_word(pc));
  access_offset_ = timing_->zero_wait() ? 1 : cycles_before_data(shape, *timing_, pc, t);
  step_correction_ = 0;
  jit_->Step();
  const uint64_t seen = start + access_offset_;
  access_offset_ = 0;
  cycles_ = std::max<uint64_t>(seen, cycles_ + step_correction_);
  step_correction_ = 0;
  exact_ = false;
  if (abort_address_) {
    // Undo what the aborted instruction changed but its base writeback.
    jit_->Regs() = saved_regs;
    jit_->SetCpsr(saved_cpsr);
    write_back_aborted_base(pc, thumb_state);
    abort_address_.reset();
    odd_half_.reset();
    watch_hit_.reset();
    trap_.reset();
    svc_ = false;
    jit_->Regs()[15] = pc;
    data_abort();
    return;
  }
  if (odd_half_) {
    fix_odd_halfword(pc, thumb_state, *odd_half_);
    odd_half_.reset();
  }
  if (svc_) handle_svc();
  if (trap_) {
    // A stepped instruction is translated without breakpoints: its trap is its own.
    stepped_trap_ = true;
    handle_trap();
    stepped_trap_ = false;
  }
}

CpuRun DynarmicEngine::step() {
  const uint64_t start = cycles();
  stop_requested_ = false;
  run_end_ = 0;
  stepping_ = true;
  if (!take_interrupt()) {
    if (breakpoints().contains(reg(15)))
      step_over_breakpoint();
    else
      step_exact();
  }
  stepping_ = false;
  spinning_ = false;  // a step runs one iteration of a spin, and no run spends the rest
  if (watch_hit_) return watch_stop(start);
  return {CpuStop::kBudget, cycles() - start};
}

// A single step is translated as a block of its own (the JIT keys single-step blocks apart),
// where breakpoints are not placed: stepping over one needs no retranslation.
bool DynarmicEngine::breakpoint_at(uint32_t address) const {
  return !exact_ && breakpoints().contains(address);
}

void DynarmicEngine::step_over_breakpoint() { step_exact(); }

void DynarmicEngine::handle_svc() {
  svc_ = false;
  const bool t = thumb();
  const uint32_t pc = reg(15) - (t ? 2 : 4);
  if (!t && !condition_passed(original_word(pc) >> 28, cpsr())) return;  // not executed
  take(CpuException::kSwi, pc);
}

void DynarmicEngine::handle_trap() {
  using Dynarmic::A32::Exception;
  const Trap trap = *trap_;
  trap_.reset();
  const uint32_t pc = trap.pc;
  const auto exception = static_cast<Exception>(trap.exception);
  jit_->Regs()[15] = pc;
  if (exception == Exception::NoExecuteFault) return take(CpuException::kPrefetchAbort, pc);
  if (breakpoints().contains(pc) && !stepped_trap_) {
    breakpoint_hit_ = true;
    uncount(pc);  // the trap standing for it was counted
    return;
  }
  access_pc_ = pc;
  if (thumb() ? original_half(pc) == kThumbSpin : original_word(pc) == kArmSpin) {
    if (!stepping_ && !bus_.spinning(pc)) {  // a step executes it, whatever a spin means
      uncount(pc);                           // not executed
      stop_requested_ = true;
      return;
    }
    spinning_ = true;  // one iteration counted; run() spends the rest, step() stops here
    return;
  }
  if (thumb()) return emulate_thumb(pc);
  const uint32_t word = original_word(pc);
  if (exception == Exception::UndefinedInstruction || exception == Exception::Breakpoint) {
    if (!condition_passed(word >> 28, cpsr())) {
      jit_->Regs()[15] = pc + 4;  // a failed condition skips even what would trap
      uncount(pc);                // and costs its fetch alone
      cycles_ += instruction_cycles({.klass = CostClass::kConditionFailed}, *timing_, pc, false);
      ++instructions_;
      return;
    }
    if (classify_arm(word) == ArmKind::kSystem) return emulate_system(pc, word);
    return take(CpuException::kUndefined, pc);
  }
  // An encoding the JIT finds unpredictable: the ARM7TDMI does something; skip it.
  jit_->Regs()[15] = pc + 4;
}

// ---------------------------------------------------------------- emulated instructions

void DynarmicEngine::emulate_thumb(uint32_t pc) {
  auto& regs = jit_->Regs();
  const uint16_t h = original_half(pc);
  if (is_bl_prefix(h)) {  // LR = PC + (signed offset << 12)
    const int32_t high = static_cast<int32_t>(static_cast<uint32_t>(h) << 21) >> 21;
    regs[14] = pc + 4 + static_cast<uint32_t>(high * 4096);
    regs[15] = pc + 2;
  } else if (is_bl_suffix(h)) {  // PC = LR + (offset << 1), LR = the next instruction | 1
    const uint32_t target = regs[14] + ((h & 0x7ffu) << 1);
    regs[14] = (pc + 2) | 1;
    regs[15] = target & ~1u;
  } else if (thumb_stores_moved_base(h)) {
    emulate_thumb_store_multiple(pc, h);
  } else {
    take(CpuException::kUndefined, pc);
  }
}

// STMIA Rb!, {...} with Rb after a lower register: Rb's slot holds the written-back base.
void DynarmicEngine::emulate_thumb_store_multiple(uint32_t pc, uint16_t h) {
  auto& regs = jit_->Regs();
  const unsigned rb = h >> 8 & 7;
  const uint32_t base = regs[rb], final_base = base + 4 * __builtin_popcount(h & 0xff);
  regs[15] = pc + 2;
  uint32_t address = base & ~3u;
  for (unsigned r = 0; r < 8; ++r) {
    if (!(h >> r & 1)) continue;
    if (!store(address, r == rb ? final_base : regs[r], 4)) {
      regs[rb] = final_base;  // the base-updated abort
      regs[15] = pc;
      return data_abort();
    }
    address += 4;
  }
  regs[rb] = final_base;
}

uint32_t DynarmicEngine::read_operand(unsigned n, uint32_t pc, uint32_t pc_offset) const {
  return n == 15 ? pc + pc_offset : reg(n);
}

void DynarmicEngine::emulate_system(uint32_t pc, uint32_t w) {
  jit_->Regs()[15] = pc + 4;
  switch (w >> 25 & 7) {
    case 0:
    case 1:
      if ((w >> 23 & 3) == 2 && !(w >> 20 & 1)) return emulate_status_transfer(w);
      return emulate_data_processing(pc, w);
    case 2:
    case 3:
      return emulate_store_pc(pc, w);
    default:
      return emulate_block_transfer(pc, w);
  }
}

void DynarmicEngine::emulate_status_transfer(uint32_t w) {
  const bool spsr_op = w >> 22 & 1;
  const CpuMode current = mode();
  if (!(w >> 21 & 1)) {  // MRS
    jit_->Regs()[w >> 12 & 15] = spsr_op ? spsr(current) : cpsr();
    return;
  }
  const uint32_t fields = w >> 16 & 15;
  const uint32_t value = (w >> 25 & 1) ? rotate_right(w & 0xff, 2 * (w >> 8 & 15)) : reg(w & 15);
  if (spsr_op) {
    const uint32_t mask = msr_spsr_mask(fields);
    set_spsr(current, (spsr(current) & ~mask) | (value & mask));
    return;
  }
  const uint32_t mask = msr_cpsr_mask(fields, current != CpuMode::kUser);
  uint32_t next = (cpsr() & ~mask) | (value & mask);
  if (!valid_mode(next)) next = (next & ~kPsrModeMask) | (cpsr() & kPsrModeMask);
  set_cpsr(next);
  if (interrupt_pending()) take_interrupt();
}

namespace {

struct AluResult {
  uint32_t value;
  bool carry, overflow;
  bool arithmetic;  // C and V come from the adder; otherwise C is the shifter's, V unchanged
};

AluResult add_with_carry(uint32_t x, uint32_t y, bool carry) {
  const uint64_t sum = uint64_t{x} + y + carry;
  const auto value = static_cast<uint32_t>(sum);
  return {value, (sum >> 32) != 0, (((x ^ value) & (y ^ value)) >> 31) != 0, true};
}

AluResult alu(unsigned opcode, uint32_t a, ShiftResult b, bool carry) {
  const auto logical = [&](uint32_t value) { return AluResult{value, b.carry, false, false}; };
  switch (opcode) {
    case 0x0:
    case 0x8:
      return logical(a & b.value);  // AND, TST
    case 0x1:
    case 0x9:
      return logical(a ^ b.value);  // EOR, TEQ
    case 0x2:
    case 0xa:
      return add_with_carry(a, ~b.value, true);  // SUB, CMP
    case 0x3:
      return add_with_carry(b.value, ~a, true);  // RSB
    case 0x4:
    case 0xb:
      return add_with_carry(a, b.value, false);  // ADD, CMN
    case 0x5:
      return add_with_carry(a, b.value, carry);  // ADC
    case 0x6:
      return add_with_carry(a, ~b.value, carry);  // SBC
    case 0x7:
      return add_with_carry(b.value, ~a, carry);  // RSC
    case 0xc:
      return logical(a | b.value);
    case 0xd:
      return logical(b.value);
    case 0xe:
      return logical(a & ~b.value);
    default:
      return logical(~b.value);
  }
}

uint32_t flags_of(const AluResult& r, uint32_t cpsr) {
  const uint32_t v = r.arithmetic ? (r.overflow ? 1u << 28 : 0) : cpsr & (1u << 28);
  return (r.value & (1u << 31)) | (r.value == 0 ? 1u << 30 : 0) | (r.carry ? 1u << 29 : 0) | v;
}

}  // namespace

// Data processing the JIT does not do as the ARM7TDMI: writing PC with S (the return from an
// exception: CPSR = SPSR, as `subs pc, lr, #4` and `movs pc, lr`), and a register-specified
// shift touching PC, which reads PC as Rn or Rm as the instruction's address + 12 and as Rs
// as + 8 (Rs is read in the first cycle, Rn and Rm after the shift's internal cycle).
void DynarmicEngine::emulate_data_processing(uint32_t pc, uint32_t w) {
  const uint32_t psr = cpsr();
  const bool carry = psr >> 29 & 1;
  ShiftResult operand;
  bool register_shift = false;
  if (w >> 25 & 1) {
    const unsigned rotation = 2 * (w >> 8 & 15);
    const uint32_t value = rotate_right(w & 0xff, rotation);
    operand = {value, rotation == 0 ? carry : static_cast<bool>(value >> 31)};
  } else {
    register_shift = w >> 4 & 1;
    const uint32_t offset = register_shift ? 12 : 8;
    const unsigned amount = register_shift ? read_operand(w >> 8 & 15, pc, 8) & 0xff : w >> 7 & 31;
    operand = shift(read_operand(w & 15, pc, offset), w >> 5 & 3, amount, carry, !register_shift);
  }
  const uint32_t rn = read_operand(w >> 16 & 15, pc, register_shift ? 12 : 8);
  const unsigned opcode = w >> 21 & 15, rd = w >> 12 & 15;
  const AluResult result = alu(opcode, rn, operand, carry);
  const bool sets_flags = w >> 20 & 1, test = opcode >= 8 && opcode <= 11;
  if (rd == 15 && sets_flags && !test) {
    const CpuMode current = mode();
    if (has_spsr(current)) set_cpsr(spsr(current));
  } else if (sets_flags) {
    set_cpsr((psr & ~kPsrFlagsMask) | flags_of(result, psr));
  }
  if (test) return;
  if (rd != 15) {
    jit_->Regs()[rd] = result.value;
    return;
  }
  jit_->Regs()[15] = result.value & (thumb() ? ~1u : ~3u);
  if (interrupt_pending()) take_interrupt();
}

void DynarmicEngine::emulate_store_pc(uint32_t pc, uint32_t w) {
  // STR PC stores the instruction's address + 12 on the ARM7TDMI.
  const bool pre = w >> 24 & 1, up = w >> 23 & 1, byte = w >> 22 & 1, writeback = w >> 21 & 1;
  const unsigned rn = w >> 16 & 15;
  uint32_t offset = w & 0xfff;
  if (w >> 25 & 1)
    offset = shift(reg(w & 15), w >> 5 & 3, w >> 7 & 31, cpsr() >> 29 & 1, true).value;
  const uint32_t base = read_operand(rn, pc, 8);
  const uint32_t moved = up ? base + offset : base - offset;
  const uint32_t address = pre ? moved : base;
  const bool moves_base = (!pre || writeback) && rn != 15;
  if (!store(address, pc + 12, byte ? 1 : 4)) {
    if (moves_base) jit_->Regs()[rn] = moved;  // the base-updated abort
    jit_->Regs()[15] = pc;
    return data_abort();
  }
  if (moves_base) jit_->Regs()[rn] = moved;
}

void DynarmicEngine::emulate_block_transfer(uint32_t pc, uint32_t w) {
  const bool pre = w >> 24 & 1, up = w >> 23 & 1, user_bank = w >> 22 & 1, writeback = w >> 21 & 1,
             is_load = w >> 20 & 1;
  const unsigned rn = w >> 16 & 15;
  const uint32_t list = w & 0xffff;
  const unsigned count = __builtin_popcount(list);
  const uint32_t base = reg(rn);
  const uint32_t lowest = up ? base : base - 4 * count;
  uint32_t address = (lowest & ~3u) + ((pre == up) ? 4 : 0);
  const uint32_t final_base = up ? base + 4 * count : base - 4 * count;
  const bool restores_cpsr = is_load && user_bank && (list >> 15 & 1);
  // ^ without PC in the list (or on a store): the user-mode registers are transferred.
  const CpuMode bank_mode = user_bank && !restores_cpsr ? CpuMode::kUser : mode();
  const auto abort = [&] {  // the base-updated abort: the base moved, nothing loaded
    if (writeback) jit_->Regs()[rn] = final_base;
    jit_->Regs()[15] = pc;
    data_abort();
  };
  uint32_t values[16] = {};
  for (unsigned r = 0; r < 16; ++r) {
    if (!(list >> r & 1)) continue;
    if (is_load) {
      if (!load(address, 4, values[r])) return abort();
    } else {
      // Writeback comes after the first register is stored: a base stored later is moved.
      const bool moved = writeback && r == rn && (list & ((1u << rn) - 1));
      const uint32_t v = r == 15 ? pc + 12 : moved ? final_base : banked_reg(bank_mode, r);
      if (!store(address, v, 4)) return abort();
    }
    address += 4;
  }
  if (writeback && !(is_load && (list >> rn & 1))) jit_->Regs()[rn] = final_base;
  if (!is_load) return;
  for (unsigned r = 0; r < 15; ++r)
    if (list >> r & 1) set_banked_reg(bank_mode, r, values[r]);
  if (list >> 15 & 1) {
    const CpuMode current = mode();
    if (restores_cpsr && has_spsr(current)) set_cpsr(spsr(current));
    jit_->Regs()[15] = values[15] & (thumb() ? ~1u : ~3u);
    if (interrupt_pending()) take_interrupt();
  }
}

// ---------------------------------------------------------------- breakpoints

void DynarmicEngine::breakpoint_changed(uint32_t address) { drop_code(address & ~3u, 4); }

// ---------------------------------------------------------------- watchpoints
//
// A page holding a watched address leaves the JIT's page table, so that its accesses come to
// the callbacks; one that touches a watched address is restarted and stepped alone (as a
// device access is), and the run stops after it.

void DynarmicEngine::note_access(uint32_t address, unsigned size, bool write) {
  if (watch_hit_) return;
  watch_hit_ = breakpoints().watched(address, size, write);
  watch_write_ = write;
}

void DynarmicEngine::mark_watched_pages(uint32_t address, uint32_t size) {
  const size_t first = address >> kPageBits, last = (uint64_t{address} + size - 1) >> kPageBits;
  for (size_t page = first; page <= last; ++page) {
    const uint64_t begin = uint64_t{page} << kPageBits, end = begin + kPageSize;
    const bool any = breakpoints().watches_range(begin, end);
    page_flags_[page] = any ? page_flags_[page] | kWatched : page_flags_[page] & ~kWatched;
    update_page_table(page);  // the JIT's code looks the table up at each access
  }
}

void DynarmicEngine::watchpoint_changed(const Watchpoint& w, bool) {
  mark_watched_pages(w.address, w.size);
}

CpuRun DynarmicEngine::watch_stop(uint64_t start_cycles) {
  const CpuRun r{CpuStop::kWatchpoint, cycles() - start_cycles, *watch_hit_, watch_write_};
  watch_hit_.reset();
  return r;
}

// Between runs: what a run carries over to the next (the interrupt lines are the host's to
// set again). Loading drops every translation.
void DynarmicEngine::state(StateVisitor& v) {
  register_state(v);
  v("cycles", cycles_);
  v("instructions", instructions_);
  v("next_data", next_data_);
  v("step_correction", step_correction_);
  v("pending_correction", pending_correction_);
  v("code_drops", code_drops_);
  if (!v.loading()) return;
  code_words_.clear();
  ticks_pages_.clear();
  last_ticks_ = nullptr;
  jit_->ClearCache();
}

}  // namespace s3cev40
