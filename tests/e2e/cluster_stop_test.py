#!/usr/bin/env python3
"""A client waiting for a free instance when its hatcher stops, end to end through hqcluster and
examples/clusters/basic on one hatcher: Server A of Cluster One (Most Recently Used) takes no
client (LBMaxServers 0), so a GetRedirectInstance waits on the cluster for room; SIGTERM to the hatcher answers the waiting client 0x823ff924 (the processor is
stopping) before the remote-call connections end, and srvhatch exits with 0."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_placement_test as placement  # noqa: E402
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402

ONE, ONE_ITEMS = placement.ONE, placement.ONE_ITEMS
STOPPING = "status 0x823ff924"
# How long Cluster One's clients wait for room (LBClusterTimeout, ms): longer than the test takes
# to see the client waiting and stop the hatcher however loaded the machine, so that the stop and
# not the time-out answers it, and within hqcall's own bound of 120 s.
CLIENT_WAIT_MS = "100000"


class ClusterStopTest(placement.ClusterCase):
    def test_a_waiting_client_is_answered_stopping_when_the_hatcher_stops(self):
        run = self.start("--clusters", ONE,
                         "--set", "Server A", "LBMaxServers", "0",
                         # No start ahead: the instance takes its client at once.
                         "--set", "Server A", "LBStartSize", "0",
                         "--set", "Cluster One balancing", "LBClusterTimeout", CLIENT_WAIT_MS)
        # The instance never has room: the client waits.
        waiting = subprocess.Popen(
            [cluster_run.hqcluster(), "redirect", "--dir", run.dir, "--hatcher", "0",
             "--cluster", ONE], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            errors="replace")
        self.addCleanup(waiting.kill)
        run.wait_items(lambda i: placement.number(i, ONE_ITEMS, "CurrentWaitingClients") == 1)
        self.assertIsNone(waiting.poll(), run.logs())

        status, stopped = run.down()
        out, errors = waiting.communicate(timeout=60)
        self.assertEqual((waiting.returncode, out.strip() or errors.strip()), (1, STOPPING),
                         run.logs())
        self.assertEqual(status, 0, (stopped, run.logs()))
        self.assertEqual(stopped[self.hatcher["name"]], "0", (stopped, run.logs()))
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
