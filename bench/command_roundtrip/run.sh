#!/usr/bin/env bash
# Builds the command round-trip benchmark and runs it on a virtual display. It prints the median and
# 99th percentile of a page command's round trip and of a bare script-message round trip, and their
# ratio. Usage: bench/command_roundtrip/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qm_bench_command_roundtrip >/dev/null
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
# A private home and session bus, so that the run touches none of the user's data.
env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- "$build/bench/command_roundtrip/qm_bench_command_roundtrip"
