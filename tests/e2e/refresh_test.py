#!/usr/bin/env python3
"""Refresh end to end: srvhatch re-reads its rewritten configuration file when the Operator port's
"refresh" command asks, opens the ports the new file adds and closes those it drops; a file that
no longer builds fails the refresh, and the Server Hatcher then stops cleanly with nothing left
listening."""

import concurrent.futures
import os
import signal
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

PASSWORD = b"e2e-operator"
COMPLETED = b"Refresh request completed\r\n\r\n"
FAILED = b"Refresh request failed\r\n\r\n"
REFRESH_CAUSE = "No Server Hatcher definition names this machine"
# The refreshes of a storm, each asked once the one before it completed.
STORM = 20


def reply(sock, ending=b"\r\n\r\n"):
    out = b""
    sock.settimeout(30)
    while not out.endswith(ending):
        chunk = sock.recv(4096)
        if not chunk:
            break
        out += chunk
    return out


def operator_refresh(port):
    """Logs in on the Operator port and asks for a refresh; the refresh's answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(PASSWORD + b"\r")
        established = reply(s)
        if not established.startswith(b"Operator conversation established"):
            return established
        s.sendall(b"refresh\r")
        return reply(s)


def uuid_reply_size(port):
    """The bytes a request for 16 UUIDs gets back: 256, or 0 when the request came while the
    configuration was being rebuilt."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"\x07" + struct.pack("<HI", 1, 16))
        out = b""
        while chunk := s.recv(4096):
            out += chunk
        return len(out)


class RefreshTest(harness.HatcherCase):
    def test_refresh_rereads_the_file_and_moves_the_ports(self):
        operator, uuid, kept, dropped, added = harness.free_ports(5)
        path = self.write(harness.ldif("localhost", operator, uuid, [kept, dropped]))
        hatcher = self.start(path)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertFalse(harness.accepting(added))

        self.write(harness.ldif("localhost", operator, uuid, [kept, added]))
        self.assertEqual(operator_refresh(operator), COMPLETED, hatcher.text())
        for port in (operator, uuid, kept, added):
            self.assertTrue(harness.accepting(port), f"port {port}\n{hatcher.text()}")
        self.assertFalse(harness.accepting(dropped))

        # A second refresh of the same file serves the same ports.
        self.assertEqual(operator_refresh(operator), COMPLETED, hatcher.text())
        self.assertTrue(harness.accepting(added))

        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        for port in (operator, uuid, kept, added):
            self.assertFalse(harness.accepting(port), f"port {port} still open")

    def test_refresh_storm_never_refuses_a_port_the_file_keeps(self):
        operator, uuid, bridge = harness.free_ports(3)
        hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, [bridge])))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        stormed = threading.Event()

        def clients():
            sizes, failures = [], []
            while not stormed.is_set():
                try:
                    sizes.append(uuid_reply_size(uuid))
                    socket.create_connection(("127.0.0.1", bridge), timeout=10).close()
                except OSError as error:
                    failures.append(repr(error))
            return sizes, failures

        with socket.create_connection(("127.0.0.1", operator), timeout=10) as s:
            s.sendall(PASSWORD + b"\r")
            self.assertTrue(reply(s).startswith(b"Operator conversation established"))
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                futures = [pool.submit(clients) for _ in range(4)]
                try:
                    for _ in range(STORM):
                        s.sendall(b"refresh\r")
                        self.assertEqual(reply(s), COMPLETED, hatcher.text()[-2000:])
                finally:
                    stormed.set()
                results = [f.result() for f in futures]
        sizes = [size for result in results for size in result[0]]
        failures = [failure for result in results for failure in result[1]]
        self.assertEqual(failures, [])
        self.assertTrue(set(sizes) <= {0, 256}, set(sizes))
        self.assertIn(256, sizes)
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_failed_refresh_stops_the_hatcher_with_its_reason(self):
        operator, uuid, bridge = harness.free_ports(3)
        path = self.write(harness.ldif("localhost", operator, uuid, [bridge]))
        hatcher = self.start(path)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())

        self.write(harness.ldif("host.that.is.elsewhere.invalid", operator, uuid, [bridge]))
        self.assertEqual(operator_refresh(operator), FAILED, hatcher.text())
        # Not the stop an operator or a signal asks for: a failure, with its cause last.
        self.assertEqual(hatcher.finish(), 1, hatcher.text())
        last = hatcher.text().rstrip("\n").splitlines()[-1]
        self.assertIn("srvhatch: the refresh failed (status 0x80bfc507), stopped: ", last)
        self.assertIn(REFRESH_CAUSE, last)
        self.assertNotIn("signal 15", hatcher.text())
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, hatcher.text())
        for port in (operator, uuid, bridge):
            wait_for(lambda: not harness.accepting(port), f"port {port} closed")


if __name__ == "__main__":
    harness.main()
