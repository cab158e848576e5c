#!/usr/bin/env python3
"""Reads the JUnit result files of a catkin test run, prints every failure and
one closing line "N passed, N failed, N skipped". Exits 1 on any failure or
when no test ran.

    summarize_tests.py RESULTS_FOLDER [--ctest-junit FILE] [--ctest-log FILE]
                       [--ctest-tests FILE]

The test programs' own result files say which cases passed or failed. What
ctest saw of each program adds what those files cannot tell:
--ctest-junit (ctest --output-junit) and --ctest-log (ctest's console output)
name a program killed at its time limit, which leaves no result file, and a
program that failed without a failed case in its results (a crash after its
cases, a launch that never started); --ctest-tests (ctest --show-only=json-v1)
names a test program that has no time limit at all."""
import argparse
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def result_files(folder):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(".xml"):
                yield os.path.join(root, name)


def test_cases(path):
    """The test cases of one result file as (name, outcome, detail)."""
    try:
        tree = ElementTree.parse(path)
    except ElementTree.ParseError as error:
        yield ("unreadable result " + os.path.basename(path), "failed", str(error))
        return
    for case in tree.iter("testcase"):
        name = "%s.%s" % (case.get("classname", ""), case.get("name", ""))
        problem = case.find("failure")
        if problem is None:
            problem = case.find("error")
        if problem is not None:
            yield (name, "failed", (problem.get("message") or "") + "\n" + (problem.text or ""))
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            yield (name, "skipped", "")
        else:
            yield (name, "passed", "")


def program_of_result(folder, path):
    """The program a result file belongs to, as catkin names it: (package,
    "gtest" or "rostest", name); None for the files a launch test's nodes
    write (their launch test's own file stands for them)."""
    relative = os.path.relpath(path, folder)
    parts = relative.split(os.sep)
    if len(parts) != 2:
        return None
    package, name = parts
    for kind in ("gtest", "rostest"):
        if name.startswith(kind + "-") and name.endswith(".xml"):
            return (package, kind, name[len(kind) + 1:-len(".xml")])
    return None


def program_of_ctest_name(packages, name):
    """The same key for a ctest test name "_ctest_<package>_<kind>_<name>"."""
    for package in sorted(packages, key=len, reverse=True):
        prefix = "_ctest_%s_" % package
        if not name.startswith(prefix):
            continue
        rest = name[len(prefix):]
        if rest.startswith("gtest_"):
            return (package, "gtest", rest[len("gtest_"):])
        if rest.startswith("rostest_"):
            # rostest names its result file after the test's name up to its
            # first dot.
            return (package, "rostest", rest[len("rostest_"):].split(".")[0])
    return None


def ctest_outcomes(junit_path, log_path):
    """Each program ctest ran, as name -> ("passed" | "failed" | "timeout", seconds)."""
    outcomes = {}
    if junit_path and os.path.exists(junit_path):
        for case in ElementTree.parse(junit_path).iter("testcase"):
            failed = case.get("status") not in ("run", "passed") or case.find("failure") is not None
            outcomes[case.get("name")] = ("failed" if failed else "passed", case.get("time", "?"))
    if log_path and os.path.exists(log_path):
        # "  3/57 Test  #3: <name> ......***Timeout 120.02 sec"
        with open(log_path, errors="replace") as log:
            for line in log:
                match = re.search(r"Test\s+#\d+:\s+(\S+)\s+\.*\s*\*+Timeout\s+([0-9.]+)", line)
                if match:
                    outcomes[match.group(1)] = ("timeout", match.group(2))
    return outcomes


def programs_without_time_limit(tests_path):
    if not tests_path or not os.path.exists(tests_path):
        return []
    with open(tests_path) as listing:
        tests = json.load(listing).get("tests", [])
    missing = []
    for test in tests:
        names = [p.get("name") for p in test.get("properties", [])]
        if "TIMEOUT" not in names:
            missing.append(test.get("name"))
    return sorted(missing)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--ctest-junit")
    parser.add_argument("--ctest-log")
    parser.add_argument("--ctest-tests")
    args = parser.parse_args()
    folder = args.results

    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failures = []
    programs_with_failures = set()
    packages = set()
    if os.path.isdir(folder):
        packages = {name for name in os.listdir(folder) if os.path.isdir(os.path.join(folder, name))}
        for path in result_files(folder):
            launch_summary = os.path.basename(path).startswith("rostest-")
            for name, outcome, detail in test_cases(path):
                # A launch test's own file has one case per test node; its
                # cases were counted from the node's file unless the node failed.
                if launch_summary and outcome != "failed":
                    continue
                counts[outcome] += 1
                if outcome == "failed":
                    failures.append((os.path.relpath(path, folder), name, detail))
                    programs_with_failures.add(program_of_result(folder, path))

    # Programs whose end no result file tells.
    for name, (outcome, seconds) in sorted(ctest_outcomes(args.ctest_junit, args.ctest_log).items()):
        if outcome == "timeout":
            counts["failed"] += 1
            failures.append(("ctest", name, "killed at its time limit after %s s: it hung or ran too long; "
                             "its output is in build/Testing/Temporary/LastTest.log" % seconds))
        elif outcome == "failed" and program_of_ctest_name(packages, name) not in programs_with_failures:
            counts["failed"] += 1
            failures.append(("ctest", name, "the program failed (after %s s) but its results name no failed "
                             "case; its output is in build/Testing/Temporary/LastTest.log" % seconds))
    for name in programs_without_time_limit(args.ctest_tests):
        counts["failed"] += 1
        failures.append(("ctest", name, "this test program has no time limit: call zarl_test_time_limits() "
                         "at the end of its package's CMakeLists.txt, after its tests"))

    for path, name, detail in failures:
        print("FAILED: %s (%s)" % (name, path))
        for line in detail.strip().splitlines()[:40]:
            print("    " + line)
    print("%d passed, %d failed, %d skipped" % (counts["passed"], counts["failed"], counts["skipped"]))
    if counts["failed"] or counts["passed"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
