#!/usr/bin/env python3
"""Offline-screen benchmark: what the welcome page's offline screen costs while it waits.

The web app's port is held by a stand-in that resets every connection, so the program's welcome page
turns into its offline screen at once and retries every 10 s. Launched in turns with a plain WebKitGTK
window showing a static page of the same window size (and, with --previous, the program of another
build, such as one with the previous welcome page), each with fresh home and XDG folders, it measures:

  first paint  time from just before the launch to the first frame on screen that shows anything but
               the page background (bench_first_paint reads the window's pixels from the X server);
  CPU          processor time of the process and all its descendants (web and network processes)
               over 30 s, starting 5 s after the screen settled (the program: after its first probe
               was refused; the plain window: after its first paint), in cores (1.0 = one core busy);
  memory       total PSS of the same processes at the end of that window;
  wake-ups     voluntary context switches per second of every thread of the same processes over
               the same window: how often something woke them, drawing above all (on a virtual
               display, every composited frame wakes each of the software renderer's threads).

Reuses the display, bus and process helpers of bench/startup/run.py. Standard library only. Exits
non-zero only when something could not be measured, never because a figure misses its target.
"""

import argparse
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "startup"))
import run as startup  # noqa: E402  (the start-up benchmark's helpers)

REPO = Path(__file__).resolve().parents[2]
MeasureError = startup.MeasureError

CPU_TARGET = 0.05  # cores
PSS_TARGET = 1.10  # against the plain window
WAKEUP_RATIO_TARGET = 2.0  # against the plain window
WAKEUP_TARGET = 10.0  # per second
FIRST_PAINT_DEADLINE_S = 30
PROBE_DEADLINE_S = 30
OFFLINE_LOOK_S = 1.0  # the offline panel rises in 500 ms; the screen has settled a little after
TICKS = os.sysconf("SC_CLK_TCK")

STATIC_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quillmarsh</title>
<style>
  html, body { height: 100%; margin: 0; overflow: hidden; }
  body { display: grid; place-items: center; background: #0b0f14; color: #fff; text-align: center;
         font: 15px/1.5 system-ui, "DejaVu Sans", sans-serif; }
  h1 { margin: 46px 0 0; font-size: 30px; color: #00e5d4; }
  p { max-width: 380px; margin: 10px auto; color: #a3b1bf; }
  button { padding: 9px 22px; border: 0; border-radius: 999px; background: #00e5d4; color: #04222e;
           font: inherit; font-weight: 600; }
</style></head>
<body><main>
  <img src="mark.png" alt="" width="88" height="96">
  <h1>Quillmarsh</h1>
  <p>Invoice validation, duplicates and planning — in one place.</p>
  <p><b>You are offline</b></p>
  <p>This computer can't reach Quillmarsh right now. Check the internet connection — Quillmarsh opens
     by itself as soon as it can.</p>
  <button type="button">Try again</button>
</main></body></html>
"""


class RefusingWebApp:
    """Holds the web app's port and resets every connection at once, noting when each came."""

    def __init__(self, port):
        self.sock = startup.when_port_free(lambda: self._listen(port), port)
        self.sock.settimeout(0.2)
        self.arrivals = []
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, name="refusing-web-app", daemon=True)
        self.thread.start()

    @staticmethod
    def _listen(port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind(("127.0.0.1", port))
            sock.listen(64)
        except OSError:
            sock.close()
            raise
        return sock

    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            with self.lock:
                self.arrivals.append(time.monotonic())
            # Lingering for no time makes close() send a reset: the page's probe fails at once.
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()

    def first_after(self, since):
        with self.lock:
            return next((t for t in self.arrivals if t >= since), None)

    def close(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


def cpu_ticks(pids):
    """{pid: utime + stime in clock ticks} of the processes still there."""
    ticks = {}
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        ticks[pid] = int(fields[11]) + int(fields[12])
    return ticks


def thread_class(name):
    """A thread's name without its number: "llvmpipe-3" and "llvmpipe-5" are both "llvmpipe"."""
    return re.sub(r"[-:#]?\d+$", "", name) or name


def wakeups(pids):
    """{(pid, tid): (process name, thread class, voluntary context switches)} of every thread."""
    counts = {}
    for pid in pids:
        process = startup.process_name(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                task = Path(f"/proc/{pid}/task/{tid}")
                name = (task / "comm").read_text().strip()
                for line in (task / "status").read_text().splitlines():
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[(pid, tid)] = (process, thread_class(name), int(line.split()[1]))
            except (OSError, ValueError):
                continue  # a thread that ended meanwhile
    return counts


def wakeups_between(before, after, elapsed):
    """(wake-ups per second in all, {(process, thread class): per second}) of the threads in `after`;
    a thread that started meanwhile counts from zero."""
    by_class = {}
    for key, (process, name, count) in after.items():
        woken = count - before.get(key, (process, name, 0))[2]
        by_class[(process, name)] = by_class.get((process, name), 0) + woken / elapsed
    return sum(by_class.values()), by_class


def measure(name, argv, kind, session, server, work_dir, index, tools, args):
    """One launch: (first paint ms, CPU cores, PSS KiB, {process name: PSS KiB}, wake-ups per second,
    {(process, thread class): wake-ups per second})."""
    folder, env = startup.new_launch(name, session, work_dir, index)
    log_path = folder / "output.log"
    with open(log_path, "wb") as log:
        start = time.monotonic()
        process = startup.start_launch(argv, env, folder, log)
        watcher = subprocess.Popen([str(tools / "bench_first_paint"), str(process.pid),
                                    str(FIRST_PAINT_DEADLINE_S * 1000)],
                                   env=dict(env), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        members = set()
        try:
            out, _ = watcher.communicate(timeout=FIRST_PAINT_DEADLINE_S + 5)
            if watcher.returncode != 0 or not out.strip():
                raise MeasureError(f"{name} run {index}: nothing painted within {FIRST_PAINT_DEADLINE_S} s "
                                   f"(output: {log_path})")
            painted = float(out.decode().strip())
            first_paint_ms = (painted - start) * 1000

            if kind == "program":
                deadline = start + PROBE_DEADLINE_S
                probe = None
                while probe is None and time.monotonic() < deadline:
                    probe = server.first_after(start)
                    if probe is None:
                        time.sleep(0.05)
                if probe is None:
                    raise MeasureError(f"{name} run {index}: no probe within {PROBE_DEADLINE_S} s "
                                       f"(output: {log_path})")
                settled = probe + OFFLINE_LOOK_S
            else:
                settled = painted
            time.sleep(max(0.0, settled + args.settle - time.monotonic()))
            startup.expect_running(process, f"{name} run {index}", log_path)

            members = startup.process_tree(process.pid)
            before = cpu_ticks(members)
            woken_before = wakeups(members)
            began = time.monotonic()
            time.sleep(args.window)
            members |= startup.process_tree(process.pid)
            after = cpu_ticks(members)
            woken_after = wakeups(members)
            elapsed = time.monotonic() - began
            used = sum(after[pid] - before.get(pid, 0) for pid in after)
            cores = used / TICKS / elapsed
            woken, woken_by_class = wakeups_between(woken_before, woken_after, elapsed)

            by_process = startup.pss_by_name(startup.pss_readings(after))
            return first_paint_ms, cores, sum(by_process.values()), by_process, woken, woken_by_class
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()
            startup.stop_launch(process, members)


def spread(values):
    return f"{min(values):.3f}-{max(values):.3f}"


def print_summary(results):
    print()
    print(f"{'median (range)':<16}{'first paint ms':>22}{'CPU cores':>24}{'PSS MiB':>24}{'wake-ups/s':>22}")
    medians = {}
    for name, runs in results.items():
        paint = [r[0] for r in runs]
        cpu = [r[1] for r in runs]
        pss = [r[2] / 1024 for r in runs]
        woken = [r[4] for r in runs]
        medians[name] = (statistics.median(paint), statistics.median(cpu), statistics.median(pss),
                         statistics.median(woken))
        print(f"{name:<16}{medians[name][0]:>8.0f} ({min(paint):.0f}-{max(paint):.0f}){'':>2}"
              f"{medians[name][1]:>9.3f} ({spread(cpu)}){'':>0}"
              f"{medians[name][2]:>9.1f} ({min(pss):.1f}-{max(pss):.1f})"
              f"{medians[name][3]:>9.1f} ({min(woken):.1f}-{max(woken):.1f})")
    plain = medians["plain"]
    for name in results:
        if name == "plain":
            continue
        cpu, ratio = medians[name][1], medians[name][2] / plain[2]
        print(f"{name}: CPU {cpu:.3f} cores ({'within' if cpu <= CPU_TARGET else 'ABOVE'} target "
              f"{CPU_TARGET}), PSS {ratio:.3f} x plain ({'within' if ratio <= PSS_TARGET else 'ABOVE'} "
              f"target {PSS_TARGET}), first paint {medians[name][0] - plain[0]:+.0f} ms against plain")
        woken = medians[name][3]
        woken_ratio = woken / plain[3] if plain[3] > 0 else float("inf")
        print(f"{name}: wake-ups {woken:.1f}/s ({'within' if woken <= WAKEUP_TARGET else 'ABOVE'} target "
              f"{WAKEUP_TARGET:.0f}/s), {woken_ratio:.2f} x plain ({'within' if woken_ratio <= WAKEUP_RATIO_TARGET else 'ABOVE'} "
              f"target {WAKEUP_RATIO_TARGET:.0f} x)")
        pairs = list(zip(results["plain"], results[name]))
        print(f"  within a round: PSS difference median {statistics.median((b[2] - a[2]) / 1024 for a, b in pairs):+.1f} MiB, "
              f"wake-ups difference median {statistics.median(b[4] - a[4] for a, b in pairs):+.1f}/s")
    if "previous" in results:
        diffs = [b[0] - a[0] for a, b in zip(results["previous"], results["program"])]
        print(f"first paint program-previous within a round: median {statistics.median(diffs):+.0f} ms, "
              f"range {min(diffs):+.0f} to {max(diffs):+.0f} ms")
    for name, runs in results.items():
        ordered = sorted(runs, key=lambda r: r[2])
        parts = ", ".join(f"{label} {kib / 1024:.1f}" for label, kib in sorted(ordered[len(ordered) // 2][3].items()))
        print(f"{name} processes (MiB, median run): {parts}")
    # Where the wake-ups go: the threads of the median run, by process and kind, busiest first.
    for name, runs in results.items():
        median_run = sorted(runs, key=lambda r: r[4])[len(runs) // 2]
        busiest = sorted(median_run[5].items(), key=lambda item: -item[1])
        parts = ", ".join(f"{process}/{thread} {rate:.1f}" for (process, thread), rate in busiest if rate >= 0.05)
        print(f"{name} wake-ups (per second, median run {median_run[4]:.1f}): {parts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="warm-up rounds, not counted (default 1)")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after settling (default 5)")
    parser.add_argument("--window", type=float, default=30.0, help="seconds measured (default 30)")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                        help="Release build folder (default: build-bench in the checkout)")
    parser.add_argument("--previous", type=Path,
                        help="another build folder whose quillmarsh-e2e runs in the same rounds")
    parser.add_argument("--no-build", action="store_true", help="use the build folders as they are")
    args = parser.parse_args()
    if args.rounds < 1 or args.warmup < 0:
        parser.error("--rounds must be at least 1 and --warmup not negative")
    startup.require_session_tools()

    build_dir = args.build_dir.resolve()
    previous = args.previous.resolve() if args.previous else None
    if not args.no_build:
        startup.build_targets(build_dir, "quillmarsh-e2e", "bench_plain_webview", "bench_first_paint")
    port = startup.app_port(build_dir)
    if previous is not None and startup.app_port(previous) != port:
        raise MeasureError("the two builds look for the web app on different ports")

    work_dir = Path(tempfile.mkdtemp(prefix="qm-bench-offline-"))
    static_dir = work_dir / "static"
    static_dir.mkdir()
    (static_dir / "index.html").write_text(STATIC_PAGE)
    shutil.copy(REPO / "web" / "mark.png", static_dir / "mark.png")
    tools = build_dir / "bench" / "offline_screen"
    programs = {
        "plain": ([str(build_dir / "bench" / "startup" / "bench_plain_webview"), str(static_dir)], "plain"),
        "program": ([str(build_dir / "quillmarsh-e2e")], "program"),
    }
    if previous is not None:
        programs["previous"] = ([str(previous / "quillmarsh-e2e")], "program")
    for argv, _ in programs.values():
        if not os.access(argv[0], os.X_OK):
            raise MeasureError(f"{argv[0]} is not built")

    with startup.server_and_session(lambda: RefusingWebApp(port), work_dir) as (server, session):
        results = {name: [] for name in programs}
        print(f"{'run':<6}{'which':<10}{'first paint ms':>16}{'CPU cores':>11}{'PSS MiB':>10}{'wake-ups/s':>12}")
        for round_index in range(args.warmup + args.rounds):
            warm = round_index < args.warmup
            for name, (argv, kind) in programs.items():
                run = measure(name, argv, kind, session, server, work_dir, round_index, tools, args)
                tag = "warm" if warm else str(round_index - args.warmup + 1)
                print(f"{tag:<6}{name:<10}{run[0]:>16.0f}{run[1]:>11.3f}{run[2] / 1024:>10.1f}{run[4]:>12.1f}",
                      flush=True)
                if not warm:
                    results[name].append(run)
        print_summary(results)


if __name__ == "__main__":
    startup.run_main(main)
