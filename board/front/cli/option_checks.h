#pragma once
// Checks shared by the commands' options.
#include <CLI/CLI.hpp>
#include <charconv>
#include <string>

#include "cpu/cpu_engine.h"

namespace s3cev40 {

// Refuses an empty value (`--max-time ''`), which would otherwise read as "not given".
inline CLI::Validator non_empty() {
  return CLI::Validator(
      [](std::string& value) {
        return value.empty() ? std::string("an empty value is not allowed") : std::string();
      },
      "", "NonEmpty");
}

// A TCP port number, 0 to 65535 (0: any free port). An empty value is left to non_empty().
inline CLI::Validator port_check() {
  return CLI::Validator(
      [](std::string& value) {
        const char* end = value.data() + value.size();
        long long port = 0;
        const auto [at, error] = std::from_chars(value.data(), end, port);
        if (value.empty() || (error == std::errc() && at == end && port >= 0 && port <= 65535))
          return std::string();
        if ((error == std::errc() || error == std::errc::result_out_of_range) && at == end)
          return value + " is out of range (0 to 65535)";
        return value + " is not a port number (0 to 65535)";
      },
      "", "Port");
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
