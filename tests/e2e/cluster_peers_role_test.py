#!/usr/bin/env python3
"""The parent role of a cluster moving between hatchers, end to end on the peers example: a parent
stopped (SIGSTOP) while the others form a star of their own and then continued, which must end in
one star again; and the reset self test ("OSENV.RUXLB_RESET_SELFTEST"), which hands the parent
role to a named peer while clients keep being placed through every hatcher."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from cluster_peers import CLUSTER, KILL_BOUND, START_BOUND, PeersRun  # noqa: E402
from skips import needs_pam_pwdfile  # noqa: E402
from waiting import wait_for  # noqa: E402


@needs_pam_pwdfile
class ClusterPeersRoleTest(harness.HatcherCase):
    def test_a_stopped_parent_that_continues_ends_in_one_star(self):
        run = PeersRun(self, 3)
        parent = run.wait_star(START_BOUND)
        run.signal("stop", parent)
        run.alive.remove(parent)
        # The others notice the silent parent (a ping or a call times out) and form a star.
        run.wait_star(KILL_BOUND)
        run.signal("cont", parent)
        run.alive.append(parent)
        # The continued hatcher learns that its children moved on, and the two stars merge.
        run.wait_star(KILL_BOUND)
        run.assert_down()
        run.assert_clean_logs()

    def test_the_reset_self_test_moves_the_parent_while_clients_are_placed(self):
        # Every 20 s the parent hands its role to the third peer in name order (Hatcher 3).
        env = dict(os.environ, RUXLB_RESET_SELFTEST="3:20")
        run = PeersRun(self, 3, env=env)
        run.wait_star(START_BOUND)
        refusals = []

        def placed_while_moving():
            for index in run.alive:
                code, line = run.redirect(CLUSTER, index=index)
                if code != 0:
                    refusals.append(line)
            return run.star() == 2
        wait_for(placed_while_moving, "the parent role on Hatcher 3, clients placed meanwhile",
                 KILL_BOUND, detail=run.logs)
        parent = run.wait_star(60)
        self.assertEqual(parent, 2, run.logs())
        # Clients placed during the move see bounded refusals only, never a lost hatcher.
        self.assertTrue(all(r.startswith("status 0x") for r in refusals), refusals)
        run.assert_down()
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
