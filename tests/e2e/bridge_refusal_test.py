#!/usr/bin/env python3
"""Bridge refusals byte for byte on raw sockets, against srvhatch on the sample configuration: a
name that names no server (0x80bfc32d with the name's message), and a secret sent in clear
(0x803fcff5, refused before any logon, with its own message alone: a hatcher that serves does
not say that it takes no new work)."""

import os
import signal
import socket
import sys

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

    def test_a_secret_in_clear_is_refused_before_any_logon(self):
        self.hatcher = bw.start_sample(self)
        for version in ((2, 0), (1, 0)):
            with self.subTest(version=version):
                sock = socket.create_connection(("127.0.0.1", self.ports[2]), timeout=30)
                self.addCleanup(sock.close)
                sock.sendall(bw.request(version, server="workspace1", login="nobody",
                                        secret="guess"))
                sock.settimeout(30)
                answer = bw.read_exact(sock, 6)
                # The status, then its own message and nothing else.
                self.assertEqual(answer, bytes([bw.REFUSAL, 0x80, 0x3F, 0xCF, 0xF5, 1]))
                self.assertEqual(bw.read_exact(sock, 5), bytes([0x80, 0x3F, 0xCF, 0xF5, 4]))
                bw.read_text(sock)
                self.assertTrue(bw.closed(sock))
        self.assertEqual(bw.children(self.hatcher.process.pid), [])
        self.assertNotIn("guess", self.hatcher.text())
        self.stop()

if __name__ == "__main__":
    harness.main()
