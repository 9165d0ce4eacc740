#!/usr/bin/env python3
"""Message-queue ramp-up: the time a polling cluster takes to reach N sessions once D messages
wait on its queue, next to (N - Min) x PollingTimeout, the time the looks at the depth alone
take when each look starts at most one session beyond the minimum. The median and the spread of
several runs.

    python3 bench/queue_rampup.py --build build/release [--sessions 5] [--depth 45]
                                  [--wait 2] [--minimum 2] [--runs 3]

Each run is a fresh `hqcluster up` of examples/clusters/queue (a private RabbitMQ broker and one
hatcher; Threshold 10, no maximum), with zelQWait and zelQSessionMin set from --wait and
--minimum, stopped before the next. The clock starts when `hqcluster queue-put` has put the D
messages (each confirmed by the broker) and stops when N queue servers run, which are found in
/proc by the run's settings file in their environment. The queue servers leave the work on the
queue (`hqserver --leave-work`), so the depth stays D. Also reported: how many looks at the
depth the hatcher logged from the put until N sessions ran: each look starts at most one, so
N - Min at least. The first look comes up to one PollingTimeout after the put, so the time may
fall short of the anchor by up to one PollingTimeout. Use an optimised build: a
sanitizer build measures the sanitizer."""

import argparse
import json
import os
import re
import shutil
import tempfile
import time

from cluster_bench import hqcluster, summary

THRESHOLD = 10
LOOK = "[0x823ffa25]"


def derived_example(source, folder, wait, minimum):
    example = os.path.join(folder, "queue")
    shutil.copytree(os.path.join(source, "examples", "clusters", "queue"), example)
    path = os.path.join(example, "queue.ldif")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"(?m)^zelQWait: .*$", f"zelQWait: {wait}", text)
    text = re.sub(r"(?m)^zelQSessionMin: .*$", f"zelQSessionMin: {minimum}", text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return example


def sessions(settings):
    count = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                if not f.read().split(b"\0")[0].endswith(b"/hqserver"):
                    continue
            with open(f"/proc/{name}/environ", "rb") as f:
                if f"HQ_MQ_SETTINGS={settings}".encode() in f.read().split(b"\0"):
                    count += 1
        except OSError:
            continue
    return count


def wait_sessions(settings, count, limit):
    began = time.monotonic()
    while time.monotonic() - began < limit:
        if sessions(settings) >= count:
            return time.monotonic() - began
        time.sleep(0.05)
    return None


def one_run(args, source):
    folder = tempfile.mkdtemp(prefix="hqb")
    run = os.path.join(folder, "run")
    try:
        example = derived_example(source, folder, args.wait, args.minimum)
        up = hqcluster(args.build, "up", "--example", example, "--dir", run,
                       "--log-level", "debug")
        if up.returncode != 0:
            raise SystemExit(f"queue_rampup: hqcluster up failed: {up.stderr}")
        with open(os.path.join(run, "state.json"), encoding="utf-8") as f:
            state = json.load(f)
        settings, log = state["broker"]["settings"], state["hatchers"][0]["log"]
        if wait_sessions(settings, args.minimum, args.limit) is None:
            raise SystemExit("queue_rampup: the minimum sessions did not start")
        with open(log, encoding="utf-8", errors="replace") as f:
            looks_before = f.read().count(LOOK)
        put = hqcluster(args.build, "queue-put", "--dir", run, "--count", str(args.depth))
        if put.returncode != 0:
            raise SystemExit(f"queue_rampup: queue-put failed: {put.stderr}")
        took = wait_sessions(settings, args.sessions, args.limit)
        with open(log, encoding="utf-8", errors="replace") as f:
            looks = f.read().count(LOOK) - looks_before
        return took, looks
    finally:
        hqcluster(args.build, "down", "--dir", run)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build tree (its bin/ holds hqcluster)")
    parser.add_argument("--sessions", type=int, default=5, help="N, the sessions to reach")
    parser.add_argument("--depth", type=int, help="D, the messages put (default the least "
                                                  "that asks for N: 10 x (N - 1) + 1)")
    parser.add_argument("--wait", type=int, default=2, help="PollingTimeout in seconds")
    parser.add_argument("--minimum", type=int, default=2, help="MinimumSessions")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=float, default=300, help="seconds a run may take")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.depth is None:
        args.depth = THRESHOLD * (args.sessions - 1) + 1
    if args.sessions <= args.minimum:
        parser.error("--sessions must be above --minimum")
    if args.depth <= THRESHOLD * (args.sessions - 1):
        parser.error(f"{args.depth} messages do not ask for {args.sessions} sessions "
                     f"(Threshold {THRESHOLD})")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    runs = [one_run(args, source) for _ in range(args.runs)]
    anchor = (args.sessions - args.minimum) * args.wait
    print(f"ramp-up from {args.minimum} to {args.sessions} sessions, depth {args.depth}, "
          f"PollingTimeout {args.wait} s")
    print(summary("seconds to reach N sessions", [r[0] for r in runs]))
    print(f"(N - Min) x PollingTimeout: {anchor} s")
    print(summary("ratio to (N - Min) x PollingTimeout",
                  [r[0] / anchor for r in runs if r[0] is not None]))
    print(summary(f"looks at the depth from the put to N sessions (N - Min = "
                  f"{args.sessions - args.minimum})", [r[1] for r in runs if r[0] is not None]))


if __name__ == "__main__":
    main()
