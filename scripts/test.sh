#!/usr/bin/env bash
# Installs, builds and runs every test of the workspace (unit tests and launch
# tests against a real ROS master), then prints one summary line
# "N passed, N failed, N skipped". Exits non-zero on any failure or when no
# test ran.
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
catkin_make_retrying tests -j"$(nproc)"

# ctest runs every test program (each launch test under rostest) and keeps
# its output, printing it only for a program that failed: tests that check
# refusals log ERROR and FATAL lines on purpose. A failing test does not stop
# the run; the JUnit results decide the summary below.
echo "Running the tests; the output of every program is kept in build/Testing/Temporary/LastTest.log."
(cd "$WORKSPACE/build" && ctest -j"$(nproc)" --output-on-failure) || true

"$PYTHON" "$WORKSPACE/scripts/summarize_tests.py" "$results"
