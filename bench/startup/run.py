#!/usr/bin/env python3
"""Start-up benchmark: the program against a plain webview window showing the same welcome page.

Builds both (Release) when needed, starts a virtual display, a private session bus and a stand-in
web-app server on 127.0.0.1:47801, then launches the plain window and the program in turns, each
with fresh home and XDG folders, and measures for every launch:

  start-up   time from just before the process is started to the arrival of the welcome page's
             first probe request (HEAD /favicon.ico?online=<ms>) at the server;
  memory     total proportional set size (PSS) of the process and all its descendants (the web
             and network processes) two seconds after that probe.

Prints every run, the medians and the ratios program/plain. Exits non-zero only when something
could not be measured, never because a figure misses its target. Standard library only.

The other benchmarks import this script for the helpers they share with it: the display and bus
session, the stand-in web-app server, one launch and its processes, the build and the entry point.
"""

import argparse
import contextlib
import http.server
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
APP_HOST = "127.0.0.1"
APP_PORT = 47801  # the web-app origin built into quillmarsh-e2e
TARGET_RATIO = 1.15

PORT_WAIT_S = 60  # the end-to-end tests use the same port; wait for them to let it go
SESSION_START_S = 15
PROBE_DEADLINE_S = 30
SETTLE_S = 2.0
STOP_GRACE_S = 3
PAUSE_S = 0.5  # between launches, so that one launch's teardown does not overlap the next one's start


class MeasureError(Exception):
    """Something the benchmark needs could not be started or measured."""


def run_main(main):
    """Runs a benchmark's main(). When something could not be measured, the script says why and exits
    with status 1; an interrupt ends it with status 130."""
    try:
        main()
    except MeasureError as error:
        print(f"run.py: {error}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)


# The stand-in web-app server -----------------------------------------------------------------


def when_port_free(open_listener, port):
    """What open_listener() returns once it can listen on `port`. The end-to-end tests use the same
    port, so this waits up to PORT_WAIT_S for them to let it go."""
    deadline = time.monotonic() + PORT_WAIT_S
    while True:
        try:
            return open_listener()
        except OSError as error:
            if time.monotonic() > deadline:
                raise MeasureError(f"cannot listen on {APP_HOST}:{port} ({error}); is an end-to-end "
                                   "test or another benchmark running?")
            time.sleep(1)


class StandInServer(http.server.ThreadingHTTPServer):
    """An HTTP stand-in for the web app on 127.0.0.1:`port`, serving on a thread of its own from
    start() until close(). A subclass's constructor takes the port alone."""

    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, port, handler):
        super().__init__((APP_HOST, port), handler)
        self.port = port

    @classmethod
    def start(cls, port):
        server = when_port_free(lambda: cls(port), port)
        threading.Thread(target=server.serve_forever, name=cls.__name__, daemon=True).start()
        return server

    def handle_error(self, request, client_address):
        # A launch that is stopped resets its open connections; that is expected, not worth a trace.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def close(self):
        self.shutdown()
        self.server_close()


class ProbeServer(StandInServer):
    """Answers the welcome page's probe with 204 and records when the first one of a run arrived.

    A run arms the server with its launch time and its process. Only a probe whose "online" value
    (the page's clock in milliseconds) is not older than the launch, and whose connection belongs to
    a process of that launch, counts: the end-to-end tests use the same port, and a program of theirs
    started on this machine meanwhile must not be taken for the one measured.
    """

    def __init__(self, port):
        super().__init__(port, ProbeHandler)
        self._lock = threading.Lock()
        self._arrived = threading.Event()
        self._not_before_ms = None
        self._root = None
        self._arrival = None
        self.foreign_probes = 0

    def arm(self, not_before_ms, root):
        with self._lock:
            self._arrived.clear()
            self._not_before_ms = not_before_ms
            self._root = root
            self._arrival = None

    def note_probe(self, arrival, online, client_port):
        with self._lock:
            if self._root is None or self._arrival is not None:
                return
            if not online.isdigit() or int(online) < self._not_before_ms:
                return
            if not connection_owned_by(client_port, self.port, process_tree(self._root)):
                self.foreign_probes += 1
                return
            self._arrival = arrival
            self._arrived.set()

    def wait_probe(self, timeout):
        """The monotonic arrival time of this run's first probe, or None."""
        if not self._arrived.wait(timeout):
            return None
        with self._lock:
            return self._arrival


def socket_inodes(local_port, remote_port):
    """Inodes of the loopback TCP sockets from `local_port` to `remote_port`."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, remote, inode = fields[1], fields[2], fields[9]
            if int(local.rsplit(":", 1)[1], 16) == local_port and int(remote.rsplit(":", 1)[1], 16) == remote_port:
                inodes.add(inode)
    return inodes


def connection_owned_by(client_port, server_port, pids):
    """Whether one of `pids` holds the client end of the connection from `client_port`."""
    wanted = {f"socket:[{inode}]" for inode in socket_inodes(client_port, server_port)}
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}") in wanted:
                        return True
                except OSError:
                    continue
        except OSError:
            continue
    return False


class ProbeHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    DASHBOARD = b"<!doctype html><title>Dashboard</title><body style='background:#0b0f14'></body>"

    def do_GET(self):
        arrival = time.monotonic()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/favicon.ico":
            online = urllib.parse.parse_qs(url.query).get("online")
            if online:
                self.server.note_probe(arrival, online[0], self.client_address[1])
            self.send_response(204)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/dashboard":
            # The page moves here about two seconds after the probe; a small page keeps that move
            # the same for both programs.
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(self.DASHBOARD)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(self.DASHBOARD)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    # The probe is a HEAD request; the same answers, without a body.
    do_HEAD = do_GET

    def log_message(self, *args):
        pass


def start_server():
    return ProbeServer.start(APP_PORT)


# The session: display and bus ----------------------------------------------------------------


def read_line_from(fd, timeout, what):
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise MeasureError(f"{what} did not start within {timeout} s")
        chunk = os.read(fd, 4096)
        if not chunk:
            raise MeasureError(f"{what} ended before it started")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


def start_reporting(argv, log, what, env=None):
    """Starts a helper that writes one line (its display or address) to the descriptor it is given."""
    read_end, write_end = os.pipe()
    argv = [arg.replace("{fd}", str(write_end)) for arg in argv]
    try:
        process = subprocess.Popen(argv, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, start_new_session=True, env=env)
    except OSError as error:
        raise MeasureError(f"cannot start {what}: {error}")
    os.close(write_end)
    try:
        return process, read_line_from(read_end, SESSION_START_S, what)
    except MeasureError:
        stop_group(process)
        raise
    finally:
        os.close(read_end)


class Session:
    """Xvfb on a free display and a private session bus, for the life of the benchmark."""

    def __init__(self, work_dir):
        self.processes = []
        self.log = open(work_dir / "session.log", "wb")
        base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        xvfb, number = start_reporting(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            self.log, "Xvfb", base_env)
        self.processes.append(xvfb)
        self.display = ":" + number
        bus, self.bus_address = start_reporting(
            ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"], self.log, "dbus-daemon",
            dict(base_env, DISPLAY=self.display))
        self.processes.append(bus)

    def close(self):
        for process in reversed(self.processes):
            stop_group(process)
        self.log.close()


def require_session_tools():
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            raise MeasureError(f"{tool} is not installed (scripts/packages.txt lists it)")


@contextlib.contextmanager
def server_and_session(start_server, work_dir):
    """The stand-in server that start_server() returns and a Session, for the block's life. Then both
    stop (the server by its close()) and `work_dir` is removed, unless something could not be
    measured: then its logs are kept, and named."""
    server = session = None
    keep = False
    try:
        server = start_server()
        session = Session(work_dir)
        yield server, session
    except MeasureError:
        keep = True
        print(f"logs kept in {work_dir}", file=sys.stderr)
        raise
    finally:
        if session is not None:
            session.close()
        if server is not None:
            server.close()
        if not keep:
            shutil.rmtree(work_dir, ignore_errors=True)


# One launch ----------------------------------------------------------------------------------


def proc_stat(pid):
    """(ppid, session id) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The name may hold blanks and parentheses; the fields after its closing one are plain.
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[3])


def process_tree(root):
    """The root and every process that descends from it or that shares its session."""
    parents, sessions = {}, {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat is not None:
                parents[int(entry)], sessions[int(entry)] = stat
    tree = {root} | {pid for pid, sid in sessions.items() if sid == root}
    grew = True
    while grew:
        children = {pid for pid, ppid in parents.items() if ppid in tree} - tree
        tree |= children
        grew = bool(children)
    return {pid for pid in tree if pid in parents}


def pss_kib(pid):
    """The PSS of one process in KiB, or None when it has gone in the meantime."""
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except (OSError, ValueError):
        return None
    return None


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def stop_group(process):
    """SIGTERM to the process group, SIGKILL after a grace period; reaps the leader."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(STOP_GRACE_S)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def launch_environment(session, folder):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "DISPLAY": session.display,
        "DBUS_SESSION_BUS_ADDRESS": session.bus_address,
        "GDK_BACKEND": "x11",
        "HOME": str(folder / "home"),
        "XDG_CONFIG_HOME": str(folder / "config"),
        "XDG_DATA_HOME": str(folder / "data"),
        "XDG_CACHE_HOME": str(folder / "cache"),
        "XDG_STATE_HOME": str(folder / "state"),
        "XDG_RUNTIME_DIR": str(folder / "runtime"),
    }
    for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                "XDG_RUNTIME_DIR"):
        Path(env[key]).mkdir(mode=0o700)
    return env


def new_launch(name, session, work_dir, index):
    """(folder, environment) of a launch: after a pause, a folder of its own in `work_dir`, holding its
    fresh home and XDG folders."""
    time.sleep(PAUSE_S)
    folder = Path(tempfile.mkdtemp(prefix=f"{name}-{index:02d}-", dir=work_dir))
    return folder, launch_environment(session, folder)


def start_launch(argv, env, folder, log):
    """The launch's process, in a session and process group of its own, writing to `log`."""
    try:
        return subprocess.Popen(argv, env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, start_new_session=True)
    except OSError as error:
        raise MeasureError(f"cannot start {argv[0]}: {error}")


def stop_launch(process, members):
    """Stops the launch's process group, then those of its `members` that left the group (none are
    expected)."""
    stop_group(process)
    for pid in members - {process.pid}:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def expect_running(process, run, log_path, when=""):
    """Fails the run named `run` when its process has ended (`when`: " before its probe" and the like)."""
    if process.poll() is not None:
        raise MeasureError(f"{run} ended with status {process.returncode}{when} (output: {log_path})")


def wait_while_running(process, wait, deadline_s, what, run, log_path):
    """The first answer other than None of `wait(timeout)`, asked again until `deadline_s` seconds
    have passed; fails the run named `run` when its process ends first or nothing comes (`what`)."""
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        expect_running(process, run, log_path, f" before its {what}")
        seen = wait(0.05)
        if seen is not None:
            return seen
    raise MeasureError(f"{run}: no {what} within {deadline_s} s (output: {log_path})")


def pss_readings(pids, root=None, run=None):
    """[(process name, PSS KiB)] of those of `pids` still there, in pid order. When the PSS of `root`
    cannot be read, the run named `run` cannot be measured."""
    readings = []
    for pid in sorted(pids):
        kib = pss_kib(pid)
        if kib is None:
            if pid == root:
                raise MeasureError(f"{run}: cannot read the PSS of {pid}")
            continue
        readings.append((process_name(pid), kib))
    return readings


def pss_by_name(readings):
    """{process name: PSS KiB} summed over the processes of each name."""
    by_process = {}
    for label, kib in readings:
        by_process[label] = by_process.get(label, 0) + kib
    return by_process


def measure(name, argv, session, server, work_dir, index):
    """One launch: (start-up ms, PSS KiB, number of processes, {process name: PSS KiB})."""
    folder, env = new_launch(name, session, work_dir, index)
    log_path = folder / "output.log"
    with open(log_path, "wb") as log:
        not_before_ms = int(time.time() * 1000)
        start = time.monotonic()
        process = start_launch(argv, env, folder, log)
        # Armed only now that the process exists, which is well before its page can probe.
        server.arm(not_before_ms, process.pid)
        members = set()
        try:
            run = f"{name} run {index}"
            arrival = wait_while_running(process, server.wait_probe, PROBE_DEADLINE_S, "probe", run, log_path)
            startup_ms = (arrival - start) * 1000

            time.sleep(max(0.0, arrival + SETTLE_S - time.monotonic()))
            expect_running(process, run, log_path, " after its probe")
            members = process_tree(process.pid)
            readings = pss_readings(members, process.pid, run)
            by_process = pss_by_name(readings)
            return startup_ms, sum(by_process.values()), len(readings), by_process
        finally:
            stop_launch(process, members)


# Building and reporting ----------------------------------------------------------------------


def build(build_dir):
    cache = build_dir / "CMakeCache.txt"
    release = cache.exists() and "CMAKE_BUILD_TYPE:STRING=Release\n" in cache.read_text()
    commands = []
    if not release:
        commands.append(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
                         "-DCMAKE_BUILD_TYPE=Release"])
    commands.append(["cmake", "--build", str(build_dir), "--target", "quillmarsh-e2e", "bench_plain_webview"])
    for command in commands:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            sys.stdout.write(result.stdout.decode(errors="replace")[-4000:])
            raise MeasureError("the build failed: " + " ".join(command))


def build_targets(build_dir, *targets):
    """Builds `targets` in `build_dir`, configuring a Release build there first when it holds none."""
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    result = subprocess.run(["cmake", "--build", str(build_dir), "--target", *targets],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace")[-4000:])
        raise MeasureError(f"the build in {build_dir} failed")


def app_port(build_dir):
    """The web app's port in the build's QM_E2E_APP_URL, or its default."""
    cache = build_dir / "CMakeCache.txt"
    text = cache.read_text() if cache.exists() else ""
    match = re.search(r"^QM_E2E_APP_URL:\w+=http://127\.0\.0\.1:(\d+)$", text, re.M)
    return int(match.group(1)) if match else APP_PORT


def mib(kib):
    return kib / 1024


def print_summary(results):
    plain_ms = statistics.median(r[0] for r in results["plain"])
    program_ms = statistics.median(r[0] for r in results["program"])
    plain_kib = statistics.median(r[1] for r in results["plain"])
    program_kib = statistics.median(r[1] for r in results["program"])
    time_ratio, pss_ratio = program_ms / plain_ms, program_kib / plain_kib

    def verdict(ratio):
        return "within target" if ratio <= TARGET_RATIO else "ABOVE target"

    print()
    print(f"{'median':<10}{'start-up ms':>14}{'PSS MiB':>12}")
    print(f"{'plain':<10}{plain_ms:>14.0f}{mib(plain_kib):>12.1f}")
    print(f"{'program':<10}{program_ms:>14.0f}{mib(program_kib):>12.1f}")
    print(f"ratio program/plain: start-up {time_ratio:.3f} ({verdict(time_ratio)}), "
          f"PSS {pss_ratio:.3f} ({verdict(pss_ratio)}); target <= {TARGET_RATIO}")
    # Launches of one round ran back to back, under the same load; their differences show the
    # program's own cost even when the machine's load moves both medians.
    time_diff = statistics.median(b[0] - a[0] for a, b in zip(results["plain"], results["program"]))
    pss_diff = statistics.median(b[1] - a[1] for a, b in zip(results["plain"], results["program"]))
    print(f"median difference program-plain within a round: start-up {time_diff:+.0f} ms, "
          f"PSS {mib(pss_diff):+.1f} MiB")
    for name in ("plain", "program"):
        # The median run's processes, to show where the memory goes.
        runs = sorted(results[name], key=lambda r: r[1])
        parts = ", ".join(f"{label} {mib(kib):.1f}" for label, kib in sorted(runs[len(runs) // 2][3].items()))
        print(f"{name} processes (MiB, median run): {parts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15, help="measured rounds (default 15)")
    parser.add_argument("--warmup", type=int, default=2, help="warm-up rounds, not counted (default 2)")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                        help="Release build folder (default: build-bench in the checkout)")
    parser.add_argument("--no-build", action="store_true", help="use the build folder as it is")
    args = parser.parse_args()
    if args.rounds < 1 or args.warmup < 0:
        parser.error("--rounds must be at least 1 and --warmup not negative")
    require_session_tools()

    build_dir = args.build_dir.resolve()
    if not args.no_build:
        build(build_dir)
    programs = {
        "plain": [str(build_dir / "bench" / "startup" / "bench_plain_webview"), str(REPO / "web")],
        "program": [str(build_dir / "quillmarsh-e2e")],
    }
    for argv in programs.values():
        if not os.access(argv[0], os.X_OK):
            raise MeasureError(f"{argv[0]} is not built")

    work_dir = Path(tempfile.mkdtemp(prefix="qm-bench-startup-"))
    with server_and_session(start_server, work_dir) as (server, session):
        results = {"plain": [], "program": []}
        print(f"{'run':<6}{'which':<10}{'start-up ms':>14}{'PSS MiB':>12}{'processes':>11}")
        total = args.warmup + args.rounds
        for round_index in range(total):
            warm = round_index < args.warmup
            for name, argv in programs.items():
                run = measure(name, argv, session, server, work_dir, round_index)
                startup_ms, kib, count, _ = run
                tag = "warm" if warm else str(round_index - args.warmup + 1)
                print(f"{tag:<6}{name:<10}{startup_ms:>14.0f}{mib(kib):>12.1f}{count:>11}", flush=True)
                if not warm:
                    results[name].append(run)
        print_summary(results)
        if server.foreign_probes:
            print(f"ignored {server.foreign_probes} probe(s) from programs not under measurement")


if __name__ == "__main__":
    run_main(main)
