#!/usr/bin/env python3
"""A queue example's broker stopped under its polling sessions and started again (hqcluster
broker stop / start, the broker's folder kept): the poller says once that the queue manager is
away, keeps its sessions, connects again when the broker is back and polls on, so the work put
afterwards starts a session by the depth and drains from the queue without a refresh.

The run is a copy of examples/clusters/queue whose servers take their work (no --leave-work):
Min 2, Max 3, Threshold 10, polled every 2 s."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_queue_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

AWAY = "is away; its 2 sessions are kept"
BACK = "answers again; polling goes on with 2 sessions"
SECONDS = 120
WORK = 300
# The queue polling servers form the logical server MQPollingCluster_1, whose items these are.
ITEM = "LogicalServer.MQPollingCluster_1.LastAccessStatus"


class QueueBrokerOutageTest(unittest.TestCase):
    def test_a_broker_back_is_polled_again_and_the_queue_drains(self):
        # Servers that take their work, at most three of them.
        example = cluster_queue_test.derived_example(self, [("hqserver --leave-work", "hqserver"),
                                                            ("zelQSessionMax: 0", "zelQSessionMax: 3")])
        run = cluster_queue_test.QueueRun(self, example, "--log-level", "debug")
        run.assert_up()
        before = set(run.wait_servers(2))

        run.queue("broker", "stop")
        wait_for(lambda: AWAY in run.hatcher_log(), "the poller to find the broker away",
                 SECONDS, detail=run.logs)
        self.assertEqual(run.items(category="Counters").get(
            ITEM), "Failed", run.logs())
        run.queue("broker", "start")
        wait_for(lambda: BACK in run.hatcher_log(), "the poller to find the broker back",
                 SECONDS, detail=run.logs)
        # Its sessions were kept through the outage; the one ERROR is the failed inquiry's.
        self.assertTrue(before <= set(run.servers()), run.logs())
        log = run.hatcher_log()
        self.assertEqual(log.count(AWAY), 1, log)
        self.assertEqual(run.items(category="Counters").get(
            ITEM), "Success", run.logs())

        # Work put now is polled: the depth starts a third session, and the queue drains.
        run.queue("queue-put", "--count", str(WORK))
        wait_for(lambda: len(run.servers()) == 3 or run.queue("queue-depth").strip() == "0",
                 "a third session or the queue drained", SECONDS, detail=run.logs)
        wait_for(lambda: run.queue("queue-depth").strip(), "the queue to drain", SECONDS,
                 until=lambda depth: depth == "0", detail=run.logs)
        self.assertIn("[0x823ffa25]", run.hatcher_log().split(BACK, 1)[1])
        status, stopped = run.down()
        self.assertEqual((status, stopped.get("queue-hatcher")), (0, "0"), run.logs())
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
