#!/usr/bin/env python3
"""examples/clusters/grid under twenty clients arriving together, more than the grid's seven
CPUs: each client is either served (the greeting of an hqserver that a Slurm job runs, and its
line back) or refused with a status, never left hanging and never handed a stream that breaks
off, and never refused as though its server had ended (`HQ_E_SERVER_ENDED`: the port bank has a
port for each of them). A job that found no free CPU is cancelled at its client's refusal, which comes at the
cluster's time-out (30 s), not at the launch time-out (60 s), and what its node counted for it
goes with it: the cluster serves the next client after the burst (a free server is used
again), and `down` leaves no daemon, job, job step or launched server running, and nothing from
the sanitizers. Every job is submitted for a node of the grid."""

import concurrent.futures
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from grid_run import (assert_down_leaves_nothing, connect, processes_of, served_pid, slurm,  # noqa: E402
                      wait_clients_gone)
from waiting import wait_for  # noqa: E402

CLIENTS = 20
REFUSAL = re.compile(rb"^hqconnect: refused: status 0x[0-9a-f]{8}")
# No server of the burst ended: a refusal never says so (the bank has a port for every client).
SERVER_ENDED = b"status 0x803ff117"
LAUNCHED_ON = re.compile(r"in grid on hosts (\S+)")
LAUNCH_TIME_OUT = "did not run on a grid host within its launch time-out"
NODES = {"gridnode1", "gridnode2", "gridnode3"}


class GridConcurrentTest(harness.HatcherCase):
    def outcome(self, done, line, run):
        """The pid of the server that served the client, or None when it was refused cleanly."""
        if done.returncode == 0:
            return served_pid(self, run, done, line)
        self.assertEqual((done.returncode, done.stdout), (1, b""), (done.stderr, run.logs()))
        self.assertRegex(done.stderr, REFUSAL)
        self.assertNotIn(SERVER_ENDED, done.stderr, run.logs())
        return None

    def test_clients_at_once_are_each_served_or_refused(self):
        run = cluster_run.ClusterRun(self, "grid", "--log-level", "debug")
        run.assert_up()
        conf = run.state()["grid"]["conf"]
        lines = [b"client %d of %d\n" % (i, CLIENTS) for i in range(CLIENTS)]
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            finished = list(pool.map(lambda line: connect(run, line), lines))
        served = [self.outcome(done, line, run) for done, line in zip(finished, lines)]
        for pid in filter(None, served):
            self.assertIn(pid, processes_of(conf))
        # The jobs that never ran were cancelled with their clients' refusals, and every server
        # has told the hatcher that its client left (the next client is handed a free one).
        wait_for(lambda: slurm(conf, "squeue", "-h", "-t", "PENDING", "-o", "%i").split(), "no job pending",
                 until=lambda pending: pending == [], detail=run.logs)
        wait_clients_gone(run)
        after = b"after the burst\n"
        self.assertIn(served_pid(self, run, connect(run, after), after), served, "a free server of the burst")
        # Every job went to a node of the grid, never to the hatcher's own machine; a client whose
        # job did not run was refused at its own time-out, before the launch's.
        log = run.hatcher_log()
        self.assertLessEqual(set(LAUNCHED_ON.findall(log)), NODES)
        self.assertNotIn(LAUNCH_TIME_OUT, log)
        assert_down_leaves_nothing(self, run, conf)


if __name__ == "__main__":
    harness.main()
