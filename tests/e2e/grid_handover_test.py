#!/usr/bin/env python3
"""examples/clusters/grid through hqcluster, its clients served: a Bridge client of the pooled
grid cluster has its hqserver run as a Slurm job on the node Slurm orders first (gridnode2); the
server connects back, listens on a reconnect port the hatcher gives it, and the client follows
the hatcher's redirect to that node and port, reads the server's greeting and gets its line
back; so does the next client, through a job of its own. A redirect asked of the hatcher
(GetRedirectInstance) names the node and the port its job's server listens on, not the Bridge
port. `down` leaves no daemon, job or job step of the run's Slurm cluster, and nothing from the
sanitizers."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from grid_run import (CLUSTER, PATIENCE, SERVER, assert_down_leaves_nothing, bridge_port,  # noqa: E402
                      connect, job_fields, job_of, processes_of, served_pid)
from waiting import wait_for  # noqa: E402

REDIRECTED = re.compile(r"is redirected to host gridnode2, port (\d+)\.")


class GridHandoverTest(harness.HatcherCase):
    def test_the_client_reaches_the_server_the_slurm_job_runs(self):
        run = cluster_run.ClusterRun(self, "grid", "--log-level", "debug")
        run.assert_up()
        conf = run.state()["grid"]["conf"]

        pid = served_pid(self, run, connect(run, b"hello\n"), b"hello\n")
        # That server is the Slurm job's, on the node the grid ordered first (as Slurm says: the
        # hatcher logs its host report only when the job was seen running before the server
        # connected back), and the client reached it on a port of its own, not the hatcher's
        # Bridge port. The log's own thread may write the redirect's line after the client was
        # served.
        self.assertIn(pid, processes_of(conf))
        job = job_of(pid)
        self.assertIsNotNone(job)
        self.assertEqual(job_fields(conf, job).get("NodeList"), "gridnode2")
        redirect = wait_for(lambda: REDIRECTED.search(run.hatcher_log()), "the client's redirect",
                            PATIENCE, detail=run.logs)
        self.assertNotEqual(int(redirect.group(1)), bridge_port(run))

        # The next client is served the same way: each Bridge client of a grid server is
        # launched as a job of its own.
        self.assertIn(served_pid(self, run, connect(run, b"again\n"), b"again\n"), processes_of(conf))

        # A redirect asked of the hatcher names the node and the port a job's server listens on,
        # where a client reaches that server.
        status, answer = run.redirect(CLUSTER)
        self.assertEqual(status, 0, (answer, run.logs()))
        server, node, port = answer.split()
        # Two job servers hold CPUs of gridnode2 by now: the node is the one with the most idle CPUs.
        self.assertEqual(server, SERVER)
        self.assertIn(node, ("gridnode1", "gridnode2", "gridnode3"))
        self.assertNotEqual(int(port), bridge_port(run))
        pid = served_pid(self, run, connect(run, b"asked\n", host=node, port=port), b"asked\n")
        self.assertIsNotNone(job_of(pid))
        assert_down_leaves_nothing(self, run, conf)


if __name__ == "__main__":
    harness.main()
