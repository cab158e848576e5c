#!/usr/bin/env bash
# Installs what the workspace needs (Debian 12, as root) and builds it.
# Safe to run again, and quick when nothing changed: the installed packages
# are checked in one query, and the build is skipped while the sources, the
# build settings and the installed packages are as they were at the last
# successful build. make runs one job per core, or with the job flags in
# ROS_PARALLEL_JOBS when it is set (ROS_PARALLEL_JOBS=-j1 scripts/setup.sh on a
# machine with little memory).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

missing_packages() {
  # One query for the whole list. dpkg-query prints nothing for a package it
  # has never heard of, so whatever is not reported installed is missing.
  local -A installed=()
  local package status
  while read -r package status; do
    [ "$status" = installed ] && installed[$package]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null)
  for package in "${DEBIAN_PACKAGES[@]}"; do
    [ -n "${installed[$package]:-}" ] || echo "$package"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing Debian packages:" $missing
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y $missing
}

# What the last successful build was made from: the settings, the list of
# files and folders under src/ with each file's modification time and size (so
# an added, changed, removed or renamed file counts), the two scripts that
# define the build, and the state of the installed packages. Left out: the
# top-level CMakeLists.txt link that catkin_make adds, and what the system
# writes there at run time (knobkeeper's saved parameters, Python caches; see
# .gitignore), which no build reads.
BUILD_FINGERPRINT="$WORKSPACE/build/.setup_fingerprint"

build_inputs() {
  echo "${CATKIN_CMAKE_ARGS[*]}"
  (cd "$WORKSPACE" && find src scripts/common.sh scripts/setup.sh /var/lib/dpkg/status \
      \( -path src/CMakeLists.txt -o -path 'src/core_api/core_api/param_files/*zarl_params*' \
         -o -name '*.pyc' -o -name __pycache__ \) -prune \
      -o -type d -printf '%p/\n' -o -printf '%p %y %T@ %s\n' | LC_ALL=C sort)
}

build_fingerprint() {
  build_inputs | md5sum | cut -d' ' -f1
}

# catkin snapshots the workspace environment when CMake configures, and the
# test commands run in that snapshot; a devel folder that does not exist yet
# is left out of it (on a fresh clone the launch tests would then miss the
# generated Python message modules). The folders are made before the first
# configure, and a snapshot taken without them is taken again.
environment_snapshot_option() {
  local python_folder="$WORKSPACE/devel/lib/python3/dist-packages"
  local snapshot="$WORKSPACE/build/catkin_generated/setup_cached.sh"
  mkdir -p "$python_folder"
  if [ -f "$snapshot" ] && ! grep -q "$python_folder" "$snapshot"; then
    echo --force-cmake
  fi
}

build_workspace() {
  local fingerprint
  fingerprint=$(build_fingerprint)
  if [ -f "$WORKSPACE/devel/setup.bash" ] && [ -f "$BUILD_FINGERPRINT" ] &&
     [ "$(cat "$BUILD_FINGERPRINT")" = "$fingerprint" ]; then
    echo "Build up to date: nothing changed since the last successful build."
    return 0
  fi
  # Taken before the build: a file edited while it runs counts as changed.
  rm -f "$BUILD_FINGERPRINT"
  catkin_make_retrying $(environment_snapshot_option) "${MAKE_JOB_FLAGS[@]}"
  echo "$fingerprint" > "$BUILD_FINGERPRINT"
}

read_make_job_flags
install_packages
build_workspace
