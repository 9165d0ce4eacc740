#!/usr/bin/env python3
"""Clients that ask for the largest UUID reply and never read it: while they are connected every
other client is still served on the UUID and the Operator port, a peer that takes nothing for the
send time-out is disconnected, and SIGTERM still stops srvhatch at once."""

import concurrent.futures
import os
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from tcp_queues import server_queues  # noqa: E402
from waiting import wait_for  # noqa: E402

PASSWORD = b"e2e-operator"
LARGEST = 16_777_216
STALLED = 16
SERVED = 100
HELP_FIRST = b"Administrator commands available:\r\n"


def request(count, order="<"):
    return b"\x07" + struct.pack(order + "HI", 1, count)


def stalled_client(port):
    """Asks for the largest reply and reads nothing: its window closes at once."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(request(LARGEST))
    return s


def stalled(client):
    """Whether the hatcher holds reply bytes the client does not take, or has ended the
    connection (at its send time-out, which only a stalled reply reaches)."""
    queues = server_queues(client)
    return queues is None or queues[0] > 0


def fetch_uuids(port, count):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request(count))
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return len(out)
            out += chunk


def operator_help(port):
    """Logs in, asks for help, quits: the help text's first line, or what came instead."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(PASSWORD + b"\r\nhelp\r\n")
        out = b""
        while HELP_FIRST not in out:
            chunk = s.recv(4096)
            if not chunk:
                break
            out += chunk
        s.sendall(b"quit\r\n")
        return HELP_FIRST if HELP_FIRST in out else out


class StalledClientsTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.operator, self.port = harness.free_ports(2)
        self.config = self.write(harness.ldif("localhost", self.operator, self.port, []))

    def hold_stalled(self):
        clients = [stalled_client(self.port) for _ in range(STALLED)]
        for client in clients:
            self.addCleanup(client.close)
        wait_for(lambda: all(map(stalled, clients)),
                 "the replies to the stalled clients filling every buffer on the way")
        return clients

    def test_others_are_served_while_clients_do_not_read_and_sigterm_stops_at_once(self):
        hatcher = self.start(self.config)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.hold_stalled()

        began = time.monotonic()
        # Operators log in a few at a time: more from one address than wait for their password
        # at once are refused by design.
        with concurrent.futures.ThreadPoolExecutor(max_workers=16) as uuid_pool, \
                concurrent.futures.ThreadPoolExecutor(max_workers=4) as operator_pool:
            uuids = [uuid_pool.submit(fetch_uuids, self.port, 100 + i) for i in range(SERVED // 2)]
            helps = [operator_pool.submit(operator_help, self.operator)
                     for _ in range(SERVED - SERVED // 2)]
            self.assertEqual([f.result() for f in uuids], [16 * (100 + i) for i in range(SERVED // 2)])
            self.assertEqual({f.result() for f in helps}, {HELP_FIRST})
        print(f"\n{SERVED} clients served in {time.monotonic() - began:.3f} s beside "
              f"{STALLED} that do not read", file=sys.stderr)

        stopping = time.monotonic()
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish(timeout=10))
        print(f"stopped {time.monotonic() - stopping:.3f} s after SIGTERM", file=sys.stderr)

    def test_a_peer_that_takes_nothing_is_disconnected_after_the_send_timeout(self):
        hatcher = self.start(self.config, "--send-timeout", "1")
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        stalled = self.hold_stalled()
        # Reading before the hatcher gave up would take its stalled replies and unblock them.
        wait_for(lambda: all(server_queues(client) is None for client in stalled),
                 "the hatcher ending every connection that took nothing for the send time-out")
        self.assertEqual(fetch_uuids(self.port, 5), 80)
        for client in stalled:
            client.settimeout(20)
            with self.assertRaises(ConnectionResetError):
                while client.recv(1 << 20):
                    pass
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish(timeout=10))

    def test_send_timeout_outside_its_range_is_refused(self):
        for value in ("0", "86401", "soon"):
            with self.subTest(value):
                hatcher = self.start(self.config, "--send-timeout", value)
                self.assertEqual(hatcher.finish(), 2, hatcher.text())
                self.assertIn("--send-timeout", hatcher.text())


if __name__ == "__main__":
    harness.main()
