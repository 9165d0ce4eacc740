"""Clients placed at a steady rate through one hatcher of an hqcluster run: each is a
GetRedirectInstance (`hqcluster redirect`) started on the clock, whatever the ones before it are
still doing, so that a placement that hangs does not slow the rate down."""

import threading
import time

from cluster_bench import hqcluster


class Placement:
    """One client: when it was started and answered (time.monotonic()), and the machine it was
    sent to (None: refused)."""

    def __init__(self, started):
        self.started = started
        self.answered = None
        self.machine = None


class PlacementLoad:
    def __init__(self, build, folder, cluster, hatcher, per_second):
        self.build, self.folder, self.cluster, self.hatcher = build, folder, cluster, hatcher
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
        done = hqcluster(self.build, "redirect", "--dir", self.folder, "--hatcher",
                         str(self.hatcher), "--cluster", self.cluster)
        words = done.stdout.split()
        with self.lock:
            placement.answered = time.monotonic()
            if done.returncode == 0 and len(words) == 3:
                placement.machine = words[1]

    def started_since(self, moment):
        """The placements started at or after moment, in order."""
        with self.lock:
            return [p for p in self.placements if p.started >= moment]
