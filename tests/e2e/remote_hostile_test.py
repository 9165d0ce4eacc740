#!/usr/bin/env python3
"""Hostile remote-call peers against a running srvhatch: truncated and oversized frames, frames
of the wrong kind, values of the wrong kind, unknown exports, methods that are not callable
remotely (the in-process StartServer among them), and calls after the last release. Each gets an
error frame or a closed connection, a well-formed call that cannot be served leaves its
connection usable, and srvhatch stays up: a new session and an hqcall are served afterwards."""

import os
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hqcall_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402

I32_ARG = bytes([6]) + struct.pack("<i", 7)


class HostileTest(hqcall_test.HqcallCase):
    def setUp(self):
        super().setUp()
        self.hatcher = self.serve(f"admin {hqcall_test.USER}\n")

    def peer(self):
        peer = rw.Peer.local(self.socket)
        self.addCleanup(peer.close)
        return peer

    def administration(self, peer):
        """A session and its reference to HatcherAdministration."""
        root, _ = peer.session()
        peer.send(rw.query(root, rw.HATCHER_ADMINISTRATION, request=90))
        kind, request, body = peer.read_frame()
        self.assertEqual((kind, request), (rw.REPLY, 90), body)
        return root, rw.reference_of(body)

    def assert_error(self, peer, status, request=0):
        kind, got_request, body = peer.read_frame()
        self.assertEqual(kind, rw.ERROR, body)
        self.assertEqual((rw.error_of(body), got_request), (status, request))

    def assert_still_served(self, peer):
        """A well-formed call on the same connection is answered: Refresh, with status 0."""
        peer.send(rw.call(self.admin, rw.HATCHER_ADMINISTRATION, 3, request=77))
        kind, request, body = peer.read_frame()
        self.assertEqual((kind, request, rw.reply_status(body)), (rw.REPLY, 77, 0), body)

    def tearDown(self):
        # srvhatch is still there: a new session on the socket, and hqcall, are served.
        _, admin = self.administration(self.peer())
        self.assertNotEqual(admin, 0)
        answer = self.call("Refresh")
        self.assertEqual(answer.returncode, 0, (answer, self.hatcher.text()))
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())

    def test_truncated_frames_close_the_connection(self):
        cases = [
            ("opening", rw.OPENING[:5]),
            ("hello header", rw.OPENING + rw.hello()[:7]),
            ("hello body", rw.OPENING + rw.hello()[:20]),
        ]
        for name, data in cases:
            with self.subTest(name):
                peer = self.peer()
                peer.send(data)
                peer.sock.shutdown(socket.SHUT_WR)  # nothing more comes
                self.assertTrue(peer.closed())
        peer = self.peer()
        root, _ = peer.session()
        peer.send(rw.call(root, rw.HATCHER_ADMINISTRATION, 3, request=5)[:15])
        peer.sock.shutdown(socket.SHUT_WR)
        self.assertTrue(peer.closed())

    def test_oversized_frames_get_an_error_and_the_end(self):
        before_welcome = rw.HEADER.pack((64 << 10) + 1, rw.HELLO, 0, 0, 0)
        peer = self.peer()
        peer.send(rw.OPENING + before_welcome)
        self.assertEqual(peer.exact(len(rw.OPENING)), rw.OPENING)
        self.assert_error(peer, rw.INPUT_TOO_LONG)
        self.assertTrue(peer.closed())

        peer = self.peer()
        peer.session()
        peer.send(rw.HEADER.pack((16 << 20) + 1, rw.CALL, 0, 0, 3))
        self.assert_error(peer, rw.INPUT_TOO_LONG)
        self.assertTrue(peer.closed())

    def test_frames_of_the_wrong_kind_end_the_connection(self):
        peer = self.peer()
        peer.send(rw.OPENING + rw.call(1, rw.HATCHER_ADMINISTRATION, 3))  # no hello first
        self.assertEqual(peer.exact(len(rw.OPENING)), rw.OPENING)
        self.assert_error(peer, rw.FRAME_KIND)
        self.assertTrue(peer.closed())
        for name, data in [("unknown kind", rw.frame(99, b"")),
                           ("a second hello", rw.hello()),
                           ("a welcome from the client", rw.frame(rw.WELCOME, bytes(36))),
                           ("reserved bytes", rw.HEADER.pack(0, rw.GOODBYE, 1, 0, 0))]:
            with self.subTest(name):
                peer = self.peer()
                peer.session()
                peer.send(data)
                kind, _, body = peer.read_frame()
                self.assertEqual(kind, rw.ERROR, body)
                self.assertIn(rw.error_of(body), (rw.FRAME_KIND, rw.BAD_FRAME))
                self.assertTrue(peer.closed())

    def test_values_of_the_wrong_kind(self):
        peer = self.peer()
        _, self.admin = self.administration(peer)
        # A well-formed call whose arguments are not the method's: an error for it, and the
        # connection stays.
        peer.send(rw.call(self.admin, rw.HATCHER_ADMINISTRATION, 3, I32_ARG, 1, request=11))
        self.assert_error(peer, rw.VALUE_KIND, 11)
        self.assert_still_served(peer)
        # A kind code the protocol does not have: the body cannot be read, the connection ends.
        peer.send(rw.call(self.admin, rw.HATCHER_ADMINISTRATION, 3, bytes([99, 0]), 1,
                          request=12))
        kind, _, body = peer.read_frame()
        self.assertEqual((kind, rw.error_of(body)), (rw.ERROR, rw.VALUE_KIND))
        self.assertTrue(peer.closed())

    def test_unknown_exports_and_methods_that_are_not_remote(self):
        peer = self.peer()
        root, self.admin = self.administration(peer)
        cases = [
            ("unknown export", rw.call(0x7777, rw.HATCHER_ADMINISTRATION, 3, request=21),
             rw.UNKNOWN_EXPORT),
            ("another interface than the reference's",
             rw.call(self.admin, rw.LOG_EVENTS, 3, request=22), rw.NO_INTERFACE),
            ("the runtime's own Release", rw.call(self.admin, rw.HATCHER_ADMINISTRATION, 2,
                                                  request=23), rw.NO_METHOD),
            ("past the interface's methods", rw.call(self.admin, rw.HATCHER_ADMINISTRATION, 40,
                                                     request=24), rw.NO_METHOD),
            ("add-ref of an unknown export", rw.uses(rw.ADD_REF, 0x7777, request=25),
             rw.UNKNOWN_EXPORT),
            ("an advise on an interface that is not outgoing",
             rw.frame(rw.ADVISE, struct.pack("<I", root) + rw.guid(rw.HATCHER_ADMINISTRATION), 26),
             rw.NO_INTERFACE),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                peer.send(data)
                kind, request, body = peer.read_frame()
                self.assertEqual(kind, rw.ERROR, body)
                self.assertEqual((rw.error_of(body), request),
                                 (status, struct.unpack_from("<I", data, 8)[0]))
        # StartServer (LogEvents, slot 8) stays in-process: the component does not hand out the
        # outgoing interface it belongs to.
        peer.send(rw.query(root, rw.LOG_EVENTS, request=27))
        kind, request, body = peer.read_frame()
        self.assertEqual((kind, request, rw.reply_status(body)), (rw.REPLY, 27, rw.NO_INTERFACE))
        self.assert_still_served(peer)

    def test_calls_after_the_last_release(self):
        peer = self.peer()
        _, self.admin = self.administration(peer)
        peer.send(rw.uses(rw.RELEASE, self.admin, 2, request=31))  # more than it holds
        self.assert_error(peer, rw.COUNT, 31)
        self.assert_still_served(peer)
        peer.send(rw.uses(rw.RELEASE, self.admin, 1, request=32))
        peer.send(rw.call(self.admin, rw.HATCHER_ADMINISTRATION, 3, request=33))
        self.assert_error(peer, rw.UNKNOWN_EXPORT, 33)
        peer.send(rw.uses(rw.RELEASE, self.admin, 1, request=34))
        self.assert_error(peer, rw.UNKNOWN_EXPORT, 34)


if __name__ == "__main__":
    harness.main()
