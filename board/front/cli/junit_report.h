#pragma once
// The results of `s3cev40 test` as a JUnit XML report, as CI servers read it: one testsuite per
// image, one testcase per scenario; a failed scenario's failure holds the failing step's
// message and the end of the console, a run that could not be done an error.
#include <string>
#include <vector>

#include "front/cli/suite_plan.h"

namespace s3cev40 {

struct RunOutcome {
  enum class Verdict { kPassed, kFailed, kError };
  SuiteRun run;
  Verdict verdict = Verdict::kError;
  std::string message;  // the run's result in one line (the failing step's, when it failed)
  std::string console;  // what UART0 sent
  std::string log;      // the run's standard error
  double seconds = 0;   // wall-clock time the run took
};

// The last `lines` lines of `text`.
std::string last_lines(const std::string& text, size_t lines);

// The report of `outcomes`, the testsuites in the order their images first appear.
std::string junit_xml(const std::vector<RunOutcome>& outcomes);

}  // namespace s3cev40
