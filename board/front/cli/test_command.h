#pragma once
// `s3cev40 test IMAGE... --scenario FILE|DIR...`: runs every scenario against every image, each
// run in a process of its own, several at once, and reports them as CI reads it: one line per
// run, a closing "N passed, N failed" line, an optional JUnit report, and a shard of the runs
// for one machine of many.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace s3cev40 {

struct TestOptions {
  std::vector<std::string> images;
  std::vector<std::string> scenarios;  // files or directories
  std::string jobs;                    // runs at once; empty: one per core
  std::string junit;                   // the JUnit report to write, empty for none
  std::string shard;                   // K/N, empty for all the runs
  std::string cpu = "dynarmic";
  bool no_idle_skip = false;
  std::string max_time;  // each run's limit of virtual time, empty for none
};

void add_test_command(CLI::App& app, TestOptions& options);
// Runs the suite; returns the process's exit status: 0 when every run passed, 1 when one
// failed, 2 for a bad argument.
int test_command(const TestOptions& options);

}  // namespace s3cev40
