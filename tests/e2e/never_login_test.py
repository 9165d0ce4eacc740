#!/usr/bin/env python3
"""Callers of the own Rux port that send their Bridge request and never log in: while they wait
for their hello they hold no thread of srvhatch, and they count against --port-connections, so a
caller beyond the cap is closed at once. Once one of them goes, the next caller's hello is
answered."""

import os
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

CAP = 40
# Threads srvhatch may start for them all together: the runtime's per-caller threads (two each
# before the change) must not be among them.
SPARE_THREADS = 8


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class NeverLoginTest(harness.HatcherCase):
    def test_callers_that_never_log_in_hold_no_thread_and_count_against_the_cap(self):
        operator, uuid_port = harness.free_ports(2)
        config = self.write(harness.ldif("localhost", operator, uuid_port, []))
        hatcher = self.start(config, "--port-connections", str(CAP))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        before = threads(hatcher.process.pid)

        silent = []
        for _ in range(CAP):
            peer = rw.Peer.tcp(operator)
            self.addCleanup(peer.close)
            silent.append(peer)
        beyond = socket.create_connection(("127.0.0.1", operator), timeout=10)
        self.addCleanup(beyond.close)
        beyond.sendall(rw.BRIDGE_NO_SERVER)
        self.assertEqual(beyond.recv(1), b"", "a caller beyond the cap is closed at once")
        self.assertLessEqual(threads(hatcher.process.pid), before + SPARE_THREADS)

        silent.pop(0).close()

        def served():
            """The runtime answered a hello (over clear TCP a hello without a login is refused
            with an error frame: the answer is what counts)."""
            peer = rw.Peer.tcp(operator)
            try:
                opening, (kind, _, _) = peer.open()
                return opening == rw.OPENING and kind in (rw.WELCOME, rw.ERROR)
            except (EOFError, OSError):
                return False
            finally:
                peer.close()
        wait_for(served, "a hello answered once a place was free", detail=hatcher.text)

        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())


if __name__ == "__main__":
    harness.main()
