#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what .clang-format makes of it.
set -u
cd "$1" || exit 2
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null)
if [ ${#files[@]} -eq 0 ]; then
  echo "format check: no git checkout, nothing to check"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
