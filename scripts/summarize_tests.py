#!/usr/bin/env python3
"""Reads the JUnit result files of a catkin test run, prints every failure and
one closing line "N passed, N failed, N skipped". Exits 1 on any failure or
when no test ran."""
import os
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


def main():
    folder = sys.argv[1]
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failures = []
    if os.path.isdir(folder):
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
    for path, name, detail in failures:
        print("FAILED: %s (%s)" % (name, path))
        for line in detail.strip().splitlines()[:40]:
            print("    " + line)
    print("%d passed, %d failed, %d skipped" % (counts["passed"], counts["failed"], counts["skipped"]))
    if counts["failed"] or counts["passed"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
