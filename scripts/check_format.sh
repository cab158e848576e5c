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
  checked=0
  while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    if ! "$clang_format" --style=file --dry-run --Werror "$WORKSPACE/$file" > /dev/null 2>&1; then
      problems+=("$file is not formatted (scripts/format.sh formats it)")
    fi
  done < <(tracked_cpp_files)
  [ "$checked" -gt 0 ] || problems+=("no tracked C++ file found (is $WORKSPACE a git work tree?)")
fi
elapsed=$(( $(date +%s) - started ))

if [ -n "$junit" ]; then
  mkdir -p "$(dirname "$junit")"
  "$PYTHON" - "$junit" "$elapsed" "${problems[@]+"${problems[@]}"}" <<'PYTHON'
import sys
import xml.etree.ElementTree as ElementTree
path, elapsed, problems = sys.argv[1], sys.argv[2], sys.argv[3:]
suite = ElementTree.Element("testsuite", name="format", tests="1", failures=str(int(bool(problems))), errors="0")
case = ElementTree.SubElement(suite, "testcase", classname="format", name="TrackedSourcesFollowClangFormat",
                              time=elapsed)
if problems:
    failure = ElementTree.SubElement(case, "failure", message="%d files not formatted" % len(problems))
    failure.text = "\n".join(problems)
ElementTree.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)
PYTHON
fi

if [ ${#problems[@]} -gt 0 ]; then
  for problem in "${problems[@]}"; do echo "format check: $problem"; done
  exit 1
fi
echo "format check: every tracked C++ file follows .clang-format (${elapsed} s)"
