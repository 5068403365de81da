#!/usr/bin/env python3
"""Download benchmark: a 1 GiB download by the program against `curl -o` of the same file, and
against a plain WebKitGTK window that downloads it with WebKit's own defaults.

Builds quillmarsh-e2e and bench_plain_download (Release) when needed, starts a virtual display, a private session bus and a
stand-in web-app server on the web-app origin built into that program, then starts the program and the
plain window once each, with a fresh home whose user-dirs.dirs points the download folder at
$HOME/Downloads. The dashboard both show is one page-wide link to a 1 GiB attachment. In interleaved
rounds (curl, plain, program, curl, plain, program, ...) it measures:

  curl       wall time of `curl -s -o $HOME/Downloads/curl.bin <url>`, start to exit;
  plain      wall time from the click on the plain window's link (xdotool) until the saved file has all
             its bytes under its final name;
  program    the same for the program's window;
  memory     the resident set size (VmRSS) of the program's own process, and of the program with its
             WebKit processes, sampled every 20 ms: the growth is the largest sample during the download
             minus the last sample before the click.

Each round checks the saved file's size and deletes both files. Prints every round, the medians, the
speed ratio (curl time / program time) and the largest RSS growth. Exits non-zero only when something
could not be measured, never because a figure misses its target. Standard library only.
"""

import argparse
import select
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SIZE = 1 << 30
TARGET_SPEED = 0.8
TARGET_GROWTH_MIB = 32
CHUNK = 4 << 20


class MeasureError(Exception):
    """Something the benchmark needs could not be started or measured."""


def pattern_chunk():
    # Bytes that are not all alike, so that nothing on the way can shortcut them.
    period = bytes((i * 7 + i // 251) % 251 for i in range(251 * 251))
    data = period * (CHUNK // len(period) + 1)
    return data[:CHUNK]


class Server:
    """HTTP/1.1 on 127.0.0.1:<port>: the probe, the dashboard, /ready and the 1 GiB attachment."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock.bind(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise MeasureError(f"127.0.0.1:{port} stayed taken for 60 s")
                time.sleep(1)
        self.sock.listen(64)
        self.chunk = pattern_chunk()
        self.requests = {}
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            connection, _ = self.sock.accept()
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with connection:
            head = b""
            while b"\r\n\r\n" not in head:
                data = connection.recv(65536)
                if not data:
                    return
                head += data
            path = head.split(b" ", 2)[1].split(b"?")[0].decode()
            with self.lock:
                self.requests[path] = self.requests.get(path, 0) + 1
            if path == "/big.bin":
                connection.sendall(
                    b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    b'Content-Disposition: attachment; filename="big.bin"\r\n'
                    b"Content-Length: %d\r\nConnection: close\r\n\r\n" % SIZE)
                view = memoryview(self.chunk)
                left = SIZE
                while left > 0:
                    n = min(left, len(view))
                    connection.sendall(view[:n])
                    left -= n
                return
            if path == "/dashboard":
                body = (b"<!doctype html><title>Quillmarsh</title><body style='margin:0'>"
                        b"<a href='/big.bin' style='display:block;width:100vw;height:100vh'>Download</a>"
                        b"<script>addEventListener('load', () => fetch('/ready'))</script>")
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                                   b"Connection: close\r\n\r\n" % len(body) + body)
                return
            connection.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")

    def count(self, path):
        with self.lock:
            return self.requests.get(path, 0)


def build(build_dir, no_build):
    if not no_build:
        if not (build_dir / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                           check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build_dir, "--target", "quillmarsh-e2e", "bench_plain_download"],
                       check=True, stdout=subprocess.DEVNULL)
    cache = (build_dir / "CMakeCache.txt").read_text()
    match = re.search(r"^QM_E2E_APP_URL:STRING=http://127\.0\.0\.1:(\d+)$", cache, re.M)
    port = int(match.group(1)) if match else 47801
    build_type = re.search(r"^CMAKE_BUILD_TYPE:STRING=(.*)$", cache, re.M)
    return build_dir / "quillmarsh-e2e", build_dir / "bench/download/bench_plain_download", port, build_type.group(1) if build_type else "?"


def read_fd_line(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        if time.monotonic() > deadline:
            return None
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            chunk = os.read(fd, 256)
            if not chunk:
                return None
            data += chunk
    return data.split(b"\n")[0].decode().strip()


def start_with_fd(argv, env, log):
    r, w = os.pipe()
    argv = [a.replace("{fd}", str(w)) for a in argv]
    process = subprocess.Popen(argv, env=env, pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log,
                               start_new_session=True)
    os.close(w)
    line = read_fd_line(r, 15)
    os.close(r)
    if not line:
        raise MeasureError(f"{argv[0]} did not start")
    return process, line


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                children.setdefault(ppid, []).append(int(entry.name))
            except (OSError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


class RssSampler:
    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (time, own KiB, with descendants KiB)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            pids = descendants(self.pid)
            self.samples.append((time.monotonic(), rss_kib(self.pid), sum(rss_kib(p) for p in pids)))
            time.sleep(0.02)

    def growth(self, start, end):
        before = [s for s in self.samples if s[0] < start]
        during = [s for s in self.samples if start <= s[0] <= end]
        if not before or not during:
            raise MeasureError("no memory samples around the download")
        base = before[-1]
        return (max(s[1] for s in during) - base[1]) / 1024, (max(s[2] for s in during) - base[2]) / 1024


def wait_complete(path, deadline_s):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        try:
            if path.stat().st_size == SIZE:
                return time.monotonic()
        except OSError:
            pass
        time.sleep(0.005)
    raise MeasureError(f"{path} did not reach {SIZE} bytes within {deadline_s} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()

    program, plain, port, build_type = build(args.build_dir.resolve(), args.no_build)
    home = Path(tempfile.mkdtemp(prefix="qm-bench-download-"))
    processes = []
    try:
        for sub in ("runtime", ".config", ".local/share", ".cache", "Downloads"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(home / "runtime", 0o700)
        (home / ".config/user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
               "XDG_RUNTIME_DIR": str(home / "runtime"), "XDG_CONFIG_HOME": str(home / ".config"),
               "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache"),
               "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        log = open(home / "session.log", "wb")
        xvfb, number = start_with_fd(["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1000x24", "-nolisten",
                                      "tcp"], env, log)
        processes.append(xvfb)
        env["DISPLAY"] = ":" + number
        bus, address = start_with_fd(["dbus-daemon", "--session", "--nofork", "--print-address={fd}"], env, log)
        processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        server = Server(port)

        def start_window(argv, title):
            ready = server.count("/ready")
            process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=log,
                                       start_new_session=True)
            processes.append(process)
            deadline = time.monotonic() + 60
            while server.count("/ready") <= ready:
                if time.monotonic() > deadline or process.poll() is not None:
                    raise MeasureError(f"{argv[0]}: the dashboard did not become ready within 60 s")
                time.sleep(0.1)
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env,
                                    capture_output=True, text=True).stdout.split()
            if not window:
                raise MeasureError(f"no window {title}")
            return process, window[0]

        dashboard = f"http://127.0.0.1:{port}/dashboard"
        plain_process, plain_window = start_window([str(plain), dashboard], "plain download")
        app, app_window = start_window([str(program)], "Quillmarsh")
        sampler = RssSampler(app.pid)
        url = f"http://127.0.0.1:{port}/big.bin"
        downloads = home / "Downloads"

        def click_and_wait(window):
            requested = server.count("/big.bin")
            start = time.monotonic()
            subprocess.run(["xdotool", "mousemove", "--window", window, "640", "410", "click", "1"], env=env,
                           check=True)
            end = wait_complete(downloads / "big.bin", 600)
            if server.count("/big.bin") != requested + 1:
                raise MeasureError("the click did not make exactly one request")
            return start, end

        curl_s, plain_s, program_s, own_growth, total_growth = [], [], [], [], []
        print(f"{args.rounds} rounds of {SIZE >> 20} MiB, {build_type} build, port {port}")
        for round_number in range(1, args.rounds + 1):
            start = time.monotonic()
            subprocess.run(["curl", "-s", "-o", str(downloads / "curl.bin"), url], check=True)
            curl_s.append(time.monotonic() - start)
            if (downloads / "curl.bin").stat().st_size != SIZE:
                raise MeasureError("curl saved the wrong size")
            (downloads / "curl.bin").unlink()
            time.sleep(1)

            start, end = click_and_wait(plain_window)
            plain_s.append(end - start)
            time.sleep(0.3)
            (downloads / "big.bin").unlink()
            time.sleep(1)

            start, end = click_and_wait(app_window)
            program_s.append(end - start)
            time.sleep(0.3)
            own, total = sampler.growth(start, end)
            own_growth.append(own)
            total_growth.append(total)
            (downloads / "big.bin").unlink()
            print(f"round {round_number}: curl {curl_s[-1]:.2f} s, plain WebKitGTK {plain_s[-1]:.2f} s, "
                  f"program {program_s[-1]:.2f} s, RSS growth {own:+.1f} MiB (program), {total:+.1f} MiB "
                  f"(with its WebKit processes)", flush=True)
            time.sleep(1)
        sampler.stop.set()
        leftovers = sorted(p.name for p in downloads.iterdir())
        if leftovers:
            raise MeasureError(f"files left in the download folder: {leftovers}")
        curl_m, plain_m, program_m = (statistics.median(v) for v in (curl_s, plain_s, program_s))
        rate = lambda seconds: f"{SIZE / seconds / 2**20:.0f} MiB/s"
        print(f"median: curl {curl_m:.2f} s ({rate(curl_m)}), plain WebKitGTK {plain_m:.2f} s ({rate(plain_m)}), "
              f"program {program_m:.2f} s ({rate(program_m)})")
        print(f"speed ratio program/curl: {curl_m / program_m:.2f} (target >= {TARGET_SPEED}); "
              f"program/plain WebKitGTK: {plain_m / program_m:.2f}")
        print(f"largest RSS growth: {max(own_growth):+.1f} MiB program, {max(total_growth):+.1f} MiB with its "
              f"WebKit processes (target < {TARGET_GROWTH_MIB} MiB)")
    finally:
        for process in reversed(processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(process.pid, signal.SIGKILL)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except MeasureError as error:
        print(f"cannot measure: {error}", file=sys.stderr)
        sys.exit(1)
