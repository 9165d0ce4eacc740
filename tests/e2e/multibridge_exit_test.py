#!/usr/bin/env python3
"""A MultiBridge server that exits before it connects back, end to end through hqcluster and
examples/clusters/basic on one hatcher: Cluster Two's client (GetRedirectInstance) is refused
with the launch failure. The launch started a process that ended at once; a server that ends
before it came up fails its other MultiBridge connection too, which is then not launched, and
no server is counted running. The same example with a server that connects back places its
client (cluster_placement_test)."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_launch_failure_test as failure  # noqa: E402
import cluster_placement_test as placement  # noqa: E402
import srvhatch_test as harness  # noqa: E402

# Starts, greets nobody and exits at once with status 3, before any Connect Back.
EXITS = "hqserver --kind c --exit 3"
STARTED = re.compile(r"Server process \d+ started for user")


class MultiBridgeExitTest(placement.ClusterCase):
    def test_a_server_that_exits_before_connecting_back_fails_its_launch(self):
        run = self.start("--clusters", placement.TWO, *failure.server_c(("Command", EXITS)))
        self.assertEqual(run.redirect(placement.TWO), (1, failure.LAUNCH_FAILED), run.logs())
        # One launch, for real: its process started and ended.
        self.assertEqual(failure.launches(run), 1, run.hatcher_log())
        self.assertEqual(len(STARTED.findall(run.hatcher_log())), 1, run.hatcher_log())
        items = run.items(category="Counters")
        for name in ("CurrentRunningServers", "CurrentPendingClients"):
            self.assertEqual(placement.number(items, placement.TWO_ITEMS, name), 0, (name, items))
        self.assertEqual(run.down()[0], 0, run.logs())


if __name__ == "__main__":
    harness.main()
