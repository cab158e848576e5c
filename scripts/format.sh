#!/usr/bin/env bash
# Formats every tracked C++ file (*.cpp, *.h, *.hpp) in place as the
# workspace's .clang-format says, with clang-format 14. scripts/check_format.sh
# (run by scripts/test.sh and so by CI) checks the same files.
#
#   scripts/format.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  "") ;;
  -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
  *) echo "unknown option: $1" >&2; exit 2 ;;
esac

clang_format=$(clang_format_program) || { echo "clang-format 14 is missing: run scripts/setup.sh" >&2; exit 1; }
cd "$WORKSPACE"
tracked_cpp_files | xargs -0 --no-run-if-empty "$clang_format" --style=file -i
echo "Formatted every tracked C++ file with $clang_format."
