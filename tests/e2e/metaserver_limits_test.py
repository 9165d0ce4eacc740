#!/usr/bin/env python3
"""The metaserver's TLS port held against a caller without credentials, from loopback addresses
of its own (the whole of 127.0.0.0/8 reaches this host): connections that never start TLS from one
address do not keep a login from another out, and are closed at their deadline; a listen address
narrows the port; wrong passwords wait longer and longer per address, while a right one from
another address is not held back, and the log carries a user name cut short."""

import os
import shutil
import socket
import ssl
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metaserver  # noqa: E402
import metaserver_test as mt  # noqa: E402
import remote_wire as rw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from certificates import localhost_certificate  # noqa: E402
from waiting import wait_for  # noqa: E402

SILENT = 64
# What the port grants each connection for its TLS handshake and first message.
FIRST_MESSAGE_SECONDS = 5


@skips.needs_pam_pwdfile
class LimitsCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="msl")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sample = os.path.join(self.dir, "sample.xml")
        shutil.copyfile(mt.SAMPLE, self.sample)
        os.chmod(self.sample, 0o600)
        self.cert, self.key = localhost_certificate(self.dir)
        self.pam = metaserver.password_logins(self.dir, ["alice"], mt.PASSWORD)
        self.port = harness.free_ports(1)[0]

    def start(self, *extra):
        return metaserver.start(self, {"Sample": self.sample}, "--pam-confdir", self.pam, *extra,
                                access="grant read-metadata alice KvtREP:Sample\n",
                                tls=(self.port, self.cert, self.key), log_level="debug")

    def connect(self, source, target="127.0.0.1"):
        sock = socket.create_connection((target, self.port), timeout=10,
                                        source_address=(source, 0))
        self.addCleanup(sock.close)
        return sock

    def login(self, source, password=mt.PASSWORD, user="alice", target="127.0.0.1"):
        """(the status of the answer: 0 for a session, the time it took in seconds)."""
        began = time.monotonic()
        context = ssl.create_default_context(cafile=self.cert)
        peer = rw.Peer(context.wrap_socket(self.connect(source, target),
                                           server_hostname="localhost"),
                       timeout=30)
        _, (kind, _, body) = peer.open(rw.hello(1, clsid=mt.METADATA_SERVER, user=user,
                                                password=password))
        peer.close()
        return (0 if kind == rw.WELCOME else rw.error_of(body)), time.monotonic() - began


class SilentConnectionsTest(LimitsCase):
    def test_silent_connections_from_one_address_keep_nobody_else_out(self):
        server = self.start()
        silent = [self.connect("127.0.0.1") for _ in range(SILENT)]
        status, took = self.login("127.0.0.2")
        self.assertEqual(status, 0, server.text())
        self.assertLess(took, 3, "served at once")
        # Only a few of one address's connections are kept, and those only until their deadline.
        refused = sum(rw.Peer(sock, timeout=0.2).closed() for sock in silent)
        self.assertGreaterEqual(refused, SILENT - 8, server.text())
        wait_for(lambda: all(rw.Peer(sock, timeout=0.2).closed() for sock in silent),
                 "the silent connections to be closed", FIRST_MESSAGE_SECONDS + 10,
                 detail=server.text)
        self.assertTrue(server.wait_line(
            lambda line: "connections from its address are not logged in yet" in line))
        self.assertTrue(server.wait_line(lambda line: "did not come within 5000 ms" in line))
        self.assertEqual(self.login("127.0.0.1")[0], 0, "the address is served again")
        self.assertEqual(server.stop(), 0, server.text())


class ListenAddressTest(LimitsCase):
    def test_a_listen_address_narrows_the_port(self):
        server = self.start("--listen-address", "127.0.0.2")
        self.assertEqual(self.login("127.0.0.3", target="127.0.0.2")[0], 0, server.text())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.assertEqual(server.stop(), 0, server.text())


class WrongPasswordTest(LimitsCase):
    def test_wrong_passwords_are_slowed_per_address_and_a_right_one_elsewhere_is_not(self):
        server = self.start()
        took = []
        for _ in range(4):
            status, seconds = self.login("127.0.0.3", password="not-it-93")
            self.assertEqual(status, rw.LOGIN_REFUSED)
            took.append(seconds)
        # Turns at 0, 0.25, 0.75 and 1.75 s: each later than the one before.
        self.assertGreater(sum(took), 1.5, took)
        self.assertGreater(took[-1], 0.7, took)
        status, seconds = self.login("127.0.0.4")
        self.assertEqual(status, 0, server.text())
        self.assertLess(seconds, 1.0, "another address is not held back")
        status, seconds = self.login("127.0.0.3")
        self.assertEqual(status, 0, server.text())
        self.assertGreater(seconds, 1.5, "the address waits its turn, even with the right one")
        refusals = [line for line in server.lines if "The login of user alice from 127.0.0.3:" in line]
        self.assertEqual(len(refusals), 1, "the first of the period on its own line\n" + server.text())

        long_name = "m" * 1000
        self.assertEqual(self.login("127.0.0.5", user=long_name)[0], rw.LOGIN_REFUSED)
        line = server.wait_line(lambda line: "from 127.0.0.5:" in line)
        self.assertIn("m" * 64 + "...", line)
        self.assertNotIn("m" * 65, line)
        self.assertEqual(server.stop(), 0, server.text())
        self.assertNotIn("not-it-93", server.text())


if __name__ == "__main__":
    harness.main()
