#!/usr/bin/env python3
"""examples/clusters/grid under clients arriving together (four): each client is
either served (the greeting of an hqserver that a Slurm job runs, and its line back) or refused
with a status, never left hanging and never handed a stream that breaks off; the cluster serves
the next client after each burst, and `down` leaves no daemon, job, job step or launched server
running, and nothing from the sanitizers. Every job is submitted for a node of the grid."""

import concurrent.futures
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from grid_run import assert_down_leaves_nothing, connect, processes_of, served_pid  # noqa: E402

BURSTS = (4,)
REFUSAL = re.compile(rb"^hqconnect: refused: status 0x[0-9a-f]{8}")
LAUNCHED_ON = re.compile(r"in grid on hosts (\S+)")
NODES = {"gridnode1", "gridnode2", "gridnode3"}


class GridConcurrentTest(harness.HatcherCase):
    def outcome(self, done, line, run):
        """The pid of the server that served the client, or None when it was refused cleanly."""
        if done.returncode == 0:
            return served_pid(self, run, done, line)
        self.assertEqual((done.returncode, done.stdout), (1, b""), (done.stderr, run.logs()))
        self.assertRegex(done.stderr, REFUSAL)
        return None

    def burst(self, run, conf, clients):
        """That many clients at once, each served by a job's server or refused; then one more is
        served."""
        lines = [b"client %d of %d\n" % (i, clients) for i in range(clients)]
        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            finished = list(pool.map(lambda line: connect(run, line), lines))
        served = [self.outcome(done, line, run) for done, line in zip(finished, lines)]
        for pid in filter(None, served):
            self.assertIn(pid, processes_of(conf))
        after = b"after %d\n" % clients
        self.assertIn(served_pid(self, run, connect(run, after), after), processes_of(conf))

    def test_clients_at_once_are_each_served_or_refused(self):
        run = cluster_run.ClusterRun(self, "grid", "--log-level", "debug")
        run.assert_up()
        conf = run.state()["grid"]["conf"]
        for clients in BURSTS:
            with self.subTest(clients=clients):
                self.burst(run, conf, clients)
        # Every job went to a node of the grid, never to the hatcher's own machine.
        self.assertLessEqual(set(LAUNCHED_ON.findall(run.hatcher_log())), NODES)
        assert_down_leaves_nothing(self, run, conf)


if __name__ == "__main__":
    harness.main()
