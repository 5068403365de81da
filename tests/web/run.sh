#!/usr/bin/env bash
# Runs the welcome page's script tests. Installs the pinned test packages (package-lock.json)
# first when they are missing; the lock keeps two builds from installing at the same time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "the welcome page's script tests need $tool, which is not installed (scripts/setup installs it)" >&2
    # Under continuous integration every suite must run; elsewhere the test is reported as skipped.
    case "${CI:-}" in "" | false | 0) exit 77 ;; *) exit 1 ;; esac
  fi
done
if [ ! -d "$here/node_modules/jsdom" ]; then
  (
    flock -w 300 9
    if [ ! -d "$here/node_modules/jsdom" ]; then
      npm ci --prefix "$here" --no-audit --no-fund --loglevel=error >&2
    fi
  ) 9>"${TMPDIR:-/tmp}/quillmarsh-web-tests.lock"
fi
exec node --test "$here"/*.test.js
