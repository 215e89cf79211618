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

namespace {
CpuEngineKind default_engine = CpuEngineKind::kDynarmic;
}  // namespace

CpuEngineKind default_cpu_engine() { return default_engine; }
void set_default_cpu_engine(CpuEngineKind kind) { default_engine = kind; }

const char* cpu_engine_name(CpuEngineKind kind) {
  return kind == CpuEngineKind::kUnicorn ? "unicorn" : "dynarmic";
}

}  // namespace s3cev40
