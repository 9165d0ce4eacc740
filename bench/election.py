#!/usr/bin/env python3
"""Time to one parent: N hatchers of examples/clusters/peers started together by hqcluster until
they form one star (one parent that counts N-1 "ActivePeers", every child naming it in
"LoadBalancingParent"), and after a SIGKILL of that parent until the others form one again. The
median and the spread of several runs. The runs are idle (no client is placed), so the time
after a kill is that of a cluster nobody uses: up to the interval at which a child contacts its
parent, a minute less RUXLB_REPAIR_TIMEOUT (30 s by default; see IDLE_NOTE).

    python3 bench/election.py --build build/release [--hatchers 3] [--runs 5] [--limit 300]

Each run is a fresh `hqcluster up` in a folder of its own, stopped before the next; a run that
finds no star within --limit seconds counts as the limit and is reported. Use an optimised
build: a sanitizer build measures the sanitizer."""

import argparse
import json
import os
import shutil
import tempfile
import time

from cluster_bench import hqcluster, summary

CLUSTER = "A5LS0301.AW000301"
# Why the failover here takes up to half a minute, and seconds when clients are placed.
IDLE_NOTE = """\
  (no client is placed during these runs: a child learns that its parent is gone only when it
  next contacts it, a minute less RUXLB_REPAIR_TIMEOUT after the last contact (30 s by
  default), and then looks for a new parent. With
  clients arriving through the children, the first placement a child forwards to the dead
  parent fails and the search begins at once: a new parent within seconds.)"""


def view(build, folder, index):
    done = hqcluster(build, "peers", "--dir", folder, "--hatcher", str(index), "--cluster",
                     CLUSTER)
    if done.returncode != 0:
        return None
    lines = dict(line.split("\t", 1) for line in done.stdout.splitlines() if "\t" in line)
    active = lines.get("active-peers")
    return lines.get("*"), None if active is None else int(active)


def one_star(build, folder, alive, names):
    views = [view(build, folder, i) for i in alive]
    if any(v is None for v in views) or len({v[0] for v in views}) != 1:
        return None
    parent = views[0][0]
    on_parent = [i for i in alive if names[i] == parent]
    if len(on_parent) != 1 or views[alive.index(on_parent[0])][1] != len(alive) - 1:
        return None
    return on_parent[0]


def wait_star(build, folder, alive, names, limit):
    began = time.monotonic()
    while time.monotonic() - began < limit:
        parent = one_star(build, folder, alive, names)
        if parent is not None:
            return parent, time.monotonic() - began
        time.sleep(0.5)
    return None, limit


def one_run(args):
    folder = tempfile.mkdtemp(prefix="hqe")
    try:
        began = time.monotonic()
        # Only the hatchers that run are defined, as in the end-to-end tests: a defined hatcher
        # that never starts is a peer every other one keeps trying.
        up = hqcluster(args.build, "up", "--example", "peers", "--dir", folder, "--hatchers",
                       str(args.hatchers), "--defined", str(args.hatchers))
        if up.returncode != 0:
            raise SystemExit(f"election: hqcluster up failed: {up.stderr}")
        started = time.monotonic() - began
        with open(os.path.join(folder, "state.json"), encoding="utf-8") as f:
            names = [h["peerName"] for h in json.load(f)["hatchers"]]
        alive = list(range(args.hatchers))
        parent, first = wait_star(args.build, folder, alive, names, args.limit)
        again = None
        if parent is not None:
            hqcluster(args.build, "kill", "--dir", folder, "--hatcher", str(parent))
            alive.remove(parent)
            _, again = wait_star(args.build, folder, alive, names, args.limit)
        return started, first, again
    finally:
        hqcluster(args.build, "down", "--dir", folder)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build tree (its bin/ holds hqcluster)")
    parser.add_argument("--hatchers", type=int, default=3, choices=range(3, 6))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--limit", type=float, default=300)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    runs = [one_run(args) for _ in range(args.runs)]
    print(summary(f"hqcluster up of {args.hatchers} hatchers", [r[0] for r in runs], " s", 1))
    print(summary("time to one parent after the start", [r[1] for r in runs], " s", 1))
    print(summary("the same from the start of hqcluster up", [r[0] + r[1] for r in runs], " s", 1))
    print(summary("time to one parent after a parent kill", [r[2] for r in runs], " s", 1))
    print(IDLE_NOTE)


if __name__ == "__main__":
    main()
