#!/usr/bin/env python3
"""Refresh end to end: srvhatch re-reads its rewritten configuration file when the Operator port's
"refresh" command asks, opens the ports the new file adds and closes those it drops; a file that
no longer builds fails the refresh, and the Server Hatcher then stops cleanly with nothing left
listening."""

import os
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

PASSWORD = b"e2e-operator"
COMPLETED = b"Refresh request completed\r\n\r\n"
FAILED = b"Refresh request failed\r\n\r\n"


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


def wait_closed(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not harness.accepting(port):
            return True
        time.sleep(0.05)
    return False


class RefreshTest(unittest.TestCase):
    write = harness.SrvhatchTest.write
    start = harness.SrvhatchTest.start
    assert_clean = harness.SrvhatchTest.assert_clean

    def setUp(self):
        harness.SrvhatchTest.setUp(self)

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

    def test_failed_refresh_stops_the_hatcher_cleanly(self):
        operator, uuid, bridge = harness.free_ports(3)
        path = self.write(harness.ldif("localhost", operator, uuid, [bridge]))
        hatcher = self.start(path)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())

        self.write(harness.ldif("host.that.is.elsewhere.invalid", operator, uuid, [bridge]))
        self.assertEqual(operator_refresh(operator), FAILED, hatcher.text())
        self.assert_clean(hatcher, hatcher.finish())
        for port in (operator, uuid, bridge):
            self.assertTrue(wait_closed(port), f"port {port} still open")


if __name__ == "__main__":
    harness.main()
