/*
 * Walks argv once before the real parse and describes the first word that matches no known command
 * or option. The first bare word selects the command, and from then on option names are looked up
 * in that command. Names that fail the lookup go through nearest, which ranks candidates by edit
 * distance.
 */
#include "front/cli/command_line.h"

#include <algorithm>
#include <numeric>

namespace s3cev40 {

namespace {

// Levenshtein distance with a single row: after round i, row[j] is the distance between the first
// i characters of a and the first j of b. diagonal saves the previous round's row[j - 1], which is
// already overwritten when it is needed. "--max-tim" against "--max-time" gives 1.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> long_options(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  return names;
}

std::string suggestion(std::string_view word, const std::vector<std::string>& candidates) {
  const auto near = nearest(word, candidates);
  return near ? "; did you mean '" + *near + "'?" : "";
}

}  // namespace

std::optional<std::string> nearest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  size_t best_distance = 0;
  for (const std::string& candidate : candidates) {
    const size_t d = edit_distance(word, candidate);
    // The strict comparison lets the earlier candidate win a tie. The limit below then allows
    // "rnu" for "run" (distance 2), and up to 4 for a word of 12 characters.
    if (!best || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  // A third of the word may be wrong (at least 2 characters); beyond that it is another word.
  if (!best || best_distance > std::max<size_t>(2, word.size() / 3)) return std::nullopt;
  return best;
}

std::optional<std::string> unknown_argument(const CLI::App& app, int argc, char** argv) {
  const std::string program = app.get_name().empty() ? "s3cev40" : app.get_name();
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;  // the rest are values
    const CLI::App& scope = command ? *command : app;
    const std::string where = command ? " for '" + command->get_name() + "'" : "";
    const std::string help = " (" + program + (command ? " " + command->get_name() : "") +
                             " --help lists the " + (command ? "options" : "commands and options") +
                             ")";
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      // Cuts off an attached value, so "--name=5" is looked up as "--name"; without an equals sign
      // the whole word remains.
      const std::string name(arg.substr(0, arg.find('=')));
      std::vector<std::string> known = long_options(scope);
      if (!command) {
        const auto more = long_options(app);
        known.insert(known.end(), more.begin(), more.end());
      }
      if (std::find(known.begin(), known.end(), name) == known.end())
        return "unknown option '" + name + "'" + where + suggestion(name, known) + help;
      continue;
    }
    // Once a command is chosen, bare words may be its arguments or option values, so they pass
    // unchecked; single-dash options are left to the parser.
    if (command || arg.empty() || arg[0] == '-') continue;
    std::vector<std::string> names;
    // The empty filter asks CLI11 for every subcommand; the call without one lists those already
    // parsed, and nothing is parsed yet.
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), arg) == names.end())
      return "unknown command '" + std::string(arg) + "'" + suggestion(arg, names) + help;
    command = app.get_subcommand(std::string(arg));
  }
  return std::nullopt;
}

}  // namespace s3cev40
