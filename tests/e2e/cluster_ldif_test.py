#!/usr/bin/env python3
"""Clusters of an LDIF configuration: the message-queue servers' polling clusters start with
the load-balancing processor (no broker is asked at the start) and srvhatch stops cleanly."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

POLLING_SUMMARY = "[0x823ffc1a]"


def queue_servers(count):
    return "".join(
        f"\ndn: zelServerCn=queue{i},ou=servers,dc=example,dc=org\n"
        "objectClass: zelServer\n"
        f"zelServerCn: queue{i}\n"
        "zelMachineDNSName: localhost\n"
        "zelLogicalName: WS\n"
        "zelProtocol: MessageQueuing\n"
        "zelQManagerName: HQTEST\n"
        f"zelQName: E2E.CLUSTER.{i}\n"
        "zelQTransport: BINDINGS\n"  # a polling cluster's server names the queue's transport
        "zelCommand: /bin/true\n" for i in range(count))


class LdifClusterTest(harness.HatcherCase):
    def test_queue_servers_get_polling_clusters_that_start(self):
        operator, uuid, bridge = harness.free_ports(3)
        text = harness.ldif("localhost", operator, uuid, [bridge]) + queue_servers(2)
        hatcher = self.start(self.write(text), "--log-level", "debug")
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        log = hatcher.text()
        # One polling cluster per queue server, each summarised by its server.
        summaries = [line for line in log.splitlines() if POLLING_SUMMARY in line]
        self.assertEqual(len(summaries), 2, log)
        for i in range(2):
            self.assertTrue(any(f"zelServerCn=queue{i}," in line for line in summaries), log)
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())


if __name__ == "__main__":
    harness.main()
