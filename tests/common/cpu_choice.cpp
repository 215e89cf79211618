// The CPU engine every board of a test program runs on when the test names none: Dynarmic, or
// the one the environment variable S3CEV40_TEST_CPU names (dynarmic, unicorn), so that the
// same tests can run on both engines.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu/cpu_engine.h"

namespace {

const bool kChosen = [] {
  const char* name = std::getenv("S3CEV40_TEST_CPU");
  if (!name || !*name) return false;
  const std::string engine = name;
  if (engine == "unicorn") {
    s3cev40::set_default_cpu_engine(s3cev40::CpuEngineKind::kUnicorn);
  } else if (engine != "dynarmic") {
    std::fprintf(stderr, "S3CEV40_TEST_CPU: '%s' is not a CPU engine (dynarmic, unicorn)\n", name);
    std::exit(2);
  }
  return true;
}();

}  // namespace
