#!/usr/bin/env python3
"""examples/clusters/grid through hqcluster: a cluster balanced by the grid algorithm over a
private Slurm cluster of three nodes (gridnode1 to gridnode3 with 2, 4 and 1 CPUs) that hqcluster
starts beside the hatcher and stops after it. A redirected client goes to the node Slurm reports
with the most idle CPUs (gridnode2), on the port of a server run there as a job; a Bridge client of the pooled cluster has its server
submitted as a Slurm job there, which Slurm runs on that node; with gridnode2's other CPUs taken
by another job the next client is handed a server there that is free again. `down` leaves no daemon, job or job step of the
run's Slurm cluster, and nothing from the sanitizers."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from grid_run import (CLUSTER, PATIENCE, SERVER, bridge_port, connect, job_fields,  # noqa: E402
                      job_of, processes_of, served_pid, slurm, wait_clients_gone)
from waiting import wait_for  # noqa: E402


def idle_cpus(conf, node):
    for line in slurm(conf, "sinfo", "-h", "-N", "-o", "%N %C").splitlines():
        name, _, cpus = line.partition(" ")
        if name == node:
            return int(cpus.split("/")[1])
    return None


def queued_jobs(conf):
    """The ids of the jobs Slurm holds, pending or running."""
    return sorted(slurm(conf, "squeue", "-h", "-o", "%i").split())


def redirected_to(case, run, bridge):
    """The node `hqcluster redirect` names for the cluster's server, on a port other than the
    Bridge port, where a client reaches the server a job runs (and gives the port back)."""
    status, answer = run.redirect(CLUSTER)
    case.assertEqual(status, 0, (answer, run.logs()))
    server, node, port = answer.split()
    case.assertEqual(server, SERVER)
    case.assertNotEqual(int(port), bridge)
    served_pid(case, run, connect(run, b"redirected\n", host=node, port=port), b"redirected\n")
    return node


class ClusterGridTest(harness.HatcherCase):
    def test_a_client_goes_to_the_node_with_the_most_idle_cpus(self):
        run = cluster_run.ClusterRun(self, "grid", "--log-level", "debug")
        run.assert_up()
        state = run.state()
        conf = state["grid"]["conf"]
        self.assertEqual(state["grid"]["nodes"], ["gridnode1", "gridnode2", "gridnode3"])
        self.assertTrue(processes_of(conf), "no daemon of the run's Slurm cluster")
        port = bridge_port(run)

        # Slurm orders gridnode2 (4 idle CPUs), gridnode1 (2), gridnode3 (1). The redirect names
        # the port the server a job runs there listens on, not the Bridge port.
        self.assertEqual(redirected_to(self, run, port), "gridnode2")
        self.assertIn("Grid returns host list: gridnode2,gridnode1,gridnode3", run.hatcher_log())

        # A Bridge client: its server is submitted as a job for the node ordered first, and Slurm
        # runs it there. Slurm is asked where, not the hatcher's log: the host report line is
        # logged only when the job was seen running before its server connected back.
        pid = served_pid(self, run, connect(run, b"hello\n"), b"hello\n")
        self.assertIn("in grid on hosts gridnode2", run.hatcher_log())
        job = job_of(pid)
        self.assertIsNotNone(job)
        fields = job_fields(conf, job)
        self.assertEqual(fields.get("NodeList"), "gridnode2", fields)
        self.assertEqual(fields.get("Partition"), "hqtest", fields)

        # With gridnode2's other CPUs taken, the next client still goes there, to a server that is
        # free again (the pooled servers stay after their clients): no job is submitted for it.
        slurm(conf, "sbatch", "--parsable", "--output=/dev/null", "--nodelist=gridnode2",
              f"--ntasks={idle_cpus(conf, 'gridnode2')}", "--wrap", "sleep 600")
        wait_for(lambda: idle_cpus(conf, "gridnode2") == 0, "gridnode2's CPUs all taken", PATIENCE,
                 detail=lambda: slurm(conf, "sinfo", "-N"))
        wait_clients_gone(run)
        jobs = queued_jobs(conf)
        self.assertEqual(redirected_to(self, run, port), "gridnode2")
        self.assertEqual(queued_jobs(conf), jobs)

        # Down stops the hatcher, then the Slurm cluster with the job still running on it.
        record = os.path.join(run.dir, "slurm", "slurm.json")
        with open(record, encoding="utf-8") as f:
            folder = json.load(f)["dir"]
        status, stopped = run.down()
        self.assertEqual(status, 0, (stopped, run.logs()))
        self.assertEqual(stopped.get("grid"), "0", stopped)
        self.assertEqual(processes_of(conf), [])
        self.assertFalse(os.path.exists(folder), folder)
        self.assertFalse(os.path.exists(record), record)
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
