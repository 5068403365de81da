#!/usr/bin/env bash
# Fails when a layer includes a header of a layer above it:
# src/base < config < src/platform < src/shell.
set -u
root="$1"
status=0
check() {  # dir, forbidden include prefixes...
  local dir="$1"; shift
  for prefix in "$@"; do
    if grep -rnE "#include [\"<]${prefix}/" "$root/$dir" --include='*.h' --include='*.cpp' --include='*.in'; then
      echo "layering: $dir must not include $prefix/" >&2
      status=1
    fi
  done
}
check src/base config platform shell
check config platform shell
check src/platform shell
exit $status
