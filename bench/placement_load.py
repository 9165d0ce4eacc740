"""Clients placed at a steady rate through one hatcher of an hqcluster run: each is a
GetRedirectInstance started on the clock, whatever the ones before it are still doing, so that a
placement that hangs does not slow the rate down. Each client is one hqcall on the hatcher's
local socket, with the call `hqcluster redirect` makes (every instance of the cluster available)
composed once: a Python start per client, which parses the run's repository too, costs about
0.15 s of a core, so that 20 clients a second took three of the bench's cores and the clients'
own round trip, seconds on a busy machine, hid the hatchers' failover."""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                                "hqcluster", "app"))
import cluster_example  # noqa: E402
import cluster_state  # noqa: E402


class Placement:
    """One client: when it was started and answered (time.monotonic()), and the machine it was
    sent to (None: refused)."""

    def __init__(self, started):
        self.started = started
        self.answered = None
        self.machine = None


def redirect_call(build, folder, cluster, hatcher):
    """The hqcall command line of `hqcluster redirect --hatcher HATCHER --cluster CLUSTER`."""
    state = cluster_state.read(folder)
    method = cluster_example.Repository(state["repository"]).redirect_arguments(cluster)
    return [os.path.join(build, "bin", "hqcall"), "--socket",
            cluster_state.hatcher(state, hatcher)["socket"], *method]


class PlacementLoad:
    def __init__(self, build, folder, cluster, hatcher, per_second):
        self.call = redirect_call(build, folder, cluster, hatcher)
        self.period = 1.0 / per_second
        self.placements = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.clients = []
        self.pacer = threading.Thread(target=self.pace, daemon=True)

    def __enter__(self):
        self.pacer.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.pacer.join()
        for client in self.clients:
            client.join()

    def pace(self):
        due = time.monotonic()
        while not self.stopping.is_set():
            placement = Placement(time.monotonic())
            with self.lock:
                self.placements.append(placement)
            client = threading.Thread(target=self.place, args=(placement,), daemon=True)
            client.start()
            self.clients.append(client)
            due += self.period
            self.stopping.wait(max(0.0, due - time.monotonic()))

    def place(self, placement):
        done = subprocess.run(self.call, capture_output=True, text=True, errors="replace",
                              timeout=600)
        outputs = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
        with self.lock:
            placement.answered = time.monotonic()
            if done.returncode == 0:
                placement.machine = outputs.get("hostname")

    def round_trips(self, moment):
        """Seconds from start to answer of the clients started before moment and answered."""
        with self.lock:
            return [p.answered - p.started for p in self.placements
                    if p.started < moment and p.answered is not None]

    def started_since(self, moment):
        """The placements started at or after moment, in order."""
        with self.lock:
            return [p for p in self.placements if p.started >= moment]
