#!/usr/bin/env python3
"""srvhatch with few descriptors end to end: started under a small open-file limit, it is held
twice that many idle connections. Whether the listener runs out of descriptors or a port reaches
its connection cap, it says so once in the log, stays idle (every thread of it seen asleep in
/proc: a loop that keeps trying to accept never sleeps), and serves a new client as soon as the
connections close."""

import os
import resource
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from tcp_queues import ended_by_peer  # noqa: E402
from waiting import wait_for  # noqa: E402

LIMIT = 256
OUT_OF_DESCRIPTORS = "stops accepting connections"
AT_CAP = "its limit; further clients are closed"


def small_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def asleep(pid):
    """Whether every thread of the process is asleep at this look."""
    states = []
    for thread in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{thread}/stat") as f:
                # The name may hold blanks; the fields after it are counted from its closing
                # bracket.
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
    return all(state == "S" for state in states)


def idle_clients(port, count):
    clients = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        clients.append(s)
    return clients




def served(port):
    """Whether a UUID request for 4 is answered whole."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"\x07" + struct.pack("<HI", 1, 4))
            out = b""
            while chunk := s.recv(4096):
                out += chunk
            return len(out) == 64
    except OSError:
        return False


class DescriptorLimitTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4 * LIMIT:
            self.skipTest(f"this test needs {4 * LIMIT} descriptors of its own, the limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4 * LIMIT), hard))
        with open("/proc/sys/net/core/somaxconn") as f:
            if int(f.read()) < 2 * LIMIT:
                self.skipTest("the clients srvhatch cannot take must wait in a longer backlog")
        self.operator, self.uuid = harness.free_ports(2)

    def hold_twice_the_limit(self, *extra):
        hatcher = self.start(self.write(harness.ldif("localhost", self.operator, self.uuid, [])),
                             *extra, preexec_fn=small_limit)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertIn(f"Open files: at most {LIMIT}", hatcher.text())
        clients = idle_clients(self.uuid, 2 * LIMIT)
        self.addCleanup(lambda: [c.close() for c in clients])
        return hatcher, clients

    def assert_idle(self, hatcher):
        wait_for(lambda: asleep(hatcher.process.pid), "every thread of srvhatch asleep",
                 detail=lambda: hatcher.text()[-2000:])

    def close_and_serve_again(self, hatcher, clients, message):
        for client in clients:
            client.close()
        wait_for(lambda: served(self.uuid), "a UUID client served again",
                 detail=lambda: hatcher.text()[-2000:])
        self.assertEqual(hatcher.text().count(message), 1, hatcher.text()[-2000:])
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_out_of_descriptors_pauses_accepting_and_resumes(self):
        hatcher, clients = self.hold_twice_the_limit("--port-connections", str(100 * LIMIT))
        wait_for(lambda: OUT_OF_DESCRIPTORS in hatcher.text(), "the listener out of descriptors",
                 detail=lambda: hatcher.text()[-2000:])
        self.assert_idle(hatcher)
        self.assertEqual(hatcher.text().count(OUT_OF_DESCRIPTORS), 1, hatcher.text()[-2000:])
        self.close_and_serve_again(hatcher, clients, OUT_OF_DESCRIPTORS)

    def test_port_cap_closes_the_excess_in_order(self):
        hatcher, clients = self.hold_twice_the_limit()
        cap = LIMIT * 3 // 4
        self.assertIn(f"at most {cap} connections", hatcher.text())
        wait_for(lambda: sum(ended_by_peer(c) for c in clients),
                 "the clients beyond the cap closed", until=lambda closed: closed >= 2 * LIMIT - cap,
                 detail=lambda: hatcher.text()[-2000:])
        self.assert_idle(hatcher)
        self.assertEqual(sum(ended_by_peer(c) for c in clients), 2 * LIMIT - cap)
        self.assertNotIn(OUT_OF_DESCRIPTORS, hatcher.text())
        self.close_and_serve_again(hatcher, clients, AT_CAP)


if __name__ == "__main__":
    harness.main()
