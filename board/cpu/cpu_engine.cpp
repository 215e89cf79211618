#include "cpu/cpu_engine.h"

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
  for (const auto& c : std::vector(breakpoints_.counted_watches()))
    for (unsigned n = 0; n < c.count; ++n)
      remove_watchpoint(c.watch.address, c.watch.size, c.watch.kind);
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
