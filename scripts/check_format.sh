#!/usr/bin/env bash
# Checks that every tracked C++ file (*.cpp, *.h, *.hpp) is formatted as the
# workspace's .clang-format says, with clang-format 14; changes nothing.
# Prints one line per file that differs and exits non-zero on any
# (scripts/format.sh formats them).
#
#   scripts/check_format.sh [--junit FILE]
#
# --junit also writes the outcome as a JUnit result file (scripts/test.sh
# counts it with the tests).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

junit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --junit) junit="${2:?--junit needs a file}"; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

started=$(date +%s)
problems=()
if ! clang_format=$(clang_format_program); then
  problems+=("clang-format 14 is missing: run scripts/setup.sh")
else
  # One clang-format run over all files; it names each file that it would
  # change ("<file>:<line>:<column>: error: code should be clang-formatted").
  files=()
  while IFS= read -r -d '' file; do files+=("$file"); done < <(tracked_cpp_files)
  if [ ${#files[@]} -eq 0 ]; then
    problems+=("no tracked C++ file found (is $WORKSPACE a git work tree?)")
  elif ! output=$(cd "$WORKSPACE" && "$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>&1); then
    while IFS= read -r file; do
      problems+=("$file is not formatted (scripts/format.sh formats it)")
    done < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<< "$output" | sort -u)
    [ ${#problems[@]} -gt 0 ] || problems+=("clang-format failed: $(tail -n 1 <<< "$output")")
  fi
fi
elapsed=$(( $(date +%s) - started ))

if [ -n "$junit" ]; then
  write_check_junit "$junit" format TrackedSourcesFollowClangFormat "$elapsed" "%d files not formatted" "${problems[@]+"${problems[@]}"}"
fi

if [ ${#problems[@]} -gt 0 ]; then
  for problem in "${problems[@]}"; do echo "format check: $problem"; done
  exit 1
fi
echo "format check: every tracked C++ file follows .clang-format (${elapsed} s)"
