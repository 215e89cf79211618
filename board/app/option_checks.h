#pragma once
// Checks shared by the commands' options.
#include <CLI/CLI.hpp>
#include <string>

namespace s3cev40 {

// Refuses an empty value (`--max-time ''`), which would otherwise read as "not given".
inline CLI::Validator non_empty() {
  return CLI::Validator(
      [](std::string& value) {
        return value.empty() ? std::string("an empty value is not allowed") : std::string();
      },
      "", "NonEmpty");
}

}  // namespace s3cev40
