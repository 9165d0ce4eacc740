#!/usr/bin/env python3
"""A child that answers nothing (stopped with SIGSTOP) while its parent places clients on it, on the
peers example balanced least recently used (hqpickoldest), so that the stopped child's instance
comes round: the parent's word to that child runs out within the client's time, the child is let
go under the placement, and the client is placed on another hatcher. The parent lives on."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from cluster_peers import (CLIENT_SECONDS, OLDEST_FIRST, SLACK_SECONDS,  # noqa: E402
                           START_BOUND, PeersRun)
from skips import needs_pam_pwdfile  # noqa: E402


@needs_pam_pwdfile
class PeerChildUnansweringTest(harness.HatcherCase):
    def test_a_stopped_child_is_let_go_and_its_client_placed_elsewhere(self):
        run = PeersRun(self, 3, sets=OLDEST_FIRST)
        parent = run.wait_star(START_BOUND)
        child = next(i for i in run.alive if i != parent)
        stopped = run.hatcher(child)["machine"].lower()
        run.signal("stop", child)
        run.alive.remove(child)
        # Least recently used first: one of as many clients as there are hatchers goes to the
        # stopped child's instance.
        for _ in range(3):
            code, line, waited = run.timed_redirect(parent)
            self.assertEqual(code, 0, line + run.logs())
            self.assertNotEqual(line.split()[1].lower(), stopped, line)
            self.assertLess(waited, CLIENT_SECONDS + SLACK_SECONDS, line)
        os.kill(run.hatcher(parent)["pid"], 0)
        run.cont_and_down(child)


if __name__ == "__main__":
    harness.main()
