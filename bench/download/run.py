#!/usr/bin/env python3
"""Installer download: the program's download code against `curl -o` of the same file.

Serves a file of --size MiB that begins with "MZ" from a loopback server (sendfile, so the
server is not the bottleneck), then alternates downloads by curl and by the program's code.
Prints the median throughput of each, their ratio and the program's resident-memory growth
during its downloads. Figures only; nothing passes or fails.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading


def serve(path, size):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def handle(conn):
        try:
            send(conn)
        except OSError:
            pass  # the client went away (the program's warm-up request does)

    def send(conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
            with open(path, "rb") as f:
                offset = 0
                while offset < size:
                    sent = os.sendfile(conn.fileno(), f.fileno(), offset, size - offset)
                    if sent <= 0:
                        return
                    offset += sent

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="plivora-bench-download")
    parser.add_argument("--size", type=int, default=512, help="installer size in MiB")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=None, help="where the files go (default: TMPDIR)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="plivora-bench-download-") as work:
        source = os.path.join(work, "Setup.exe")
        size = args.size * 1024 * 1024
        with open(source, "wb") as f:
            f.write(b"MZ")
            block = os.urandom(1024 * 1024)
            written = 2
            while written < size:
                part = block[: min(len(block), size - written)]
                f.write(part)
                written += len(part)
        port = serve(source, size)
        url = f"http://127.0.0.1:{port}/Setup.exe"
        target = os.path.join(work, "curl.out")
        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)

        curl_rates, program_rates, growth = [], [], []
        for run in range(args.runs + 1):  # the first round warms the page cache, uncounted
            # curl's own transfer time, like the program's, leaves process start-up out.
            curl_seconds = float(subprocess.run(
                ["curl", "-s", "-o", target, "-w", "%{time_total}", url],
                check=True, capture_output=True, text=True).stdout)
            os.remove(target)
            out = subprocess.run([args.program, url, downloads], check=True,
                                 capture_output=True, text=True).stdout.split()
            fields = dict(zip(out[0::2], out[1::2]))
            if int(fields["bytes"]) != size:
                sys.exit(f"the program downloaded {fields['bytes']} bytes, not {size}")
            if run == 0:
                continue
            curl_rates.append(size / curl_seconds / 1e6)
            program_rates.append(size / float(fields["seconds"]) / 1e6)
            growth.append(int(fields["rss_growth_kib"]))

        curl_mb = statistics.median(curl_rates)
        program_mb = statistics.median(program_rates)
        print(f"installer: {args.size} MiB over loopback, {args.runs} runs each, alternating")
        print(f"curl -o            median {curl_mb:8.1f} MB/s  (runs: "
              + ", ".join(f"{r:.0f}" for r in curl_rates) + ")")
        print(f"program download   median {program_mb:8.1f} MB/s  (runs: "
              + ", ".join(f"{r:.0f}" for r in program_rates) + ")")
        print(f"throughput ratio program/curl: {program_mb / curl_mb:.3f}  (target >= 0.9)")
        print(f"resident memory growth during the download: max {max(growth) / 1024:.2f} MiB, "
              f"median {statistics.median(growth) / 1024:.2f} MiB  (target <= 4 MiB)")


if __name__ == "__main__":
    main()
