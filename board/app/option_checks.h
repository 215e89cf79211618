#pragma once
// Checks shared by the commands' options.
#include <CLI/CLI.hpp>
#include <string>

#include "core/cpu_engine.h"

namespace s3cev40 {

// Refuses an empty value (`--max-time ''`), which would otherwise read as "not given".
inline CLI::Validator non_empty() {
  return CLI::Validator(
      [](std::string& value) {
        return value.empty() ? std::string("an empty value is not allowed") : std::string();
      },
      "", "NonEmpty");
}

// A --cpu value: the name of a CPU engine.
inline CLI::Validator cpu_engine_check() {
  return CLI::Validator(
      [](std::string& value) {
        return value == "dynarmic" || value == "unicorn"
                   ? std::string()
                   : value + " is not a CPU engine (dynarmic or unicorn)";
      },
      "", "CpuEngine");
}

// The engine a checked --cpu value names.
inline CpuEngineKind cpu_engine_kind(const std::string& name) {
  return name == "unicorn" ? CpuEngineKind::kUnicorn : CpuEngineKind::kDynarmic;
}

}  // namespace s3cev40
