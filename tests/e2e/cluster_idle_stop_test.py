#!/usr/bin/env python3
"""An idle server stops at LBServerShutdownAfter: the basic example's Server C (Cluster Two, its
peers made hatchers) is started ahead (LBStartSize 1) and, with no client, stops one minute later
(LBServerShutdownAfter 1): its process ends and Cluster Two counts no running server. The only
end-to-end test that waits a real minute, kept apart so that it runs beside the others."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_placement_test as placement  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

TWO, TWO_ITEMS = placement.TWO, placement.TWO_ITEMS
number, servers_of = placement.number, bw.hqserver_children


class ClusterIdleStopTest(placement.ClusterCase):
    def test_an_idle_server_stops_at_its_shutdown_time(self):
        run = self.start("--clusters", TWO, *placement.HATCHER_PEERS)
        hatcher_pid = self.hatcher["pid"]
        run.wait_items(lambda i: number(i, TWO_ITEMS, "CurrentRunningServers") == 1)
        started = servers_of(hatcher_pid, "c")
        self.assertEqual(len(started), 1, bw.children(hatcher_pid))
        begun = time.monotonic()

        run.wait_items(lambda i: number(i, TWO_ITEMS, "CurrentRunningServers") == 0, seconds=120)
        # Not before its minute of idleness.
        self.assertGreaterEqual(time.monotonic() - begun, 50)
        wait_for(lambda: not servers_of(hatcher_pid, "c"), "Server C's process to end",
                 detail=lambda: bw.children(hatcher_pid))
        self.assertEqual(run.down()[0], 0, run.logs())


if __name__ == "__main__":
    harness.main()
