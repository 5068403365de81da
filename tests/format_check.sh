#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what .clang-format makes of it. Without
# clang-format it skips (status 77), and fails under continuous integration (CI set).
set -u
cd "$1" || exit 2
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null)
if [ ${#files[@]} -eq 0 ]; then
  echo "format check: no git checkout, nothing to check"
  exit 0
fi
if ! command -v clang-format >/dev/null; then
  echo "format check: clang-format is not installed (scripts/setup installs it)" >&2
  # Under continuous integration every suite must run; elsewhere the test is reported as skipped.
  case "${CI:-}" in "" | false | 0) exit 77 ;; *) exit 1 ;; esac
fi
clang-format --dry-run --Werror "${files[@]}"
