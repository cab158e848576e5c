#!/usr/bin/env bash
# Installs what the workspace needs (Debian 12, as root) and builds it.
# Safe to run again: installed packages are not fetched twice, and catkin
# rebuilds only what changed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

missing_packages() {
  local package
  for package in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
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

build_workspace() {
  catkin_make_retrying -DCATKIN_WHITELIST_PACKAGES="" -DCMAKE_BUILD_TYPE=RelWithDebInfo -j"$(nproc)"
}

install_packages
build_workspace
