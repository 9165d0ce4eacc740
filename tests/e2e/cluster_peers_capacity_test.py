#!/usr/bin/env python3
"""A star of three hatchers of the peers example whose every Peer Server takes one client
(LBMaxServers 1), filled by clients that read their redirect and never follow it:
- pending expiry: each such client counts pending on the parent until the hatcher it was sent to
  gives it up (30 s at most); a client later is served, and the count is back at 0;
- lock wait: with every instance full, a client placed through a child waits at the parent for
  room, and a client entering the parent meanwhile is refused within its own time-out, not after
  the other's wait as well."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from cluster_peers import (CLIENT_SECONDS, CLUSTER, ITEMS, SLACK_SECONDS,  # noqa: E402
                           START_BOUND, PeersRun)
from skips import needs_pam_pwdfile  # noqa: E402

ONE_EACH = tuple((f"Peer Server {i}", "LBMaxServers", "1") for i in (1, 2, 3))
# The most a client sent somewhere counts as pending when it never arrives (docs/clusters.md).
PENDING_SECONDS = 30
SERVER_UNAVAILABLE = "status 0x823ff900"
NO_HOST = "status 0x823ff90b"


def at_once(calls):
    """Runs the calls at once, each on a thread of its own: their results in order."""
    results = [None] * len(calls)

    def run(i):
        results[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


class FullStar:
    """The star, its parent, and every instance taken by a client that never came: placed at
    once, so that none expires before the test has used the full star."""

    def __init__(self, case):
        self.run = PeersRun(case, 3, sets=ONE_EACH)
        self.parent = self.run.wait_star(START_BOUND)
        self.filled = time.monotonic()
        answers = at_once([lambda: self.run.redirect(CLUSTER, index=self.parent)] * 3)
        for code, line in answers:
            case.assertEqual(code, 0, line + self.run.logs())


@needs_pam_pwdfile
class PeerPendingExpiryTest(harness.HatcherCase):
    def test_clients_that_never_arrive_give_their_slots_back(self):
        star = FullStar(self)
        run, parent = star.run, star.parent
        code, line = run.redirect(CLUSTER, index=parent)
        self.assertEqual((code, line), (1, SERVER_UNAVAILABLE), run.logs())
        # Every slot comes back within the bound, on the parent's own instance and the
        # children's alike, and a client is served again.
        # (A look at the items is a client start of its own, seconds on a loaded machine.)
        run.wait_items(lambda i: float(i.get(ITEMS + "CurrentPendingClients", 1)) == 0,
                       index=parent, seconds=PENDING_SECONDS + 4 * SLACK_SECONDS)
        self.assertLess(time.monotonic() - star.filled, PENDING_SECONDS + 4 * SLACK_SECONDS,
                        run.logs())
        code, line = run.redirect(CLUSTER, index=parent)
        self.assertEqual(code, 0, line + run.logs())
        self.assertEqual(run.counters(parent).get("CurrentPendingClients"), 1, run.logs())
        run.assert_down()
        run.assert_clean_logs()


@needs_pam_pwdfile
class PeerLockWaitTest(harness.HatcherCase):
    def test_a_forwarded_wait_for_room_holds_no_other_client(self):
        star = FullStar(self)
        run, parent = star.run, star.parent
        child = next(i for i in run.alive if i != parent)
        # Both wait for room at the parent at once: the forwarded one and the parent's own.
        def ended(index):
            return run.timed_redirect(index), time.monotonic()

        # A child answers a client its parent could not place 0x823ff90b. Each is refused at its
        # own time-out: the two end together, not one a time-out after the other.
        answers = at_once([lambda: ended(child), lambda: ended(parent)])
        for ((code, line, waited), _), refusal in zip(answers, (NO_HOST, SERVER_UNAVAILABLE)):
            self.assertEqual((code, line), (1, refusal), run.logs())
            self.assertLess(waited, CLIENT_SECONDS + SLACK_SECONDS, run.logs())
        self.assertLess(abs(answers[0][1] - answers[1][1]), CLIENT_SECONDS / 2, answers)
        # The child kept its parent: the parent's refusal came within the time the child gave it.
        self.assertEqual(run.star(), parent, run.logs())
        run.assert_down()
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
