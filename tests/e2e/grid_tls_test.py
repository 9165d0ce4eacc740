#!/usr/bin/env python3
"""Encrypted clients of the grid example: with a peer login its hatcher serves TLS (--tls-cert)
and gives the servers it launches a certificate and key of their own for the grid's nodes
(--server-tls-cert). A TLS client of the pooled grid cluster has its hqserver run as a Slurm job
on gridnode2, follows the redirect there and opens TLS with the server itself, checking the
server's certificate for gridnode2 against the run's authority; a clear client is served the same
way in clear. `down` leaves no daemon, job or job step of the run's Slurm cluster."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from grid_run import assert_down_leaves_nothing, connect, job_fields, job_of, processes_of, served_pid  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grid_tls")


@skips.needs_pam_pwdfile
class GridTlsTest(harness.HatcherCase):
    def test_an_encrypted_client_reaches_the_server_the_slurm_job_runs(self):
        run = cluster_run.ClusterRun(self, EXAMPLE, "--log-level", "debug")
        run.assert_up()
        conf = run.state()["grid"]["conf"]
        tls = ("--tls", "--ca", run.state()["peers"]["ca"])

        pid = served_pid(self, run, connect(run, b"hello\n", args=tls), b"hello\n")
        self.assertIn(pid, processes_of(conf))
        job = job_of(pid)
        self.assertIsNotNone(job)
        self.assertEqual(job_fields(conf, job).get("NodeList"), "gridnode2")
        self.assertIn("is redirected to host gridnode2, port ", run.hatcher_log())

        # A clear client of the same cluster is served in clear, by a job of its own.
        self.assertIn(served_pid(self, run, connect(run, b"clear\n"), b"clear\n"), processes_of(conf))
        assert_down_leaves_nothing(self, run, conf)


if __name__ == "__main__":
    harness.main()
