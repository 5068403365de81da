#!/usr/bin/env python3
"""Web-app memory benchmark: what the program costs once the web app's page shows.

Launches, in turns, a plain WebKitGTK window that loads the web app's stand-in page directly and the
program, which opens the same page through its welcome page (with --baseline, also the program as it
was at another revision), each with fresh home and XDG folders, and measures for every launch:

  memory     total proportional set size (PSS, from /proc/<pid>/smaps_rollup) of the process and
             all its descendants (the WebKit web and network processes) 20 s after the page's load
             event, which the page reports to the stand-in server;
  load       time from just before the launch to that report (the program's includes its welcome
             page, which opens the web app about 2.1 s after its script starts).

Prints every run, the medians with their ranges, the ratio program/plain of each round (median and
range), and the memory per process of the median run. Exits non-zero only when something could not be
measured, never because a figure misses its target. Standard library only; reuses the start-up
benchmark's display, bus and process helpers and the idle benchmark's baseline build.
"""

import argparse
import http.server
import importlib.util
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "startup"))
import run as startup  # noqa: E402  (the start-up benchmark's helpers)

REPO = Path(__file__).resolve().parents[2]
# The idle benchmark's baseline build. Its own `import run` finds the module imported above, so the
# two share one MeasureError.
_idle_spec = importlib.util.spec_from_file_location("idle_tray_bench", REPO / "bench" / "idle_tray" / "run.py")
idle = importlib.util.module_from_spec(_idle_spec)
_idle_spec.loader.exec_module(idle)
MeasureError = startup.MeasureError
mib = startup.mib

TARGET_RATIO = 1.05
LOAD_DEADLINE_S = 60
AFTER_LOAD_S = 20.0

# The web app's stand-in: a dashboard that its own script builds, as a single-page app does (a
# header, a side bar, four figures, a chart and a table of 400 invoices), then reports its load.
STAND_IN_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quillmarsh</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  * { box-sizing: border-box; }
  html, body { height: 100%; margin: 0; }
  body { display: grid; grid-template: 56px 1fr / 220px 1fr; background: #0b0f14; color: #e8eef3;
         font: 14px/1.45 system-ui, "DejaVu Sans", sans-serif; }
  header { grid-column: 1 / 3; display: flex; align-items: center; gap: 16px; padding: 0 20px;
           border-bottom: 1px solid #1d2833; }
  header input { margin-left: auto; width: 280px; padding: 6px 10px; border: 1px solid #2a3845;
                 border-radius: 6px; background: #121a22; color: inherit; }
  nav { padding: 16px 12px; border-right: 1px solid #1d2833; }
  nav a { display: block; padding: 7px 10px; border-radius: 6px; color: #a3b1bf; text-decoration: none; }
  nav a.on { background: #12303a; color: #00e5d4; }
  main { overflow: auto; padding: 20px 24px; }
  .figures { display: grid; grid-template-columns: repeat(4, 1fr); gap: 14px; }
  .figure { padding: 14px 16px; border: 1px solid #1d2833; border-radius: 10px; background: #101820; }
  .figure b { display: block; font-size: 22px; }
  svg { display: block; width: 100%; height: 160px; margin: 18px 0; }
  table { width: 100%; border-collapse: collapse; }
  th, td { padding: 6px 8px; border-bottom: 1px solid #1a242e; text-align: left; white-space: nowrap; }
  td.amount { text-align: right; font-variant-numeric: tabular-nums; }
  .state { padding: 1px 8px; border-radius: 999px; font-size: 12px; }
  .ok { background: #0e3b2e; color: #5be3a8; } .dup { background: #3b2a0e; color: #f2b45a; }
  .open { background: #1b2a3b; color: #8fb8ff; }
</style></head>
<body>
<header><strong>Quillmarsh</strong><span>Invoices</span><input placeholder="Search invoices"></header>
<nav><a class="on" href="#">Dashboard</a><a href="#">Invoices</a><a href="#">Duplicates</a>
  <a href="#">Planning</a><a href="#">Suppliers</a><a href="#">Settings</a></nav>
<main id="main"></main>
<script>
  "use strict";
  const main = document.getElementById("main");
  const states = [["ok", "Validated"], ["dup", "Possible duplicate"], ["open", "Open"]];
  const invoices = [];
  for (let i = 0; i < 400; i++) {
    invoices.push({ number: "INV-" + (24000 + i), supplier: "Supplier " + ((i * 37) % 91),
                    date: new Date(2026, i % 12, 1 + (i % 28)).toISOString().slice(0, 10),
                    amount: ((i * 7919) % 100000) / 100, state: states[i % 3] });
  }
  const figures = document.createElement("section");
  figures.className = "figures";
  for (const [label, value] of [["Invoices this month", "1,284"], ["Validated", "1,102"],
                                ["Possible duplicates", "37"], ["Due this week", "€ 48,210.55"]]) {
    const box = document.createElement("div");
    box.className = "figure";
    box.innerHTML = "<span></span><b></b>";
    box.firstChild.textContent = label;
    box.lastChild.textContent = value;
    figures.appendChild(box);
  }
  main.appendChild(figures);
  const bars = Array.from({ length: 12 }, (_, m) => 30 + ((m * 53) % 110));
  main.insertAdjacentHTML("beforeend", '<svg viewBox="0 0 600 160" preserveAspectRatio="none">' +
      bars.map((h, m) => '<rect x="' + (m * 50 + 8) + '" y="' + (160 - h) + '" width="34" height="' + h +
                         '" rx="4" fill="#0a8fa8"/>').join("") + "</svg>");
  const table = document.createElement("table");
  table.innerHTML = "<thead><tr><th>Number</th><th>Supplier</th><th>Date</th><th>Amount</th>" +
                    "<th>State</th></tr></thead>";
  const body = document.createElement("tbody");
  for (const invoice of invoices) {
    const row = body.insertRow();
    row.insertCell().textContent = invoice.number;
    row.insertCell().textContent = invoice.supplier;
    row.insertCell().textContent = invoice.date;
    const amount = row.insertCell();
    amount.className = "amount";
    amount.textContent = invoice.amount.toFixed(2);
    const state = document.createElement("span");
    state.className = "state " + invoice.state[0];
    state.textContent = invoice.state[1];
    row.insertCell().appendChild(state);
  }
  table.appendChild(body);
  main.appendChild(table);
  addEventListener("load", () => fetch("/loaded", { method: "POST", cache: "no-store" }));
</script>
</body></html>
""".encode()


class StandInWebApp(startup.StandInServer):
    """The web app's stand-in: answers the welcome page's probe, serves the page at /dashboard, and
    notes when the launch under measurement reports the page's load.

    A run arms the server with its process. Only a report whose connection belongs to a process of
    that launch counts: an end-to-end test started on the same port meanwhile is not taken for it.
    """

    def __init__(self, port):
        super().__init__(port, StandInHandler)
        self._lock = threading.Lock()
        self._loaded = threading.Event()
        self._root = None
        self._arrival = None

    def arm(self, root):
        with self._lock:
            self._loaded.clear()
            self._root = root
            self._arrival = None

    def note_load(self, arrival, client_port):
        with self._lock:
            if self._root is None or self._arrival is not None:
                return
            if not startup.connection_owned_by(client_port, self.port, startup.process_tree(self._root)):
                return
            self._arrival = arrival
            self._loaded.set()

    def wait_load(self, timeout):
        """The monotonic arrival time of this run's load report, or None."""
        if not self._loaded.wait(timeout):
            return None
        with self._lock:
            return self._arrival


class StandInHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body=b"", content_type=None):
        self.send_response(status)
        self.send_header("Cache-Control", "no-store")
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "GET":
            self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/favicon.ico":
            self.answer(204)
        elif path == "/dashboard":
            self.answer(200, STAND_IN_PAGE, "text/html; charset=utf-8")
        else:
            self.answer(404)

    do_HEAD = do_GET

    def do_POST(self):
        arrival = time.monotonic()
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if urllib.parse.urlsplit(self.path).path == "/loaded":
            self.server.note_load(arrival, self.client_address[1])
            self.answer(204)
        else:
            self.answer(404)

    def log_message(self, *args):
        pass


def measure(name, argv, session, server, work_dir, index):
    """One launch: (load ms, PSS KiB, {process name: PSS KiB}, [PSS KiB of each web process])."""
    folder, env = startup.new_launch(name, session, work_dir, index)
    log_path = folder / "output.log"
    with open(log_path, "wb") as log:
        start = time.monotonic()
        process = startup.start_launch(argv, env, folder, log)
        server.arm(process.pid)
        members = set()
        try:
            run = f"{name} run {index}"
            loaded = startup.wait_while_running(process, server.wait_load, LOAD_DEADLINE_S, "page load", run,
                                                log_path)
            load_ms = (loaded - start) * 1000

            time.sleep(max(0.0, loaded + AFTER_LOAD_S - time.monotonic()))
            startup.expect_running(process, run, log_path, " after its page loaded")
            members = startup.process_tree(process.pid)
            readings = startup.pss_readings(members, process.pid, run)
            by_process = startup.pss_by_name(readings)
            web_processes = [kib for label, kib in readings if label.startswith("WebKitWebProc")]
            return load_ms, sum(by_process.values()), by_process, sorted(web_processes, reverse=True)
        finally:
            startup.stop_launch(process, members)


def print_summary(results):
    print()
    print(f"{'median (range)':<16}{'load ms':>22}{'PSS MiB':>26}")
    medians = {}
    for name, runs in results.items():
        load = [r[0] for r in runs]
        pss = [mib(r[1]) for r in runs]
        medians[name] = statistics.median(pss)
        print(f"{name:<16}{statistics.median(load):>9.0f} ({min(load):.0f}-{max(load):.0f})"
              f"{medians[name]:>12.1f} ({min(pss):.1f}-{max(pss):.1f})")
    for name in results:
        if name == "plain":
            continue
        # Launches of one round ran back to back, under about the same load: their ratio is the
        # steadier figure when other work on the machine moves both.
        ratios = [b[1] / a[1] for a, b in zip(results["plain"], results[name])]
        diffs = [mib(b[1] - a[1]) for a, b in zip(results["plain"], results[name])]
        ratio = statistics.median(ratios)
        print(f"{name}/plain PSS: ratio of the medians {medians[name] / medians['plain']:.3f}; per round "
              f"median {ratio:.3f} (range {min(ratios):.3f}-{max(ratios):.3f}), difference median "
              f"{statistics.median(diffs):+.1f} MiB; {'within' if ratio <= TARGET_RATIO else 'ABOVE'} "
              f"target {TARGET_RATIO}")
    if "baseline" in results:
        # What the program's way to the page costs against the baseline's, launch by launch.
        diffs = [b[0] - a[0] for a, b in zip(results["baseline"], results["program"])]
        print(f"load program-baseline within a round: median {statistics.median(diffs):+.0f} ms "
              f"(range {min(diffs):+.0f} to {max(diffs):+.0f} ms)")
    for name, runs in results.items():
        ordered = sorted(runs, key=lambda r: r[1])
        median_run = ordered[len(ordered) // 2]
        parts = ", ".join(f"{label} {mib(kib):.1f}" for label, kib in sorted(median_run[2].items()))
        webs = " + ".join(f"{mib(kib):.1f}" for kib in median_run[3])
        print(f"{name} processes (MiB, median run): {parts}; web processes {webs}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7, help="measured rounds (default 7)")
    parser.add_argument("--warmup", type=int, default=1, help="warm-up rounds, not counted (default 1)")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                        help="Release build folder (default: build-bench in the checkout)")
    parser.add_argument("--baseline", help="also run the program at this revision, in the same rounds")
    parser.add_argument("--baseline-dir", type=Path, default=REPO / "build-bench-baseline",
                        help="where the baseline's sources and build go (default: build-bench-baseline)")
    parser.add_argument("--no-build", action="store_true", help="use the build folders as they are")
    args = parser.parse_args()
    if args.rounds < 1 or args.warmup < 0:
        parser.error("--rounds must be at least 1 and --warmup not negative")
    startup.require_session_tools()

    build_dir = args.build_dir.resolve()
    baseline_build = args.baseline_dir.resolve() / "build"
    if not args.no_build:
        startup.build_targets(build_dir, "quillmarsh-e2e", "bench_plain_page")
        if args.baseline:
            source = idle.baseline_source(args.baseline, args.baseline_dir.resolve() / "src")
            idle.build_release(source, baseline_build)
    port = startup.app_port(build_dir)
    if args.baseline and startup.app_port(baseline_build) != port:
        raise MeasureError("the two builds look for the web app on different ports")
    page_url = f"http://127.0.0.1:{port}/dashboard"
    programs = {
        "plain": [str(build_dir / "bench" / "web_app_memory" / "bench_plain_page"), page_url],
        "program": [str(build_dir / "quillmarsh-e2e")],
    }
    if args.baseline:
        programs["baseline"] = [str(baseline_build / "quillmarsh-e2e")]
    for argv in programs.values():
        if not os.access(argv[0], os.X_OK):
            raise MeasureError(f"{argv[0]} is not built")

    work_dir = Path(tempfile.mkdtemp(prefix="qm-bench-web-app-memory-"))
    with startup.server_and_session(lambda: StandInWebApp.start(port), work_dir) as (server, session):
        results = {name: [] for name in programs}
        print(f"{'run':<6}{'which':<10}{'load ms':>10}{'PSS MiB':>10}   web processes (MiB)")
        for round_index in range(args.warmup + args.rounds):
            warm = round_index < args.warmup
            for name, argv in programs.items():
                run = measure(name, argv, session, server, work_dir, round_index)
                tag = "warm" if warm else str(round_index - args.warmup + 1)
                webs = " + ".join(f"{mib(kib):.1f}" for kib in run[3])
                print(f"{tag:<6}{name:<10}{run[0]:>10.0f}{mib(run[1]):>10.1f}   {webs}", flush=True)
                if not warm:
                    results[name].append(run)
        print_summary(results)


if __name__ == "__main__":
    startup.run_main(main)
