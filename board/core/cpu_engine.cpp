/*
 * Creates the CPU engine for a requested kind and holds the process-wide default kind, which
 * make_cpu_engine itself does not consult.
 */
#include "core/cpu_engine.h"

#include "core/dynarmic_engine.h"
#include "core/unicorn_engine.h"

namespace s3cev40 {

std::unique_ptr<CpuEngine> make_cpu_engine(CpuEngineKind kind, CpuBus& bus) {
  if (kind == CpuEngineKind::kUnicorn) return std::make_unique<UnicornEngine>(bus);
  return std::make_unique<DynarmicEngine>(bus);
}

namespace {
CpuEngineKind default_engine = CpuEngineKind::kDynarmic;
}  // namespace

CpuEngineKind default_cpu_engine() { return default_engine; }
// Affects later calls of default_cpu_engine; engines already made keep their kind.
void set_default_cpu_engine(CpuEngineKind kind) { default_engine = kind; }

const char* cpu_engine_name(CpuEngineKind kind) {
  return kind == CpuEngineKind::kUnicorn ? "unicorn" : "dynarmic";
}

}  // namespace s3cev40
