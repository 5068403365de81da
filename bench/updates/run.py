#!/usr/bin/env python3
"""The update benchmark: the program's signature check against `minisign -V`, and its package
download (streamed to a file beside the executable, verified and installed) against curl to
/dev/null, on the same file, key and loopback server, measured in turns. See bench/README.md."""
import argparse
import http.server
import os
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(folder):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)  # noqa: E731
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = Server(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--size-mib", type=int, default=100)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "--build", args.build_dir, "--target", "bench_update"], check=True,
                       stdout=subprocess.DEVNULL)
    tool = os.path.join(args.build_dir, "bench", "updates", "bench_update")
    work = tempfile.mkdtemp(prefix="qm-bench-update-")
    try:
        package = os.path.join(work, "served", "package")
        os.makedirs(os.path.dirname(package))
        with open(package, "wb") as out:
            for _ in range(args.size_mib):
                out.write(os.urandom(1024 * 1024))
        key, secret = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", key, "-s", secret], check=True,
                       stdout=subprocess.DEVNULL)
        signature = package + ".minisig"
        # Signed as a release: the trusted comment names the version that bench_update offers.
        release = ["-t", "quillmarsh 1.0.3"]
        subprocess.run(["minisign", "-S", "-s", secret, "-m", package] + release, check=True,
                       stdout=subprocess.DEVNULL)
        # A valid signature of another file by the same key: the download runs to its end and the check
        # refuses it, so that run times the download and verification without the install's flush.
        other = os.path.join(work, "other")
        with open(other, "wb") as out:
            out.write(b"another file")
        subprocess.run(["minisign", "-S", "-s", secret, "-m", other] + release, check=True,
                       stdout=subprocess.DEVNULL)
        server = serve(os.path.dirname(package))
        url = f"http://127.0.0.1:{server.server_address[1]}/package"
        executable = os.path.join(work, "app", "quillmarsh")
        os.makedirs(os.path.dirname(executable))

        ours_verify, minisign_verify, ours_download, curl_download, growth, full = [], [], [], [], [], []
        for round_number in range(args.rounds + 1):
            # Interleaved: each tool follows the other on the same file, with the page cache warm.
            a = float(subprocess.run([tool, "verify", key, signature, package], check=True,
                                     capture_output=True, text=True).stdout.split()[0])
            b = timed(["minisign", "-V", "-q", "-p", key, "-x", signature, "-m", package])
            shutil.copyfile(sys.executable, executable)
            os.chmod(executable, 0o755)
            refused = subprocess.run([tool, "download", url, other + ".minisig", key, executable],
                                     capture_output=True, text=True)
            if refused.returncode != 1:
                sys.exit("the download with another file's signature was not refused")
            out = refused.stdout.split()
            c = timed(["curl", "-s", "-o", "/dev/null", url])
            installed = subprocess.run([tool, "download", url, signature, key, executable], check=True,
                                       capture_output=True, text=True).stdout.split()
            with open(executable, "rb") as got, open(package, "rb") as want:
                if got.read() != want.read():
                    sys.exit("the installed file is not the package")
            if round_number == 0:
                continue  # warm-up
            ours_verify.append(a)
            minisign_verify.append(b)
            ours_download.append(float(out[0]))
            growth.append(max(int(out[1]), int(installed[1])))
            full.append(float(installed[0]))
            curl_download.append(c)
            print(f"round {round_number}: verify {a:.3f}s vs minisign {b:.3f}s; "
                  f"download {float(out[0]):.3f}s vs curl {c:.3f}s; with install {float(installed[0]):.3f}s; "
                  f"peak RSS +{growth[-1] / 1024:.1f} MiB")
        server.shutdown()

        mib = args.size_mib
        v_ours, v_ref = statistics.median(ours_verify), statistics.median(minisign_verify)
        d_ours, d_ref = statistics.median(ours_download), statistics.median(curl_download)
        print(f"\n{mib} MiB package, {args.rounds} rounds (medians)")
        print(f"verify:   program {v_ours:.3f}s, minisign -V {v_ref:.3f}s, ratio {v_ours / v_ref:.2f} (target <= 1.1)")
        print(f"download: program {mib / d_ours:.0f} MiB/s (streamed to the file beside the executable, hashed, "
              f"checked), curl to /dev/null {mib / d_ref:.0f} MiB/s, speed ratio {d_ref / d_ours:.2f} (target >= 0.8)")
        print(f"with the install (permissions, fsync, rename, folder fsync): {statistics.median(full):.3f}s")
        print(f"peak RSS growth during download and verification: max {max(growth) / 1024:.1f} MiB (target < 16)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
