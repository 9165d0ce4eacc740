#!/usr/bin/env python3
"""A parent that hangs (SIGSTOP) under clients placed through its children, on the peers example:
a child asks its parent for no longer than the client's time, lets the silent parent go as a lost
one, and the children form a star of their own; a later client through either child is placed.
The health check waits for a peer at most RUXLB_REPAIR_TIMEOUT (set short here)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from cluster_peers import CLUSTER, START_BOUND, PeersRun  # noqa: E402
from skips import needs_pam_pwdfile  # noqa: E402

# The example's LBClusterTimeout, and what a loaded race-detector build adds to one answer.
CLIENT_SECONDS = 10
SLACK_SECONDS = 10
REPAIR_SECONDS = 5
# Both children let the parent go at their first client, and join the first remaining peer in
# name order: one star within a health round.
STAR_BOUND = 60


@needs_pam_pwdfile
class PeerParentHungTest(harness.HatcherCase):
    def test_a_hung_parent_is_given_up_within_the_clients_time(self):
        env = dict(os.environ, RUXLB_REPAIR_TIMEOUT=str(REPAIR_SECONDS))
        run = PeersRun(self, 3, env=env)
        parent = run.wait_star(START_BOUND)
        run.signal("stop", parent)
        run.alive.remove(parent)
        for child in run.alive:
            code, line, waited = run.timed_redirect(child)
            self.assertLess(waited, CLIENT_SECONDS + SLACK_SECONDS, f"{code} {line}" + run.logs())
        run.wait_star(STAR_BOUND)
        for child in run.alive:
            code, line = run.redirect(CLUSTER, index=child)
            self.assertEqual(code, 0, line + run.logs())
        run.cont_and_down(parent)


if __name__ == "__main__":
    harness.main()
