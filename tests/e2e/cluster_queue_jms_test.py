#!/usr/bin/env python3
"""examples/clusters/queue-jms through hqcluster: a hatcher on the example's LDIF file polls a JMS
queue of a private RabbitMQ broker that also listens for STOMP (rabbitmq.py --stomp) every second
with Min 1, no maximum and Threshold 10, through the queue provider hqqueuejms, and launches
`hqserver --leave-work --jms URL`, which reads the queue over STOMP and takes only its stop
message off it.

- Min 1: one queue server at once, its environment naming the connection factory (ZELQMGR) and
  the destination (ZELQUEUE);
- 15 waiting (put over AMQP with hqqueue): 1 x 10 is below it, so a second server starts, and
  2 x 10 covers it: no third, look after look;
- `hqcluster down` puts one stop message per session over STOMP; each server ends on its own
  (status 0, no signal), the poller sees the count reach 0 within the kill wait, and nothing of
  the run is left running.

The run's time is printed on standard error."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_queue_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402

EXAMPLE = "queue-jms"
DEPTH_TAKEN_BY_TWO = re.compile(r"\[0x823ffa25\].*threshold 10, 20 taken")
SESSIONS_ENDED = re.compile(r"every session has ended, \d+ ms before the kill wait's end")


class ClusterQueueJmsTest(unittest.TestCase):
    def test_sessions_follow_the_depth_and_end_on_their_stop_messages(self):
        began = time.monotonic()
        run = cluster_queue_test.QueueRun(self, EXAMPLE, "--log-level", "debug")
        run.assert_up()
        settings = run.settings()
        servers = run.wait_servers(1)
        (env,) = servers.values()
        self.assertEqual((env["ZELQMGR"], env["ZELQUEUE"]), ("HQTEST", "/queue/HQ.QUEUE.JMS"))

        run.queue("queue-put", "--count", "15")
        servers = run.wait_servers(2)
        # Two sessions take 2 x 10 of the 15: looks at the depth go on and start none.
        cluster_queue_test.wait_for(lambda: len(DEPTH_TAKEN_BY_TWO.findall(run.hatcher_log())),
                                    "two looks at the depth with two sessions",
                                    cluster_queue_test.WAIT_SECONDS, until=lambda n: n >= 2,
                                    detail=run.logs)
        self.assertEqual(len(run.servers()), 2, run.logs())
        sessions = {e["ZELQSID"] for e in servers.values()}
        self.assertEqual(len(sessions), 1, servers)

        log = run.state()["hatchers"][0]["log"]
        status, stopped = run.down()
        self.assertEqual((status, stopped["jms-hatcher"]), (0, "0"), run.logs())
        self.assertEqual(cluster_queue_test.queue_servers(settings), {})
        text = cluster_queue_test.cluster_run.read(log)
        ended = f"hqserver: the stop message of session {sessions.pop()} arrived: ending"
        self.assertEqual(text.count(ended), 2, text)
        self.assertNotIn("hqserver: stopped by a signal", text)
        self.assertEqual(len(SESSIONS_ENDED.findall(text)), 1, text)
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, text)
        print(f"e2e_cluster_queue_jms: one run of the example took {time.monotonic() - began:.1f} s",
              file=sys.stderr)


if __name__ == "__main__":
    harness.main()
