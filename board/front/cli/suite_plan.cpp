/*
 * Works out the list of runs for a suite: arguments become scenario files, files and images become
 * a sorted list of pairs, and a shard picks its share of that list by position. Because shards are
 * cut by position, the order must be the same on every machine, which is why both images and
 * scenarios are sorted and duplicates are refused. All input problems are thrown as UsageError.
 */
#include "front/cli/suite_plan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace s3cev40 {

namespace fs = std::filesystem;

namespace {

bool read_count(std::string_view text, size_t& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be digits: from_chars stops at the first other character, so "2x" fails on
  // `end`, and a number too large for size_t fails on `error`.
  return error == std::errc() && end == text.data() + text.size();
}

bool is_scenario_file(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".yaml" || extension == ".yml";
}

std::string scenario_name(const std::string& file) { return fs::path(file).stem().string(); }

// A directory's scenarios, in name order.
std::vector<std::string> scenarios_in(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    std::error_code kind_error;
    // An entry whose kind cannot be read counts as not regular and is passed over.
    if (entry.is_regular_file(kind_error) && is_scenario_file(entry.path()))
      files.push_back((fs::path(directory) / entry.path().filename()).string());
  }
  // Set when the directory could not be opened; the iterator is then already at its end and the
  // loop did not run. Tested before the empty check, which would otherwise hide the reason.
  if (error) throw UsageError(directory + ": " + error.message());
  if (files.empty()) throw UsageError(directory + ": the directory holds no scenario (*.yaml)");
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Shard parse_shard(const std::string& text) {
  const size_t slash = text.find('/');
  Shard shard;
  // The first '/' divides, so "1/2/3" fails because "2/3" is not a count. The slash is tested
  // first, since the substr calls depend on its position.
  if (slash == std::string::npos ||
      !read_count(std::string_view(text).substr(0, slash), shard.index) ||
      !read_count(std::string_view(text).substr(slash + 1), shard.count) || shard.count == 0 ||
      shard.index == 0 || shard.index > shard.count)
    throw UsageError("--shard: '" + text + "' is not a shard K/N with 1 <= K <= N (e.g. 2/3)");
  return shard;
}

std::vector<std::string> scenario_files(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    // With an error code a missing path does not throw; it falls through to the last branch.
    const fs::file_status status = fs::status(argument, error);
    if (fs::is_directory(status)) {
      const std::vector<std::string> more = scenarios_in(argument);
      files.insert(files.end(), more.begin(), more.end());
    } else if (fs::is_regular_file(status)) {
      files.push_back(argument);
    } else if (fs::exists(status)) {
      throw UsageError("--scenario: " + argument + ": not a regular file or directory");
    } else {
      throw UsageError("--scenario: " + argument + ": no such file or directory");
    }
  }
  if (files.empty()) throw UsageError("--scenario: no scenario given (a file or a directory)");
  std::map<std::string, std::string> by_name;
  for (const std::string& file : files) {
    // emplace leaves an existing entry alone, so `place` is the earlier file: a/boot.yaml and
    // b/boot.yml clash as "boot", and so does one file given twice.
    const auto [place, fresh] = by_name.emplace(scenario_name(file), file);
    if (!fresh)
      throw UsageError("--scenario: " + place->second + " and " + file +
                       " have the same name; a report could not tell them apart");
  }
  return files;
}

std::vector<SuiteRun> plan_runs(const std::vector<std::string>& images,
                                const std::vector<std::string>& scenarios) {
  std::vector<std::string> sorted_images = images;
  std::sort(sorted_images.begin(), sorted_images.end());
  for (size_t i = 0; i < sorted_images.size(); ++i) {
    const std::string& image = sorted_images[i];
    std::error_code error;
    if (!fs::is_regular_file(fs::status(image, error)))
      throw UsageError(image + ": " +
                       (fs::exists(image, error) ? "not a regular file" : "no such file"));
    // Sorting has put equal paths side by side, so looking at the one before is enough.
    if (i > 0 && sorted_images[i - 1] == image) throw UsageError(image + ": given twice");
  }
  // By name, which is unique: the same scenarios give the same order however they were named.
  std::vector<std::string> sorted_scenarios = scenarios;
  std::sort(sorted_scenarios.begin(), sorted_scenarios.end(),
            [](const std::string& a, const std::string& b) {
              return scenario_name(a) < scenario_name(b);
            });
  std::vector<SuiteRun> runs;
  for (const std::string& image : sorted_images)
    for (const std::string& scenario : sorted_scenarios)
      runs.push_back({image, scenario, scenario_name(scenario)});
  return runs;
}

std::vector<SuiteRun> shard_runs(const std::vector<SuiteRun>& runs, Shard shard) {
  std::vector<SuiteRun> share;
  // With 7 runs, shard 2/3 starts at index 1 and takes 1 and 4; 1/3 takes 0, 3 and 6, and 3/3
  // takes 2 and 5. Both numbers must be at least 1, as parse_shard ensures: a count of 0 would
  // never advance.
  for (size_t i = shard.index - 1; i < runs.size(); i += shard.count) share.push_back(runs[i]);
  return share;
}

}  // namespace s3cev40
