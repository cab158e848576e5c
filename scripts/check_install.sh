#!/usr/bin/env bash
# Installs the built workspace into a fresh temporary folder and checks what
# a drone would get from it: every launch file of the workspace, and every
# node program any of them names (pkg/type), present and executable under
# the prefix's lib/<pkg>/ with all its shared libraries found; then asks
# roslaunch, with only the installed setup sourced, to resolve the system
# launch file's node programs. The folder is removed afterwards.
#
#   scripts/check_install.sh [--junit FILE]
#
# Expects a built workspace (scripts/setup.sh). Prints one line per problem
# and exits non-zero on any; --junit also writes the outcome as a JUnit
# result file (scripts/test.sh counts it with the tests).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

junit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --junit) junit="${2:?--junit needs a file}"; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# Staged under a fresh folder (DESTDIR), as a package build does: catkin
# writes the prefix's setup files to the configured install prefix itself,
# which --prefix does not move.
stage=$(mktemp -d /tmp/zarl_install_check.XXXXXX)
trap 'rm -rf "$stage"' EXIT
install_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$WORKSPACE/build/CMakeCache.txt")
prefix="$stage$install_prefix"
log="$WORKSPACE/build/install_check.log"

started=$(date +%s)
problems=()
if ! DESTDIR="$stage" cmake --install "$WORKSPACE/build" > "$log" 2>&1; then
  problems+=("cmake --install into a fresh prefix failed: $(grep -m1 -A1 'CMake Error' "$log" | tr -s ' \n' ' ' || tail -n 1 "$log") (whole output: $log)")
else
  # Every launch file in a package's launch/ folder, and the node programs
  # (pkg/type) each names, also those started only when an argument asks.
  while IFS= read -r problem; do
    [ -n "$problem" ] && problems+=("$problem")
  done < <("$PYTHON" - "$WORKSPACE/src" "$prefix" <<'PYTHON'
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

src, prefix = sys.argv[1], sys.argv[2]


def package_of(path):
    folder = os.path.dirname(path)
    while folder.startswith(src):
        manifest = os.path.join(folder, "package.xml")
        if os.path.exists(manifest):
            return ElementTree.parse(manifest).getroot().findtext("name").strip(), folder
        folder = os.path.dirname(folder)
    return None, None


launch_files = []
for root, folders, names in os.walk(src):
    folders[:] = [f for f in folders if not f.startswith(".")]
    if os.path.basename(root) == "launch":
        launch_files += [os.path.join(root, n) for n in sorted(names) if n.endswith(".launch")]

programs = set()
for path in launch_files:
    package, folder = package_of(path)
    relative = os.path.relpath(path, folder)
    if not os.path.isfile(os.path.join(prefix, "share", package, relative)):
        print("launch file %s of %s is not installed (share/%s/%s)" % (relative, package, package, relative))
    for node in ElementTree.parse(path).getroot().iter("node"):
        programs.add((node.get("pkg"), node.get("type"), relative))

env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(prefix, "lib") + ":" + os.environ.get("LD_LIBRARY_PATH", ""))
for package, program, named_in in sorted(programs):
    installed = os.path.join(prefix, "lib", package, program)
    if not (os.path.isfile(installed) and os.access(installed, os.X_OK)):
        print("node program %s/%s (named in %s) is not installed as an executable lib/%s/%s"
              % (package, program, named_in, package, program))
        continue
    ldd = subprocess.run(["ldd", installed], env=env, capture_output=True, text=True, timeout=60)
    missing = [line.split()[0] for line in ldd.stdout.splitlines() if "not found" in line]
    if missing:
        print("node program lib/%s/%s misses the shared libraries %s" % (package, program, " ".join(missing)))
print("", file=sys.stderr)
print("%d launch files, %d node programs checked" % (len(launch_files), len(programs)), file=sys.stderr)
PYTHON
  )

  # roslaunch itself, seeing only the prefix (no workspace, no devel space),
  # resolves each node program of the system launch file.
  resolve_log="$WORKSPACE/build/install_check_roslaunch.log"
  if ! env -i HOME="${HOME:-/root}" PATH="/usr/bin:/bin" PREFIX="$prefix" ROS_LOG_DIR="$prefix/ros_log" bash -c '
      set -e
      source "$PREFIX/setup.bash"
      [ "$(rospack find core_api_nodes)" = "$PREFIX/share/core_api_nodes" ] ||
        { echo "rospack finds core_api_nodes at $(rospack find core_api_nodes), not in the prefix"; exit 1; }
      arguments="simulated_vehicle:=true flavour:=dji vision:=true simulated_camera:=true tag_camera:=true obstacle_distance:=true"
      for node in $(roslaunch --nodes core_api_nodes zarl_system.launch $arguments); do
        roslaunch --args "$node" core_api_nodes zarl_system.launch $arguments > /dev/null
      done' > "$resolve_log" 2>&1; then
    problems+=("roslaunch cannot resolve the system launch file from the installed prefix: $(tail -n 1 "$resolve_log") (whole output: $resolve_log)")
  fi
fi
elapsed=$(( $(date +%s) - started ))

if [ -n "$junit" ]; then
  write_check_junit "$junit" install InstalledPrefixHoldsTheSystem "$elapsed" "%d problems" "${problems[@]+"${problems[@]}"}"
fi

if [ ${#problems[@]} -gt 0 ]; then
  for problem in "${problems[@]}"; do echo "install check: $problem"; done
  exit 1
fi
echo "install check: the installed prefix holds every launch file and node program it names (${elapsed} s)"
