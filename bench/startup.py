#!/usr/bin/env python3
"""Start-up of srvhatch on the sample configuration: the time from the start of the process until
every port of the configuration accepts connections, and the resident memory once it idles.

    python3 bench/startup.py --srvhatch build/release/bin/srvhatch [--ldif examples/hatcher.ldif]
                             [--runs 5]

The ports are the zelPort, zelOperatorPort and zelUUIDPort values of the file. The sample's
operator port needs the default operator password: the script makes a random one for its runs in
a private file. Run it from the top of the source tree (the sample's paths are relative to it)
on an optimised build; a sanitizer build measures the sanitizer. Modules come from lib/ beside
the program's bin/ unless HQ_MODULE_DIR says otherwise."""

import argparse
import os
import re
import secrets
import signal
import socket
import statistics
import subprocess
import tempfile
import time

PORT_ATTRIBUTES = re.compile(r"^zel(?:Port|OperatorPort|UUIDPort):\s*(\d+)\s*$", re.M)


def configured_ports(path):
    with open(path, encoding="utf-8") as f:
        return sorted({int(p) for p in PORT_ATTRIBUTES.findall(f.read())})


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def resident_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(srvhatch, ldif, password_file, ports, idle_seconds):
    begin = time.monotonic()
    process = subprocess.Popen([srvhatch, "--ldif", ldif, "--log-level", "warn",
                                "--operator-password-file", password_file],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        pending = set(ports)
        while pending:
            if process.poll() is not None:
                raise SystemExit(f"srvhatch ended with status {process.returncode}:\n"
                                 + process.stderr.read())
            pending = {p for p in pending if not accepting(p)}
            if time.monotonic() - begin > 30:
                raise SystemExit(f"ports {sorted(pending)} never accepted")
        ready = time.monotonic() - begin
        time.sleep(idle_seconds)
        return ready, resident_kib(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--srvhatch", required=True)
    parser.add_argument("--ldif", default="examples/hatcher.ldif")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=1.0, help="seconds idle before reading memory")
    args = parser.parse_args()
    ports = configured_ports(args.ldif)
    with tempfile.TemporaryDirectory() as folder:
        password_file = os.path.join(folder, "operator-password")
        with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(secrets.token_urlsafe(18) + "\n")
        results = [one_run(args.srvhatch, args.ldif, password_file, ports, args.idle)
                   for _ in range(args.runs)]
    ready = [r[0] * 1000 for r in results]
    memory = [r[1] for r in results]
    print(f"ports {ports}")
    print(f"start to all ports listening: median {statistics.median(ready):.1f} ms, "
          f"min {min(ready):.1f} ms, max {max(ready):.1f} ms ({args.runs} runs)")
    print(f"idle resident memory: median {statistics.median(memory)} KiB")


if __name__ == "__main__":
    main()
