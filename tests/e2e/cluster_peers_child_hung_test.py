#!/usr/bin/env python3
"""One child of a star of three hatchers stopped (SIGSTOP) while clients are placed least recently
used (hqpickoldest), so that the stopped child's instance comes round: the parent lets the stopped
child go after a working hatcher's answer time, the live child keeps its place in the star and
gets clients, and a client entering through the live child is answered within its time-out."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from cluster_peers import (CLIENT_SECONDS, CLUSTER, OLDEST_FIRST, SLACK_SECONDS,  # noqa: E402
                           START_BOUND, PeersRun)
from skips import needs_pam_pwdfile  # noqa: E402

ROUNDS = 4


@needs_pam_pwdfile
class PeerChildHungTest(harness.HatcherCase):
    def test_a_hung_child_leaves_the_live_one_in_the_star(self):
        run = PeersRun(self, 3, sets=OLDEST_FIRST)
        parent = run.wait_star(START_BOUND)
        stopped, live = [i for i in run.alive if i != parent]
        run.signal("stop", stopped)
        run.alive.remove(stopped)
        stopped_machine = run.hatcher(stopped)["machine"].lower()
        live_machine = run.hatcher(live)["machine"].lower()
        served = set()
        # Through the parent and the live child in turn; least recently used first, the stopped
        # child's instance is chosen within the first rounds.
        for n in range(ROUNDS):
            for entry in (parent, live):
                code, line, waited = run.timed_redirect(entry)
                self.assertEqual(code, 0, f"round {n} through {entry}: {line}" + run.logs())
                self.assertLess(waited, CLIENT_SECONDS + SLACK_SECONDS, line + run.logs())
                host = line.split()[1].lower()
                self.assertNotEqual(host, stopped_machine, line)
                served.add(host)
        self.assertIn(live_machine, served, run.logs())
        # The live child is still the parent's child, the only one.
        self.assertEqual(run.view(parent)[1], 1, run.logs())
        self.assertEqual(run.view(live)[0], run.hatcher(parent)["peerName"], run.logs())
        run.cont_and_down(stopped)


if __name__ == "__main__":
    harness.main()
