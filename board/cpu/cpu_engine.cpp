/*
 * Holds the part of the CPU that does not depend on the engine: choosing an engine, counting
 * breakpoints and watchpoints, and saving or loading registers. Placements go into the counted set
 * first, and the engine's hook runs only when an address or range enters or leaves it. The set
 * must change before the hook runs, because the Dynarmic engine works out its watched pages from
 * the set. Register state passes through the virtual accessors, so saving and loading share one
 * path.
 */
#include "cpu/cpu_engine.h"

#include "cpu/armv4t.h"
#include "cpu/dynarmic/dynarmic_engine.h"
#include "cpu/unicorn/unicorn_engine.h"

namespace s3cev40 {

std::unique_ptr<CpuEngine> make_cpu_engine(CpuEngineKind kind, CpuBus& bus) {
  if (kind == CpuEngineKind::kUnicorn) return std::make_unique<UnicornEngine>(bus);
  return std::make_unique<DynarmicEngine>(bus);
}

uint64_t digest_registers(const uint32_t* r, uint32_t cpsr) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a over the words
  for (unsigned n = 0; n < 15; ++n) h = (h ^ r[n]) * 1099511628211ULL;
  return (h ^ cpsr) * 1099511628211ULL;
}

uint64_t CpuEngine::register_digest() const {
  uint32_t r[15];
  for (unsigned n = 0; n < 15; ++n) r[n] = reg(n);
  return digest_registers(r, cpsr());
}

void CpuEngine::add_breakpoint(uint32_t address, BreakpointKind kind) {
  if (breakpoints_.insert(address, kind)) breakpoint_changed(address);
}

bool CpuEngine::remove_breakpoint(uint32_t address, BreakpointKind kind) {
  const Breakpoints::Removed removed = breakpoints_.remove(address, kind);
  if (removed == Breakpoints::Removed::kGone) breakpoint_changed(address);
  return removed != Breakpoints::Removed::kNone;
}

void CpuEngine::add_watchpoint(uint32_t address, uint32_t size, WatchKind kind) {
  const Watchpoint w{address, size, kind};
  if (size > 0 && breakpoints_.insert_watch(w)) watchpoint_changed(w, true);
}

bool CpuEngine::remove_watchpoint(uint32_t address, uint32_t size, WatchKind kind) {
  const Watchpoint w{address, size, kind};
  const Breakpoints::Removed removed = breakpoints_.remove_watch(w);
  if (removed == Breakpoints::Removed::kGone) watchpoint_changed(w, false);
  return removed != Breakpoints::Removed::kNone;
}

// `from` must be another engine's set, since the watch loop reads its counts while adding here.
void CpuEngine::add_debugger_points(const Breakpoints& from) {
  for (const auto& b : from.debugger_breakpoints())
    for (unsigned n = 0; n < b.count; ++n) add_breakpoint(b.address, b.kind);
  for (const auto& c : from.counted_watches())
    for (unsigned n = 0; n < c.count; ++n)
      add_watchpoint(c.watch.address, c.watch.size, c.watch.kind);
}

void CpuEngine::remove_debugger_points() {
  for (const auto& b : breakpoints_.debugger_breakpoints())
    for (unsigned n = 0; n < b.count; ++n) remove_breakpoint(b.address, b.kind);
  // Iterates over a copy: counted_watches() returns a reference to the vector that
  // remove_watchpoint changes. debugger_breakpoints() already returns its own vector.
  for (const auto& c : std::vector(breakpoints_.counted_watches()))
    for (unsigned n = 0; n < c.count; ++n)
      remove_watchpoint(c.watch.address, c.watch.size, c.watch.kind);
}

namespace {

struct Bank {
  CpuMode mode;
  const char* name;
};
constexpr Bank kBanks[] = {{CpuMode::kUser, "usr"},  {CpuMode::kFiq, "fiq"},
                           {CpuMode::kIrq, "irq"},   {CpuMode::kSupervisor, "svc"},
                           {CpuMode::kAbort, "abt"}, {CpuMode::kUndefined, "und"}};

}  // namespace

// The CPSR first: loading it switches to the saved mode, and the banked registers are then
// set as each mode sees them.
void CpuEngine::register_state(StateVisitor& v) {
  uint32_t psr = cpsr();
  v("cpsr", psr);
  if (v.loading()) {
    // Checked before any register is written, so a bad CPSR leaves the engine as it was.
    if (!valid_mode(psr & kPsrModeMask)) throw StateError("the CPSR holds no mode");
    set_cpsr(psr);
  }
  // No mode banks r0 to r7, so one copy serves all.
  for (unsigned n = 0; n < 8; ++n) {
    uint32_t value = reg(n);
    v("r" + std::to_string(n), value);
    if (v.loading()) set_reg(n, value);
  }
  for (const Bank& bank : kBanks) {
    // User and FIQ give r8 to r14, the other modes only r13 and r14: IRQ adds r13_irq, r14_irq and
    // spsr_irq. System mode shares the user registers and needs no row.
    const unsigned first = bank.mode == CpuMode::kUser || bank.mode == CpuMode::kFiq ? 8 : 13;
    for (unsigned n = first; n < 15; ++n) {
      uint32_t value = banked_reg(bank.mode, n);
      v("r" + std::to_string(n) + "_" + bank.name, value);
      if (v.loading()) set_banked_reg(bank.mode, n, value);
    }
    if (bank.mode == CpuMode::kUser) continue;
    uint32_t saved = spsr(bank.mode);
    v(std::string("spsr_") + bank.name, saved);
    if (v.loading()) set_spsr(bank.mode, saved);
  }
  // Loaded after the CPSR because Dynarmic aligns r15 by the Thumb bit: 0x1002 stays whole in
  // Thumb state but becomes 0x1000 in ARM state.
  uint32_t pc = reg(15);
  v("pc", pc);
  if (v.loading()) set_reg(15, pc);
}

namespace {
CpuEngineKind default_engine = CpuEngineKind::kDynarmic;
}  // namespace

CpuEngineKind default_cpu_engine() { return default_engine; }
void set_default_cpu_engine(CpuEngineKind kind) { default_engine = kind; }

const char* cpu_engine_name(CpuEngineKind kind) {
  return kind == CpuEngineKind::kUnicorn ? "unicorn" : "dynarmic";
}

}  // namespace s3cev40
