#pragma once
// Checks of the command line before CLI11 parses it, so that a mistyped command or option is
// named with the nearest correct one: "unknown option '--max-tim' for 'run'; did you mean
// '--max-time'? (s3cev40 run --help lists the options)".
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace s3cev40 {

inline constexpr const char* kVersion = "1.0.0";

// The candidate nearest to `word` by edit distance, when it is near enough to be a typo.
std::optional<std::string> nearest(std::string_view word,
                                   const std::vector<std::string>& candidates);

// The line describing the first unknown subcommand or option in argv, if there is one.
std::optional<std::string> unknown_argument(const CLI::App& app, int argc, char** argv);

}  // namespace s3cev40
