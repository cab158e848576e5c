# Shared settings of the entry-point scripts; sourced, not run.
WORKSPACE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# catkin needs Debian's python, not whatever python3 comes first on PATH.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
PYTHON=/usr/bin/python3

# Every Debian package the workspace needs to build, test and run.
DEBIAN_PACKAGES=(
  build-essential cmake pkg-config
  catkin python3-catkin-pkg python3-rospkg python3-rosunit
  ros-core-dev ros-base-dev
  libroscpp-dev librosconsole-dev libroslib-dev librospack-dev rospack-tools
  libactionlib-dev libactionlib-msgs-dev python3-actionlib
  libtf-dev libxmlrpcpp-dev libimage-transport-dev libcv-bridge-dev
  libstd-msgs-dev libgeometry-msgs-dev libsensor-msgs-dev
  ros-message-generation ros-message-runtime
  librostest-dev python3-rostest python3-rosmaster python3-roslaunch python3-rosparam
  python3-rosmsg python3-rosnode python3-rostopic python3-rosservice rosbash
  python3-rospy python3-yaml  # the README walkthrough test
  libboost-all-dev libopencv-dev libeigen3-dev libglib2.0-dev
  libgtest-dev googletest libcxx-serial-dev
  lsof
  clang-format  # the format check (scripts/check_format.sh); clang-format 14 on Debian 12
)

# The CMake settings of every catkin_make the scripts run. They must be the
# same each time: catkin_make configures CMake again whenever they differ
# from the previous run's.
CATKIN_CMAKE_ARGS=(-DPYTHON_EXECUTABLE="$PYTHON" -DCATKIN_WHITELIST_PACKAGES= -DCMAKE_BUILD_TYPE=RelWithDebInfo)

# make's job flags for every build the scripts run, into the array
# MAKE_JOB_FLAGS: those in ROS_PARALLEL_JOBS when it is set (catkin's
# convention: make's own flags, such as "-j2" or "-j2 -l2"; "-j1" on a machine
# with little memory), else one job per core. They are not build settings:
# another job count builds what is out of date and nothing more.
read_make_job_flags() {
  local word previous=
  read -r -a MAKE_JOB_FLAGS <<< "${ROS_PARALLEL_JOBS:-}"
  if [ ${#MAKE_JOB_FLAGS[@]} -eq 0 ]; then
    MAKE_JOB_FLAGS=(-j"$(nproc)")
  fi
  # A word that is no flag would be a make target; a number may follow -j or -l.
  for word in "${MAKE_JOB_FLAGS[@]}"; do
    if [ "${word#-}" = "$word" ] && ! { [[ "$previous" =~ ^-[jl]$ ]] && [[ "$word" =~ ^[0-9.]+$ ]]; }; then
      echo "ROS_PARALLEL_JOBS holds make's job flags (such as -j2 or \"-j2 -l2\"), not '$word'" >&2
      return 1
    fi
    previous=$word
  done
}

# catkin_make with the workspace's settings. g++ has been seen to crash now and
# then on a busy machine; a real compile error fails the second run too.
catkin_make_retrying() {
  (cd "$WORKSPACE" && catkin_make "${CATKIN_CMAKE_ARGS[@]}" "$@") || {
    echo "catkin_make $* failed; running it once more to rule out a transient compiler crash."
    (cd "$WORKSPACE" && catkin_make "${CATKIN_CMAKE_ARGS[@]}" "$@")
  }
}

source_workspace() {
  # setup.bash reads unset variables; keep it out of `set -u`.
  set +u
  # shellcheck disable=SC1091
  source "$WORKSPACE/devel/setup.bash"
  set -u
}

# The clang-format the workspace's .clang-format is written for: version 14
# (another version formats some constructs differently).
clang_format_program() {
  local program
  for program in clang-format-14 clang-format; do
    if command -v "$program" > /dev/null && "$program" --version | grep -q 'version 14\.'; then
      echo "$program"
      return 0
    fi
  done
  return 1
}

# The C++ files under version control, NUL-separated, relative to the workspace.
tracked_cpp_files() {
  git -C "$WORKSPACE" ls-files -z -- '*.cpp' '*.h' '*.hpp'
}

# Writes a workspace check's outcome as a JUnit result file with one case, so
# scripts/test.sh counts it with the test programs:
#   write_check_junit FILE SUITE CASE ELAPSED_S FAILURE_SUMMARY [PROBLEM ...]
# No problems: the case passed. FAILURE_SUMMARY is a printf format taking the
# number of problems.
write_check_junit() {
  local file=$1 suite=$2 case_name=$3 elapsed=$4 summary=$5
  shift 5
  mkdir -p "$(dirname "$file")"
  "$PYTHON" - "$file" "$suite" "$case_name" "$elapsed" "$summary" "$@" <<'PYTHON'
import sys
import xml.etree.ElementTree as ElementTree
path, suite_name, case_name, elapsed, summary, problems = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:]
suite = ElementTree.Element("testsuite", name=suite_name, tests="1", failures=str(int(bool(problems))), errors="0")
case = ElementTree.SubElement(suite, "testcase", classname=suite_name, name=case_name, time=elapsed)
if problems:
    failure = ElementTree.SubElement(case, "failure", message=summary % len(problems))
    failure.text = "\n".join(problems)
ElementTree.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)
PYTHON
}
