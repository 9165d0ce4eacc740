#!/usr/bin/env python3
"""A queue poller at its maximum of sessions through a broker outage (hqcluster broker stop /
start): it keeps asking the depth while no session ends, so it finds the broker away (says so,
LastAccessStatus "Failed"), connects again once the broker is back ("Success"), and at `down`
its stop messages go out on that connection: every session ends by its own stop message, well
within the kill wait, none by a signal.

The run is a copy of examples/clusters/queue with Min 2 and Max 2 (at the maximum from the
start), polled every 2 s, its servers taking only their stop messages (--leave-work)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_queue_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

AWAY = "is away; its 2 sessions are kept"
BACK = "answers again; polling goes on with 2 sessions"
SECONDS = 120
ITEM = "LogicalServer.MQPollingCluster_1.LastAccessStatus"


class QueueAtMaxOutageTest(unittest.TestCase):
    def test_a_poller_at_its_maximum_finds_the_outage_and_its_stop_messages_end_every_session(self):
        example = cluster_queue_test.derived_example(self, [("zelQSessionMax: 0", "zelQSessionMax: 2")])
        run = cluster_queue_test.QueueRun(self, example, "--log-level", "debug")
        run.assert_up()
        servers = run.wait_servers(2)
        sessions = {env["ZELQSID"] for env in servers.values()}
        self.assertEqual(len(sessions), 1, servers)
        # At the maximum from the start, and still looking at the depth.
        wait_for(run.depth_lines, "a look at the depth at the maximum", SECONDS, detail=run.logs)

        run.queue("broker", "stop")
        wait_for(lambda: AWAY in run.hatcher_log(), "the poller to find the broker away",
                 SECONDS, detail=run.logs)
        self.assertEqual(run.items(category="Counters").get(ITEM), "Failed", run.logs())
        run.queue("broker", "start")
        began = time.monotonic()
        wait_for(lambda: BACK in run.hatcher_log(), "the poller to find the broker back",
                 SECONDS, detail=run.logs)
        print(f"polled again {time.monotonic() - began:.1f} s after the broker's start", file=sys.stderr)
        self.assertEqual(run.items(category="Counters").get(ITEM), "Success", run.logs())
        self.assertEqual(set(run.servers()), set(servers), run.logs())

        log_path = run.state()["hatchers"][0]["log"]
        settings = run.settings()
        status, stopped = run.down()
        self.assertEqual((status, stopped.get("queue-hatcher")), (0, "0"), run.logs())
        self.assertEqual(cluster_queue_test.queue_servers(settings), {})
        text = cluster_queue_test.cluster_run.read(log_path)
        self.assertEqual(cluster_queue_test.stop_message_ends(text, sessions.pop()), 2, text)
        self.assertNotIn("hqserver: stopped by a signal", text)
        self.assertNotIn("MQPUT: completion code", text)
        self.assertEqual(len(cluster_queue_test.SESSIONS_ENDED.findall(text)), 1, text)
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
