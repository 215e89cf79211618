"""`s3cev40 test`: the project's scenarios run as ctest runs them, one process per run, with a
JUnit report that a JUnit reader accepts, shards that together take every run once, and the
arguments it refuses.

Run by ctest with Debian's python3 (python3-junitparser); S3CEV40_BIN and FIRMWARE_ELF name the
program and the recorder's image.
"""
import concurrent.futures
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import junitparser

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
BINARY = os.environ.get("S3CEV40_BIN", str(REPO / "build/bin/s3cev40"))
FIRMWARE = os.environ.get("FIRMWARE_ELF", str(REPO / "build/firmware/recorder.elf"))
SCENARIOS = REPO / "tests/scenarios"
FIXTURES = HERE / "fixtures"  # passes, fails (a step fails), refused (a symbol no image has)
FOREVER = HERE / "long/forever.yaml"  # an hour of virtual time


def suite(*args):
    return subprocess.run([BINARY, "test", *args], capture_output=True, text=True, timeout=600)


def scenario_names(directory):
    return sorted(p.stem for p in directory.glob("*.yaml"))


def run_status(scenario, *options):
    """The exit status of the scenario's own run, as ctest runs it."""
    run = subprocess.run([BINARY, "run", FIRMWARE, "--scenario", str(scenario), *options],
                         capture_output=True, timeout=600)
    return run.returncode


def verdict(case):
    """passed, failed or error, as a JUnit reader sees the testcase."""
    if case.is_passed:
        return "passed"
    return "failed" if isinstance(case.result[0], junitparser.Failure) else "error"


def report_cases(path):
    """{(suite name, testcase name): testcase} of a JUnit file, each pair at most once."""
    cases = {}
    for test_suite in junitparser.JUnitXml.fromfile(str(path)):
        for case in test_suite:
            key = (test_suite.name, case.name)
            assert key not in cases, f"{key} twice in {path}"
            cases[key] = case
    return cases


class SuiteTest(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="suite_test."))
        self.addCleanup(shutil.rmtree, self.dir)

    def check_schema_fields(self, path):
        """The attributes the JUnit schema requires, on every suite and case."""
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.tag, "testsuites")
        for test_suite in root.iter("testsuite"):
            for name in ("name", "tests", "failures", "errors"):
                self.assertIn(name, test_suite.attrib)
            self.assertEqual(int(test_suite.get("tests")), len(test_suite.findall("testcase")))
            for case in test_suite.iter("testcase"):
                for name in ("name", "classname"):
                    self.assertIn(name, case.attrib)

    def test_each_run_has_the_verdict_of_its_own_run(self):
        # Every run is cut at the same virtual time in the suite and alone: the verdicts stay
        # comparable, and the test's wall time no longer grows with the longest scenarios, each
        # of which it would otherwise run twice in full (on a loaded two-core machine, or under
        # the sanitizers, close to its time-out).
        limit = ("--max-time", "10s")
        report = self.dir / "report.xml"
        result = suite(FIRMWARE, "--scenario", str(SCENARIOS), "--scenario", str(FIXTURES),
                       "--jobs", "4", "--junit", str(report), *limit)
        scenarios = sorted(SCENARIOS.glob("*.yaml")) + sorted(FIXTURES.glob("*.yaml"))
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            statuses = dict(zip((s.stem for s in scenarios),
                                pool.map(lambda s: run_status(s, *limit), scenarios)))
        expected = {name: {0: "passed", 1: "failed"}.get(status, "error")
                    for name, status in statuses.items()}
        self.assertEqual(expected["fails"], "failed")
        self.assertEqual(expected["refused"], "error")
        self.assertEqual(expected["passes"], "passed")
        self.assertEqual(expected["full_store"], "failed")  # cut by the limit, so it is passed on

        self.check_schema_fields(report)
        cases = report_cases(report)
        self.assertEqual({key: verdict(case) for key, case in cases.items()},
                         {(FIRMWARE, name): v for name, v in expected.items()})
        passed = sum(v == "passed" for v in expected.values())
        lines = result.stdout.splitlines()
        self.assertEqual(lines[-1], f"{passed} passed, {len(expected) - passed} failed")
        self.assertEqual(len(lines), len(expected) + 1, result.stdout)
        self.assertEqual(result.returncode, 1, result.stderr)

    def test_a_report_per_image_with_the_failing_step_and_the_console(self):
        other = self.dir / "other.elf"
        shutil.copyfile(FIRMWARE, other)
        report = self.dir / "report.xml"
        result = suite(FIRMWARE, str(other), "--scenario", str(FIXTURES), "--junit", str(report))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "2 passed, 4 failed")
        xml = junitparser.JUnitXml.fromfile(str(report))
        self.assertEqual(sorted(s.name for s in xml), sorted([FIRMWARE, str(other)]))
        for test_suite in xml:
            self.assertEqual((test_suite.tests, test_suite.failures, test_suite.errors), (3, 1, 1))
            cases = {case.name: case for case in test_suite}
            self.assertEqual(sorted(cases), ["fails", "passes", "refused"])
            failure = cases["fails"].result[0]
            self.assertIn("fails.yaml:4: step 3 (expect-text) failed", failure.message)
            self.assertIn('found "Grabar', failure.message)
            self.assertIn("***  Tirvanel", failure.text)  # the console's tail
            error = cases["refused"].result[0]
            self.assertIsInstance(error, junitparser.Error)
            self.assertIn("no symbol no_such_symbol", error.message)
            self.assertIn(test_suite.name, error.message)

    def test_shards_take_every_run_exactly_once(self):
        taken = []
        for k in (1, 2, 3):
            report = self.dir / f"shard{k}.xml"
            result = suite(FIRMWARE, "--scenario", str(SCENARIOS), "--shard", f"{k}/3",
                           "--jobs", str(k), "--junit", str(report))
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            taken += [key for key in report_cases(report)]
        self.assertEqual(sorted(taken), [(FIRMWARE, n) for n in scenario_names(SCENARIOS)])

    def test_a_shard_does_not_depend_on_the_order_of_the_arguments_or_the_jobs(self):
        def shard_of(*scenario_args, jobs):
            report = self.dir / "shard.xml"
            suite(FIRMWARE, *scenario_args, "--shard", "2/2", "--jobs", jobs,
                  "--junit", str(report))
            return sorted(report_cases(report))

        files = sorted(FIXTURES.glob("*.yaml"), reverse=True)
        listed = [arg for f in files for arg in ("--scenario", str(f))]
        by_directory = shard_of("--scenario", str(FIXTURES), jobs="1")
        self.assertEqual(len(by_directory), 1)
        self.assertEqual(shard_of(*listed, jobs="3"), by_directory)

    def test_sigterm_starts_no_more_runs_and_stops_those_under_way(self):
        report = self.dir / "report.xml"
        suite_process = subprocess.Popen(
            [BINARY, "test", FIRMWARE, "--jobs", "1", "--junit", str(report),
             "--scenario", str(FIXTURES / "fails.yaml"), "--scenario", str(FOREVER),
             "--scenario", str(FIXTURES / "passes.yaml")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = suite_process.stdout.readline()  # "fails" ended: "forever" starts next
        self.assertRegex(first, r"^FAIL .* fails: ")
        suite_process.send_signal(signal.SIGTERM)
        rest, err = suite_process.communicate(timeout=120)
        self.assertEqual(suite_process.returncode, 128 + signal.SIGTERM, err)
        lines = (first + rest).splitlines()
        self.assertNotIn("passes", rest)  # never started
        ran = len(lines) - 1
        self.assertIn(ran, (1, 2))  # "forever" had started, or the signal came first
        if ran == 2:
            self.assertRegex(lines[1], r"^ERROR .* forever: ended by signal 15")
        self.assertEqual(lines[-1], f"0 passed, {ran} failed")
        self.assertIn(f"stopped by SIGTERM; {3 - ran} of 3 runs not started", err)
        self.assertEqual(len(report_cases(report)), ran)

    def test_bad_arguments_are_refused_with_one_line(self):
        bad = self.dir / "bad.yaml"
        bad.write_text("- press: 10\n")
        twin = self.dir / "twin"
        twin.mkdir()
        shutil.copyfile(FIXTURES / "passes.yaml", twin / "passes.yaml")
        empty = self.dir / "empty"
        empty.mkdir()
        passes = str(FIXTURES / "passes.yaml")
        cases = [
            ("a missing scenario", [FIRMWARE, "--scenario", str(self.dir / "none.yaml")],
             "none.yaml: no such file or directory"),
            ("a malformed scenario", [FIRMWARE, "--scenario", str(bad)], "is not a key"),
            ("a directory without scenarios", [FIRMWARE, "--scenario", str(empty)],
             "holds no scenario"),
            ("two scenarios of one name", [FIRMWARE, "--scenario", passes, "--scenario",
                                           str(twin)], "have the same name"),
            ("a missing image", [str(self.dir / "none.elf"), "--scenario", passes],
             "none.elf: no such file"),
            ("no scenario", [FIRMWARE], "--scenario is required"),
            ("shard 0", [FIRMWARE, "--scenario", passes, "--shard", "0/3"], "'0/3' is not a shard"),
            ("shard beyond N", [FIRMWARE, "--scenario", passes, "--shard", "4/3"], "is not a shard"),
            ("shard without N", [FIRMWARE, "--scenario", passes, "--shard", "3"], "is not a shard"),
            ("shard of words", [FIRMWARE, "--scenario", passes, "--shard", "a/b"], "is not a shard"),
            ("no jobs", [FIRMWARE, "--scenario", passes, "--jobs", "0"], "'0' is not a number"),
            ("negative jobs", [FIRMWARE, "--scenario", passes, "--jobs", "-2"], "is not a number"),
            ("jobs in words", [FIRMWARE, "--scenario", passes, "--jobs", "four"],
             "is not a number"),
            ("a report nowhere", [FIRMWARE, "--scenario", passes, "--junit",
                                  str(self.dir / "no/dir/r.xml")], "--junit:"),
            ("a bad time limit", [FIRMWARE, "--scenario", passes, "--max-time", "soon"],
             "is not a positive duration"),
        ]
        for what, args, said in cases:
            with self.subTest(what):
                result = suite(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertTrue(result.stderr.startswith("s3cev40: "), result.stderr)


if __name__ == "__main__":
    unittest.main()
