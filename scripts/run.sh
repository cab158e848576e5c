#!/usr/bin/env bash
# Builds the workspace (installing what it needs) and lists the programs it
# provides.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$WORKSPACE/scripts/setup.sh" >/dev/null
echo "Built programs and libraries:"
find "$WORKSPACE/devel/lib" -maxdepth 2 \( -type f -perm -u+x -o -name 'lib*.so' \) ! -path '*/test_*' \
  | sed "s|$WORKSPACE/devel/lib/||" | sort
