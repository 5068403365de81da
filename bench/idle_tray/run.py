#!/usr/bin/env python3
"""Idle benchmark: what the tray icon and the notification service cost while the program waits.

Runs the program with its window hidden in the tray and the same program as it was built before it
had a tray icon and a notification service, in turns, and measures for each over an idle period
(30 s by default), after the page has reached the web app's dashboard:

  wake-ups   voluntary context switches of every thread of the process and its descendants (the
             WebKit web and network processes);
  CPU time   user plus system time of the same processes.

Both start with "--hidden" and a saved window state that records the window as hidden, so both stay
in the background for the whole run. Prints every run, the medians and the ratios now/before.
Exits non-zero only when something could not be measured, never because a figure misses its target.
Standard library only; reuses the start-up benchmark's display, bus, server and process helpers.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "startup"))
import run as startup  # noqa: E402  (the start-up benchmark's helpers)

REPO = Path(__file__).resolve().parents[2]
# The last commit before the tray icon and the notification service.
BASELINE_REVISION = "0f1ee7a"
TARGET_RATIO = 1.1
SETTLE_S = 5.0  # after the probe: the page moves to /dashboard about 2.1 s after it
HIDDEN_STATE = {"main": {"width": 1280, "height": 820, "x": 100, "y": 80, "maximized": False,
                         "visible": False, "fullscreen": False}}
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def counters(pids):
    """(voluntary context switches, CPU seconds) summed over the processes and all their threads."""
    switches, ticks = 0, 0
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/stat").read_text()
            fields = text[text.rindex(")") + 2:].split()
            ticks += int(fields[11]) + int(fields[12])  # utime, stime of the whole process
            for task in os.listdir(f"/proc/{pid}/task"):
                for line in Path(f"/proc/{pid}/task/{task}/status").read_text().splitlines():
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
        except (OSError, ValueError):
            continue  # a process or thread that ended meanwhile
    return switches, ticks / CLOCK_TICKS


def measure(name, argv, session, server, work_dir, index, idle_s):
    """One launch: (wake-ups, CPU seconds, number of processes) over the idle period."""
    folder, env = startup.new_launch(name, session, work_dir, index)
    state = Path(env["XDG_CONFIG_HOME"]) / "com.quillmarsh.desktop" / ".window-state.json"
    state.parent.mkdir(parents=True)
    state.write_text(json.dumps(HIDDEN_STATE))
    log_path = folder / "output.log"
    with open(log_path, "wb") as log:
        not_before_ms = int(time.time() * 1000)
        process = startup.start_launch(argv + ["--hidden"], env, folder, log)
        server.arm(not_before_ms, process.pid)
        members = set()
        try:
            if server.wait_probe(startup.PROBE_DEADLINE_S) is None:
                raise startup.MeasureError(f"{name} run {index}: no probe within {startup.PROBE_DEADLINE_S} s "
                                           f"(output: {log_path})")
            time.sleep(SETTLE_S)
            members = startup.process_tree(process.pid)
            before = counters(members)
            time.sleep(idle_s)
            startup.expect_running(process, f"{name} run {index}", log_path)
            after = counters(members)
            return after[0] - before[0], after[1] - before[1], len(members)
        finally:
            startup.stop_launch(process, members)


def build_release(source, build_dir):
    cache = build_dir / "CMakeCache.txt"
    if not (cache.exists() and "CMAKE_BUILD_TYPE:STRING=Release\n" in cache.read_text()):
        configure = ["cmake", "-S", str(source), "-B", str(build_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DQM_BUILD_TESTS=OFF"]
        if subprocess.run(configure, stdout=subprocess.DEVNULL).returncode != 0:
            raise startup.MeasureError("cannot configure " + str(build_dir))
    result = subprocess.run(["cmake", "--build", str(build_dir), "--target", "quillmarsh-e2e"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace")[-4000:])
        raise startup.MeasureError("the build failed in " + str(build_dir))


def baseline_source(revision, folder):
    """The checkout's files at `revision`, extracted into `folder` once."""
    if (folder / "CMakeLists.txt").exists():
        return folder
    folder.mkdir(parents=True, exist_ok=True)
    archive = subprocess.run(["git", "-C", str(REPO), "archive", "--format=tar", revision],
                             stdout=subprocess.PIPE)
    if archive.returncode != 0:
        raise startup.MeasureError(f"cannot read revision {revision} from the repository")
    with tempfile.TemporaryFile() as tar:
        tar.write(archive.stdout)
        tar.seek(0)
        tarfile.open(fileobj=tar).extractall(folder)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3, help="measured rounds (default 3)")
    parser.add_argument("--idle", type=float, default=30.0, help="idle period in seconds (default 30)")
    parser.add_argument("--baseline", default=BASELINE_REVISION,
                        help=f"revision of the program to compare with (default {BASELINE_REVISION})")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                        help="Release build folder of this checkout (default: build-bench)")
    parser.add_argument("--baseline-dir", type=Path, default=REPO / "build-bench-baseline",
                        help="where the baseline's sources and build go (default: build-bench-baseline)")
    parser.add_argument("--no-build", action="store_true", help="use both build folders as they are")
    args = parser.parse_args()
    if args.rounds < 1 or args.idle <= 0:
        parser.error("--rounds must be at least 1 and --idle positive")

    build_dir = args.build_dir.resolve()
    baseline_build = args.baseline_dir.resolve() / "build"
    if not args.no_build:
        build_release(REPO, build_dir)
        build_release(baseline_source(args.baseline, args.baseline_dir.resolve() / "src"), baseline_build)
    programs = {"before": [str(baseline_build / "quillmarsh-e2e")], "now": [str(build_dir / "quillmarsh-e2e")]}
    for argv in programs.values():
        if not os.access(argv[0], os.X_OK):
            raise startup.MeasureError(f"{argv[0]} is not built")

    work_dir = Path(tempfile.mkdtemp(prefix="qm-bench-idle-"))
    with startup.server_and_session(startup.start_server, work_dir) as (server, session):
        results = {"before": [], "now": []}
        print(f"{'run':<6}{'which':<9}{'wake-ups':>10}{'CPU s':>9}{'processes':>11}   over {args.idle:.0f} s")
        for index in range(args.rounds):
            for name, argv in programs.items():
                wakeups, cpu, count = measure(name, argv, session, server, work_dir, index, args.idle)
                print(f"{index + 1:<6}{name:<9}{wakeups:>10}{cpu:>9.2f}{count:>11}", flush=True)
                results[name].append((wakeups, cpu))
        print()
        for name in ("before", "now"):
            wakeups = statistics.median(r[0] for r in results[name])
            cpu = statistics.median(r[1] for r in results[name])
            print(f"median {name:<7} wake-ups {wakeups:>8.0f}   CPU {cpu:.2f} s")
        ratio_wakeups = (statistics.median(r[0] for r in results["now"]) /
                         max(1, statistics.median(r[0] for r in results["before"])))
        before_cpu = statistics.median(r[1] for r in results["before"])
        now_cpu = statistics.median(r[1] for r in results["now"])
        ratio_cpu = now_cpu / before_cpu if before_cpu > 0 else float("inf") if now_cpu > 0 else 1.0
        print(f"ratio now/before: wake-ups {ratio_wakeups:.3f}, CPU {ratio_cpu:.3f}; target <= {TARGET_RATIO}")


if __name__ == "__main__":
    startup.run_main(main)
