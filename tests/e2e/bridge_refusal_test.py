#!/usr/bin/env python3
"""Bridge refusals byte for byte on raw sockets, against srvhatch on the sample configuration:
a name that names no server, and a second client of a port that its shared server (one process
under a fixed identity) has paused while that server is being launched (0x80bfc303, naming the
server)."""

import os
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402


class BridgeRefusalTest(harness.HatcherCase):
    def refusal(self, sock):
        sock.settimeout(30)
        head = bw.read_exact(sock, 1)
        self.assertEqual(head[0], bw.REFUSAL, self.hatcher.text())
        status, messages = bw.read_refusal(sock)
        self.assertTrue(bw.closed(sock))
        return status, messages

    def stop(self):
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())

    def test_a_name_that_names_no_server(self):
        self.hatcher = bw.start_sample(self)
        for version in ((2, 0), (2, 3)):
            with self.subTest(version=version):
                sock = socket.create_connection(("127.0.0.1", self.ports[2]), timeout=30)
                self.addCleanup(sock.close)
                sock.sendall(bw.request(version, server="nosuch"))
                status, messages = self.refusal(sock)
                self.assertEqual(status, bw.NO_SUCH_SERVER)
                self.assertEqual([(m[0], m[1]) for m in messages], [(bw.NO_SUCH_SERVER_NAMED, 4)])
                self.assertIn("nosuch", messages[0][2])
        self.stop()

    @unittest.skipUnless(os.geteuid() == 0, "the shared server runs as nobody: root only")
    def test_a_second_client_of_a_paused_port_is_refused_with_0x80bfc303(self):
        self.hatcher = bw.start_sample(self, command_extra="--delay-connect-back 4000")
        port = self.ports[3]
        # Accepted before the first request pauses the port; it asks only afterwards.
        second = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.addCleanup(second.close)
        first = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.addCleanup(first.close)
        first.sendall(bw.request(server="procsvc1"))
        self.assertEqual(len(bw.launched_servers(self.hatcher)), 1, self.hatcher.text())
        second.sendall(bw.request(server="procsvc1"))
        status, messages = self.refusal(second)
        self.assertEqual(status, bw.PORT_IN_USE)
        self.assertEqual(messages[0][:2], (bw.PORT_IN_USE, 4))
        self.assertIn("procsvc1", messages[0][2])
        # The first client still gets its server.
        first.settimeout(30)
        self.assertTrue(first.recv(64).startswith(b"hqserver procsvc "), self.hatcher.text())
        self.stop()


if __name__ == "__main__":
    harness.main()
