/*
 * Runs a suite of scenarios by starting this same program once per run, several at a time, and
 * turns each child's exit status and error output into an outcome. test_command settles the
 * arguments and the plan before any child starts, then run_all drives the children from one thread
 * with poll(). A signal handler does no more than record a number, which that loop reads to stop
 * starting runs and to pass the signal on. The outcomes then feed the summary, the optional JUnit
 * report and the exit status.
 */
#include "front/cli/test_command.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include "front/cli/child_process.h"
#include "front/cli/junit_report.h"
#include "front/cli/option_checks.h"
#include "front/cli/suite_plan.h"
#include "front/scenario/scenario.h"
#include "io/duration.h"
#include "io/host_file.h"

namespace s3cev40 {

namespace {

constexpr size_t kMaxJobs = 1024;

// Counts the cores this process is allowed to use, not those of the machine: bound to 2 of 16
// cores, it gives 2. If the mask cannot be read, one run at a time.
size_t cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<size_t>(CPU_COUNT(&set));
  return 1;
}

size_t jobs_of(const std::string& text) {
  if (text.empty()) return cores();
  size_t jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // Zero must be refused: run_all would never start a run with it. The test on `end` turns away
  // text such as "4x".
  if (error != std::errc() || end != text.data() + text.size() || jobs == 0 || jobs > kMaxJobs)
    throw UsageError("--jobs: '" + text + "' is not a number of runs at once (1 to " +
                     std::to_string(kMaxJobs) + ")");
  return jobs;
}

// Everything that is the same for every image is checked before any run starts.
void check_arguments(const TestOptions& o, const std::vector<std::string>& scenarios) {
  if (!o.max_time.empty()) {
    const auto ns = parse_duration_ns(o.max_time);
    if (!ns || *ns == 0)
      throw UsageError("--max-time: '" + o.max_time +
                       "' is not a positive duration (for example 500ms, 2s, 1.5s)");
  }
  for (const std::string& file : scenarios) {
    try {
      // Loaded only to see whether it throws; the result is dropped, and each child reads the file
      // itself. A broken scenario is thus reported once instead of once per image.
      load_scenario(file);
    } catch (const ScenarioError& e) {
      throw UsageError(std::string("--scenario: ") + e.what());
    }
  }
  // Asked now, so that a report path that cannot be written is found before the runs have spent
  // their time.
  if (!o.junit.empty())
    if (const std::string problem = output_problem(o.junit); !problem.empty())
      throw UsageError("--junit: " + o.junit + ": " + problem);
}

std::vector<std::string> run_arguments(const TestOptions& o, const SuiteRun& run) {
  // /proc/self/exe is Linux's link to the running executable, so the children are the same program
  // whatever PATH or the working directory says.
  std::vector<std::string> argv{"/proc/self/exe", "run",   run.image, "--scenario",
                                run.scenario,     "--cpu", o.cpu};
  if (o.no_idle_skip) argv.push_back("--no-idle-skip");
  if (!o.max_time.empty()) {
    argv.push_back("--max-time");
    argv.push_back(o.max_time);
  }
  return argv;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The run's result in one line: the scenario's summary, or the problem said after it (a file
// that could not be written, a refused scenario), or how the process ended.
std::string result_line(const SuiteRun& run, const std::string& log, int status) {
  // Each match replaces the one before, so the last matching line wins: a problem reported after
  // the scenario's summary is what gets shown.
  std::string found;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // The last line may lack its newline, as when the process died while writing.
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    if (starts_with(line, run.scenario + ":") || starts_with(line, "s3cev40: "))
      found = std::string(line);
    start = end + 1;
  }
  // "FILE: all 12 steps passed at ..." says no more than the run's own line does without FILE.
  if (starts_with(found, run.scenario + ": ")) found.erase(0, run.scenario.size() + 2);
  // A status above 128 is described first, with the line found only added to it, since a summary
  // printed before such an end would not tell how the process ended.
  if (status > 128) return describe_exit(status) + (found.empty() ? "" : "; " + found);
  return found.empty() ? describe_exit(status) : found;
}

// Only 1 means that the scenario failed; 2, or a status above 128, means that the run gave no
// proper verdict.
RunOutcome::Verdict verdict_of(int status) {
  if (status == 0) return RunOutcome::Verdict::kPassed;
  if (status == 1) return RunOutcome::Verdict::kFailed;
  return RunOutcome::Verdict::kError;
}

void print_outcome(const RunOutcome& o) {
  const char* word = o.verdict == RunOutcome::Verdict::kPassed   ? "ok   "
                     : o.verdict == RunOutcome::Verdict::kFailed ? "FAIL "
                                                                 : "ERROR";
  std::cout << word << " " << o.run.image << " " << o.run.name << ": " << o.message << std::endl;
}

// volatile sig_atomic_t is the type a handler may portably write while the main code reads it.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_suite_stop(int signal) { stop_signal = signal; }

// While it lives, SIGINT and SIGTERM stop the suite from starting runs; the runs under way are
// given the signal and end as a run does on it.
class SuiteSignals {
 public:
  SuiteSignals() {
    // Cleared before the handlers go in, so that a signal from an earlier suite does not stop this
    // one.
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_suite_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~SuiteSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  SuiteSignals(const SuiteSignals&) = delete;
  SuiteSignals& operator=(const SuiteSignals&) = delete;

  int received() const { return stop_signal; }

 private:
  struct sigaction old_int_ {
  }, old_term_{};
};

struct Running {
  // Runs end in any order; this says which slot of `outcomes` the result belongs in.
  size_t index;  // in the list of runs
  std::unique_ptr<ChildProcess> process;
  std::chrono::steady_clock::time_point started;
};

// Runs `runs`, `jobs` at once, printing each as it ends; the outcomes in the order of `runs`.
// Runs never started (after a signal) are left out.
std::vector<RunOutcome> run_all(const TestOptions& o, const std::vector<SuiteRun>& runs,
                                size_t jobs, const SuiteSignals& signals) {
  // One slot per run, filled by index; a slot still empty at the end is a run that never started.
  std::vector<std::optional<RunOutcome>> outcomes(runs.size());
  std::vector<Running> running;
  size_t next = 0;
  bool forwarded = false;
  while (next < runs.size() || !running.empty()) {
    // Fills the free places. With 3 runs and 2 jobs, runs 0 and 1 start at once and run 2 when
    // either has ended. The signal is tested before each start, so it also takes effect halfway
    // through the filling.
    while (!signals.received() && next < runs.size() && running.size() < jobs) {
      running.push_back({next, std::make_unique<ChildProcess>(run_arguments(o, runs[next])),
                         std::chrono::steady_clock::now()});
      ++next;
    }
    // Sent once. No run starts after a signal has been seen, so this pass reaches every child
    // there will be.
    if (signals.received() && !forwarded) {
      for (const Running& r : running) r.process->send_signal(signals.received());
      forwarded = true;
    }
    // Reached with nothing running only after a signal, when the outer condition would still hold
    // because of the runs not started.
    if (running.empty()) break;
    // Built afresh each round, as children come and go and their outputs close.
    std::vector<pollfd> fds;
    for (const Running& r : running) r.process->poll_fds(fds);
    // The time-out only bounds how late a signal that came just before poll() is seen.
    if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "poll");
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      // Every child is offered each ready descriptor, so take_output has to pass over those that
      // are not its own.
      for (Running& r : running) r.process->take_output(p.fd);
    }
    for (auto it = running.begin(); it != running.end();) {
      // A child is waited for only after its outputs have closed. The log is then complete, and
      // wait() does not hold up the loop on a child that is itself held up by a full pipe.
      if (!it->process->outputs_closed()) {
        ++it;
        continue;
      }
      const int status = it->process->wait();
      const SuiteRun& run = runs[it->index];
      RunOutcome outcome{
          run,
          verdict_of(status),
          result_line(run, it->process->err(), status),
          it->process->out(),
          it->process->err(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - it->started).count()};
      // Printed before the next line moves the outcome away.
      print_outcome(outcome);
      outcomes[it->index] = std::move(outcome);
      // Destroys the child's object, so its output had to be copied first. The place it frees is
      // filled at the top of the outer loop.
      it = running.erase(it);
    }
  }
  std::vector<RunOutcome> done;
  for (auto& o : outcomes)
    if (o) done.push_back(std::move(*o));
  return done;
}

void write_report(const std::string& path, const std::vector<RunOutcome>& outcomes) {
  // Built in full before the file is opened, so a failure here does not touch the path.
  const std::string xml = junit_xml(outcomes);
  OutputFile file(path);
  file.write(xml.data(), xml.size());
  file.commit();
}

}  // namespace

// --jobs, --shard and --max-time are kept as text and only checked for being non-empty here;
// test_command reads their values, so that a bad one gets this command's own message.
void add_test_command(CLI::App& app, TestOptions& o) {
  CLI::App* test = app.add_subcommand(
      "test", "Run scenarios against images, each run in its own process, several at once");
  test->add_option("IMAGE", o.images, "ARM ELF images to boot through the monitor")
      ->type_name("FILE")
      ->required()
      ->check(non_empty());
  test->add_option("--scenario", o.scenarios,
                   "A scenario file, or a directory whose *.yaml files are scenarios; repeatable")
      ->type_name("FILE|DIR")
      ->required()
      ->allow_extra_args(false)  // one file or directory per occurrence
      ->check(non_empty());
  test->add_option("--jobs", o.jobs, "Runs at once (default: one per core)")
      ->type_name("N")
      ->check(non_empty());
  test->add_option("--junit", o.junit, "Write a JUnit XML report of the runs to FILE")
      ->type_name("FILE")
      ->check(non_empty());
  test->add_option("--shard", o.shard,
                   "Take only shard K of N of the runs (1 <= K <= N), for one machine of N")
      ->type_name("K/N")
      ->check(non_empty());
  test->add_option("--cpu", o.cpu, "The CPU engine of every run: dynarmic (default) or unicorn")
      ->type_name("ENGINE")
      ->check(non_empty())
      ->check(cpu_engine_check());
  test->add_flag("--no-idle-skip", o.no_idle_skip, "Run every board without idle skipping");
  test->add_option("--max-time", o.max_time, "A limit of virtual time for each run")
      ->type_name("DURATION")
      ->check(non_empty());
}

int test_command(const TestOptions& o) {
  const size_t jobs = jobs_of(o.jobs);
  // Without --shard the default 1/1 takes every run.
  const Shard shard = o.shard.empty() ? Shard{} : parse_shard(o.shard);
  const std::vector<std::string> scenarios = scenario_files(o.scenarios);
  check_arguments(o, scenarios);
  const std::vector<SuiteRun> all = plan_runs(o.images, scenarios);
  const std::vector<SuiteRun> runs = shard_runs(all, shard);
  // Happens when there are more shards than runs: 5/8 of 3 runs would start at index 4. It is no
  // error, and the exit status is 0.
  if (runs.empty())
    std::cerr << "s3cev40: shard " << o.shard << " takes none of the " << all.size() << " runs\n";
  // In place before the first child starts and until the function returns, so a signal during the
  // report still counts in the exit status.
  const SuiteSignals signals;
  std::vector<RunOutcome> outcomes;
  try {
    outcomes = run_all(o, runs, jobs, signals);
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("cannot start a run: ") + e.what());
  }
  size_t passed = 0;
  for (const RunOutcome& out : outcomes) passed += out.verdict == RunOutcome::Verdict::kPassed;
  // Measured against the runs planned, not the outcomes, so a run that never started counts
  // against success.
  int status = passed == runs.size() ? 0 : 1;
  if (!o.junit.empty()) {
    try {
      // Written after a signal too, with the runs that did end. If the file fails, the status
      // becomes 2 but the summary is still printed.
      write_report(o.junit, outcomes);
    } catch (const HostFileError& e) {
      std::cerr << "s3cev40: --junit: " << e.what() << "\n";
      status = 2;
    }
  }
  if (signals.received())
    std::cerr << "s3cev40: stopped by " << (signals.received() == SIGINT ? "SIGINT" : "SIGTERM")
              << "; " << runs.size() - outcomes.size() << " of " << runs.size()
              << " runs not started\n";
  // "failed" here takes in the runs that ended in error.
  std::cout << passed << " passed, " << outcomes.size() - passed << " failed" << std::endl;
  // A signal overrides the other results, with the shell's convention: 130 for SIGINT (128 + 2),
  // 143 for SIGTERM (128 + 15).
  return signals.received() ? 128 + signals.received() : status;
}

}  // namespace s3cev40
