#pragma once
// What `s3cev40 test` runs: every scenario against every image, in a fixed order, and the share
// of those runs one shard takes.
//
// A shard is K/N (1 <= K <= N): the runs whose index in the sorted list, modulo N, is K - 1.
// The list is sorted by image (as given) and scenario name, so every machine of a CI matrix or a
// job array that is given the same images and scenarios takes the same share, whatever the order of
// the arguments or the number of jobs, and the N shards together take every run exactly once.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/cli/usage_error.h"

namespace s3cev40 {

struct Shard {
  size_t index = 1;  // K, from 1
  size_t count = 1;  // N
};

// Reads "K/N"; throws UsageError.
Shard parse_shard(const std::string& text);

struct SuiteRun {
  std::string image;     // the image file as given
  std::string scenario;  // the scenario file: as given, or the directory given joined with it
  std::string name;      // the scenario's name: its file name without ".yaml"
};

// The scenario files that the arguments name: a file as it is, a directory's *.yaml and *.yml
// files in name order. Throws UsageError for a missing argument, a directory without scenarios,
// or two scenarios of the same name (their results could not be told apart).
std::vector<std::string> scenario_files(const std::vector<std::string>& arguments);

// Every scenario against every image, sorted by image then scenario name; throws UsageError for an
// image that is not a regular file or that is given twice.
std::vector<SuiteRun> plan_runs(const std::vector<std::string>& images,
                                const std::vector<std::string>& scenarios);

// The runs of `runs` (as plan_runs orders them) that `shard` takes, in the same order.
std::vector<SuiteRun> shard_runs(const std::vector<SuiteRun>& runs, Shard shard);

}  // namespace s3cev40
