#!/usr/bin/env python3
"""examples/clusters/grid under twenty clients at once: each client is either served (the greeting
of an hqserver that a Slurm job runs, and its line back) or refused with a status, never left
hanging and never handed a stream that breaks off; the cluster serves the next client
afterwards, and `down` leaves no daemon, job, job step or launched server running, and nothing
from the sanitizers."""

import concurrent.futures
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from grid_run import assert_down_leaves_nothing, connect, processes_of, served_pid  # noqa: E402

CLIENTS = 20
REFUSAL = re.compile(rb"^hqconnect: refused: status 0x[0-9a-f]{8}")


class GridConcurrentTest(harness.HatcherCase):
    def outcome(self, done, line, run):
        """The pid of the server that served the client, or None when it was refused cleanly."""
        if done.returncode == 0:
            return served_pid(self, run, done, line)
        self.assertEqual((done.returncode, done.stdout), (1, b""), (done.stderr, run.logs()))
        self.assertRegex(done.stderr, REFUSAL)
        return None

    def test_twenty_clients_at_once_are_each_served_or_refused(self):
        run = cluster_run.ClusterRun(self, "grid", "--log-level", "debug")
        run.assert_up()
        conf = run.state()["grid"]["conf"]

        lines = [b"client %d\n" % i for i in range(CLIENTS)]
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as clients:
            finished = list(clients.map(lambda line: connect(run, line), lines))
        served = [self.outcome(done, line, run) for done, line in zip(finished, lines)]
        for pid in filter(None, served):
            self.assertIn(pid, processes_of(conf))

        # The cluster is not stuck: the next client is served.
        served_pid(self, run, connect(run, b"after\n"), b"after\n")
        assert_down_leaves_nothing(self, run, conf)


if __name__ == "__main__":
    harness.main()
