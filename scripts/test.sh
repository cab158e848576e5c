#!/usr/bin/env bash
# Installs, builds and runs every test of the workspace (unit tests and launch
# tests against a real ROS master), checks that the workspace installs
# (scripts/check_install.sh) and that every C++ file follows .clang-format
# (scripts/check_format.sh), then prints one summary line
# "N passed, N failed, N skipped". Exits non-zero on any failure or when no
# test ran. The builds take their make job flags from ROS_PARALLEL_JOBS when it
# is set, as scripts/setup.sh does.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$WORKSPACE/scripts/setup.sh"
source_workspace
cd "$WORKSPACE"

results="$WORKSPACE/build/test_results"
rm -rf "$results"
# Tests get their own log folder so they never write into the user's ~/.ros.
export ROS_LOG_DIR="$WORKSPACE/build/test_logs"
rm -rf "$ROS_LOG_DIR"

# Test programs are built first (a build failure stops here).
read_make_job_flags
catkin_make_retrying tests "${MAKE_JOB_FLAGS[@]}"

# What a drone gets: the workspace installed into a fresh prefix holds the
# launch files and every node program they name. Counted with the tests.
bash "$WORKSPACE/scripts/check_install.sh" --junit "$results/install/gtest-install_check.xml" || true

# One style for every C++ file: clang-format with the workspace's
# .clang-format finds nothing to change. Counted with the tests.
bash "$WORKSPACE/scripts/check_format.sh" --junit "$results/format/gtest-format_check.xml" || true

# ctest runs every test program (each launch test under rostest) and keeps
# its output, printing it only for a program that failed: tests that check
# refusals log ERROR and FATAL lines on purpose. A failing test does not stop
# the run; the JUnit results decide the summary below. Every test program has
# a time limit of its own (zarl_test_time_limits() in each package); one
# killed at it leaves no result file, so ctest's own record of the run names
# it. --timeout only covers a test that has no limit of its own, which the
# summary counts as a failure.
echo "Running the tests; the output of every program is kept in build/Testing/Temporary/LastTest.log."
ctest_record="$WORKSPACE/build/ctest_record"
rm -rf "$ctest_record"
mkdir -p "$ctest_record"
(cd "$WORKSPACE/build" && ctest --show-only=json-v1 > "$ctest_record/tests.json")
(cd "$WORKSPACE/build" && ctest -j"$(nproc)" --output-on-failure --timeout 1800 \
    --output-junit "$ctest_record/results.xml" 2>&1 | tee "$ctest_record/output.log") || true

"$PYTHON" "$WORKSPACE/scripts/summarize_tests.py" "$results" --ctest-junit "$ctest_record/results.xml" \
  --ctest-log "$ctest_record/output.log" --ctest-tests "$ctest_record/tests.json"
