#!/usr/bin/env python3
"""Launches that fail, end to end through hqcluster and examples/clusters/basic on one hatcher,
the clients asking GetRedirectInstance of Cluster Two (Server C on two MultiBridge connections,
its peers made hatchers) with a server command that cannot start: a request tries each
connection once and ends with 0x823ff901 when both failed; with a failure limit of 1
(RUXLB_MBRIDGE_FAILMIN) each request ends with 0x823ff900 after one failure; a failed
connection is skipped for 60 s and then tried again (one real minute). A server that starts but
never connects back (hqserver --hang) keeps its client only for the client's cluster time-out,
not for the server's longer availability time-out."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_placement_test as placement  # noqa: E402
import srvhatch_test as harness  # noqa: E402

TWO = placement.TWO
TWO_ITEMS = placement.TWO_ITEMS
LAUNCH_FAILED = "status 0x823ff901"
SERVER_UNAVAILABLE = "status 0x823ff900"
RETRY_SECONDS = 60
# A server command whose program is not there: every launch of it fails at once.
MISSING = "/nonexistent/hqserver --kind c"
# A server that starts, greets and never connects back.
HANGING = "hqserver --kind c --hang"
CLUSTER_TIME_OUT = 5000
AVAILABILITY_SECONDS = 30


def server_c(*settings):
    """Cluster Two with hatchers as peers (so that this hatcher launches its servers) and Server
    C's properties set; nothing started ahead, so that only a client's request launches."""
    settings = (("LBStartSize", "0"),) + settings
    return list(placement.HATCHER_PEERS) + [
        a for name, value in settings for a in ("--set", "Server C", name, value)]


def launches(run):
    """How many launches the load balancer tried (its DEBUG line for each)."""
    return len(re.findall(r"Attempting to start connection", run.hatcher_log()))


class ClusterLaunchFailureTest(placement.ClusterCase):
    def test_a_server_that_cannot_start_fails_each_connection_once(self):
        run = self.start("--clusters", TWO, *server_c(("Command", MISSING)))
        # Both connections tried (the limit is 3), both failed: no server for the client.
        self.assertEqual(run.redirect(TWO), (1, LAUNCH_FAILED), run.logs())
        self.assertEqual(launches(run), 2, run.hatcher_log())
        # Failed connections are left alone: the next client is refused without a launch.
        self.assertEqual(run.redirect(TWO), (1, LAUNCH_FAILED), run.logs())
        self.assertEqual(launches(run), 2, run.hatcher_log())
        items = run.items(category="Counters")
        for name in ("CurrentPendingClients", "CurrentRunningServers", "TotalTimedOutClients",
                     "CurrentWaitingClients"):
            self.assertEqual(placement.number(items, TWO_ITEMS, name), 0, (name, items))
        self.assertEqual(run.down()[0], 0, run.logs())

    def test_a_server_that_hangs_before_connecting_back_keeps_its_client_only_its_time_out(self):
        run = self.start("--clusters", TWO, *server_c(("Command", HANGING)),
                         "--set", "Cluster Two balancing", "LBClusterTimeout", str(CLUSTER_TIME_OUT))
        began = time.monotonic()
        status, line = run.redirect(TWO)
        waited = time.monotonic() - began
        self.assertEqual(status, 1, line + run.logs())
        self.assertRegex(line, r"status 0x823ff90[01]")
        # The launch waited the client's 5 s, not Server C's 30 s (LBAvailabilityTimeout).
        print(f"refused after {waited:.1f} s", file=sys.stderr)
        self.assertLess(waited, AVAILABILITY_SECONDS - 5, run.logs())
        self.assertGreaterEqual(launches(run), 1, run.hatcher_log())
        self.assertEqual(run.down()[0], 0, run.logs())

    def test_a_failure_limit_of_1_ends_each_request_and_failed_connections_return_after_a_minute(
            self):
        env = dict(os.environ, RUXLB_MBRIDGE_FAILMIN="1")
        run = self.start("--clusters", TWO, *server_c(("Command", MISSING)), env=env)
        # One failed launch per request, on each connection in turn; then both wait for their
        # retry and nothing is launched. Each connection's minute counts from its own failure,
        # so the wait below counts from the later one.
        for count in (1, 2):
            self.assertEqual(run.redirect(TWO), (1, SERVER_UNAVAILABLE), run.logs())
            self.assertEqual(launches(run), count, run.hatcher_log())
        failed_at = time.monotonic()
        self.assertEqual(run.redirect(TWO), (1, LAUNCH_FAILED), run.logs())
        self.assertEqual(launches(run), 2, run.hatcher_log())
        items = run.items(category="Counters")
        self.assertEqual(placement.number(items, TWO_ITEMS, "TotalTimedOutClients"), 2, items)
        self.assertEqual(placement.number(items, TWO_ITEMS, "CurrentPendingClients"), 0, items)
        # A minute after the failures the connections are tried again.
        time.sleep(max(0.0, failed_at + RETRY_SECONDS + 2 - time.monotonic()))
        self.assertEqual(run.redirect(TWO), (1, SERVER_UNAVAILABLE), run.logs())
        self.assertEqual(launches(run), 3, run.hatcher_log())
        self.assertEqual(run.down()[0], 0, run.logs())


if __name__ == "__main__":
    harness.main()
