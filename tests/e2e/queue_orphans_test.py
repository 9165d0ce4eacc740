#!/usr/bin/env python3
"""The sessions of a queue hatcher that was killed (hqcluster kill, SIGKILL: no stop message put)
end by themselves once their hatcher is gone, so that the hatcher started again in its place
(hqcluster restart, a new session id) has the queue to its own sessions: at `down` every new
session ends by its own stop message, none is left to the kill wait.

The run is examples/clusters/queue: Min 2, no maximum, servers that take only their stop
messages (--leave-work)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_queue_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from cluster_run import read, run as hqcluster  # noqa: E402
from waiting import wait_for  # noqa: E402

SECONDS = 120


class QueueOrphansTest(unittest.TestCase):
    def hatcher(self, run, command):
        done = hqcluster(command, "--dir", run.dir, "--hatcher", "0")
        self.assertEqual(done.returncode, 0, done.stderr + run.logs())

    def test_the_sessions_of_a_killed_hatcher_end_and_the_new_ones_get_their_stop_messages(self):
        run = cluster_queue_test.QueueRun(self, cluster_queue_test.EXAMPLE, "--log-level", "debug")
        run.assert_up()
        old = run.wait_servers(2)
        old_session = {env["ZELQSID"] for env in old.values()}.pop()

        # Idle servers that take only their stop messages say nothing while they wait, so only
        # their own look at their launcher ends them (what they say then has no reader: their
        # standard error went to the killed hatcher).
        self.hatcher(run, "kill")
        wait_for(lambda: set(run.servers()) & set(old), "the killed hatcher's sessions to end",
                 SECONDS, until=lambda left: not left, detail=run.logs)

        self.hatcher(run, "restart")
        new = run.wait_servers(2)
        new_session = {env["ZELQSID"] for env in new.values()}.pop()
        self.assertNotEqual(new_session, old_session)

        log_path = run.state()["hatchers"][0]["log"]
        status, stopped = run.down()
        self.assertEqual((status, stopped.get("queue-hatcher")), (0, "0"), run.logs())
        text = read(log_path)
        self.assertEqual(cluster_queue_test.stop_message_ends(text, new_session), 2, text)
        self.assertNotIn("hqserver: stopped by a signal", text)
        self.assertNotIn("is not this server's: dropped", text)
        self.assertEqual(len(cluster_queue_test.SESSIONS_ENDED.findall(text)), 1, text)
        self.assertNotIn(cluster_queue_test.STOP_UNKNOWN, text)
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
