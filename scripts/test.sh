#!/usr/bin/env bash
# Installs, builds and runs every test of the workspace (unit tests and launch
# tests against a real ROS master), then prints one summary line
# "N passed, N failed[, N skipped]". Exits non-zero on any failure or when no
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

# Test programs are built first (a build failure stops here); run_tests does
# not stop at a failing test, the results decide.
catkin_make_retrying tests -j"$(nproc)"
catkin_make run_tests -DPYTHON_EXECUTABLE="$PYTHON" -j"$(nproc)" 2>&1 | tee "$WORKSPACE/build/run_tests.log" \
  | grep -E '^\[ *(RUN|OK|FAILED|PASSED|SKIPPED) *\]|^\[ROSTEST\]|^\[Testcase|FAILURE|^Summary|error:|Error ' || true

"$PYTHON" "$WORKSPACE/scripts/summarize_tests.py" "$results"
