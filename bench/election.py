#!/usr/bin/env python3
"""Parent failover: N hatchers of examples/clusters/peers started together by hqcluster until
they form one star (one parent that counts N-1 "ActivePeers", every child naming it in
"LoadBalancingParent"), then a SIGKILL of that parent, and the time from the kill to the first
client placed by the new parent: in an idle cluster (no client until the others have formed a
star again, then one through a child) and with clients placed through a child at a steady rate
all along (--rate per second), where the clients refused or sent to the killed hatcher are
counted and a client's round trip before the kill, which the time holds too, is given beside it.
The median and the spread of several runs of each.

    python3 bench/election.py --build build/release [--hatchers 3] [--runs 3] [--rate 20]

Each run is a fresh `hqcluster up` in a folder of its own, stopped before the next; a run that
finds no star or no placement within --limit seconds counts as the limit and is reported. Use an
optimised build: a sanitizer build measures the sanitizer."""

import argparse
import json
import os
import shutil
import statistics
import tempfile
import time

from cluster_bench import hqcluster, summary
from placement_load import PlacementLoad

CLUSTER = "A5LS0301.AW000301"
# After a client, the load goes on this long, so that clients refused late are counted too.
SETTLE_SECONDS = 5.0
GOAL_SECONDS = 5.0
# A child looks at its parent a minute after the last answer, less the repair time-out: the
# hatchers' defaults, which the runs keep.
PEER_CONTACT_SECONDS = 60
PARENT_CONTACT_MIN_SECONDS = 5
REPAIR_DEFAULT, REPAIR_MIN, REPAIR_MAX = 30, 5, 14400


def idle_bound():
    """The line that says which timer bounds the idle failover, with its value here."""
    text = os.environ.get("RUXLB_REPAIR_TIMEOUT")
    repair = int(text) if text and text.isdigit() else REPAIR_DEFAULT
    repair = min(max(repair, REPAIR_MIN), REPAIR_MAX)
    period = PEER_CONTACT_SECONDS - repair
    period = period if period >= PARENT_CONTACT_MIN_SECONDS else PARENT_CONTACT_MIN_SECONDS
    return (f"idle failover bounded by the child's contact of its parent: the peer contact period "
            f"({PEER_CONTACT_SECONDS} s) less RUXLB_REPAIR_TIMEOUT ({repair} s) = {period} s "
            f"after the last answered contact; with clients, the first one a child forwards to "
            f"the dead parent fails and the search begins at once")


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


def wait_until(found, limit):
    """found()'s first value that is not None within limit seconds, and the time it took."""
    began = time.monotonic()
    while time.monotonic() - began < limit:
        value = found()
        if value is not None:
            return value, time.monotonic() - began
        time.sleep(0.05)
    return None, limit


def wait_star(args, folder, alive, names):
    return wait_until(lambda: one_star(args.build, folder, alive, names), args.limit)


def kill(args, folder, hatcher):
    """Kills the hatcher; the moment it was gone."""
    hqcluster(args.build, "kill", "--dir", folder, "--hatcher", str(hatcher))
    return time.monotonic()


def placed_by(args, folder, child):
    done = hqcluster(args.build, "redirect", "--dir", folder, "--hatcher", str(child),
                     "--cluster", CLUSTER)
    return True if done.returncode == 0 else None


def idle_failover(args, folder, names, parent, child):
    """Seconds from the kill to one parent again, and to the first client placed."""
    killed = kill(args, folder, parent)
    alive = [i for i in range(args.hatchers) if i != parent]
    _, again = wait_star(args, folder, alive, names)
    wait_until(lambda: placed_by(args, folder, child), args.limit)
    return again, time.monotonic() - killed


def first_placed(load, killed, dead):
    """The first client started after the kill and placed elsewhere than on the dead hatcher."""
    for placement in load.started_since(killed):
        if placement.machine is not None and placement.machine != dead:
            return placement
    return None


def loaded_failover(args, folder, machines, parent, child):
    """Seconds from the kill to the first client placed, the clients started since the kill:
    (refused, lost to the killed hatcher, all), and the median round trip of a client before the
    kill, which the first figure holds as well."""
    with PlacementLoad(args.build, folder, CLUSTER, child, args.rate) as load:
        began = time.monotonic()
        wait_until(lambda: first_placed(load, began, None), args.limit)
        killed = kill(args, folder, parent)
        dead = machines[parent]
        first, _ = wait_until(lambda: first_placed(load, killed, dead), args.limit)
        time.sleep(SETTLE_SECONDS)
    since = load.started_since(killed)
    refused = sum(1 for p in since if p.machine is None)
    lost = sum(1 for p in since if p.machine == dead)
    before = statistics.median(load.round_trips(killed))
    return ((args.limit if first is None else first.answered - killed), (refused, lost, len(since)),
            before)


def one_run(args, loaded):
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
            hatchers = json.load(f)["hatchers"]
        names = [h["peerName"] for h in hatchers]
        machines = [h["machine"] for h in hatchers]
        parent, first = wait_star(args, folder, list(range(args.hatchers)), names)
        if parent is None:
            return started, first, None
        child = next(i for i in range(args.hatchers) if i != parent)
        if loaded:
            return started, first, loaded_failover(args, folder, machines, parent, child)
        return started, first, idle_failover(args, folder, names, parent, child)
    finally:
        hqcluster(args.build, "down", "--dir", folder)
        shutil.rmtree(folder, ignore_errors=True)


def report(args, idle, loaded):
    starts = idle + loaded
    print(summary(f"hqcluster up of {args.hatchers} hatchers", [r[0] for r in starts], " s", 1))
    print(summary("time to one parent after the start", [r[1] for r in starts], " s", 1))
    idle_runs = [r[2] for r in idle if r[2]]
    print(summary("idle: one parent again after a parent kill", [r[0] for r in idle_runs], " s", 1))
    idle_first = [r[1] for r in idle_runs]
    print(summary("idle: first client placed after a parent kill", idle_first, " s", 1))
    loaded_runs = [r[2] for r in loaded if r[2]]
    loaded_first = [r[0] for r in loaded_runs]
    print(summary(f"{args.rate:g} clients/s through a child: first client placed after a parent kill",
                  loaded_first, " s", 2))
    print(summary(f"{args.rate:g} clients/s through a child: a client's round trip before the kill",
                  [r[2] for r in loaded_runs], " s", 3))
    refused, lost, total = (sum(r[1][k] for r in loaded_runs) for k in range(3))
    print(f"{args.rate:g} clients/s through a child: {refused} refused and {lost} sent to the killed "
          f"hatcher of {total} clients started after the kill")
    for what, values in (("idle", idle_first), ("with clients", loaded_first)):
        if values:
            print(f"failover {what}: worst {max(values):.2f} s against the goal of "
                  f"{GOAL_SECONDS:.0f} s (ratio {max(values) / GOAL_SECONDS:.2f})")
    print(idle_bound())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build tree (its bin/ holds hqcluster)")
    parser.add_argument("--hatchers", type=int, default=3, choices=range(3, 6))
    parser.add_argument("--runs", type=int, default=3, help="runs of each case")
    parser.add_argument("--rate", type=float, default=20, help="clients per second")
    parser.add_argument("--limit", type=float, default=300)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    idle = [one_run(args, False) for _ in range(args.runs)]
    loaded = [one_run(args, True) for _ in range(args.runs)]
    report(args, idle, loaded)


if __name__ == "__main__":
    main()
