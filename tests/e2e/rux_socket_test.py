#!/usr/bin/env python3
"""Remote-call endpoints of srvhatch end to end: the local socket (--rux-socket) is made with mode
0600 whatever the umask, serves a remote-call client as its peer's user, replaces a stale socket,
refuses to start over any other file or a socket another process serves, and is removed at the
stop; a missing folder of the socket is made with mode 0700; the hatcher's own Rux port serves the same protocol after a Bridge request that names no
server, sent with the opening at once. The PAM options are checked before anything starts."""

import os
import signal
import socket
import stat
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

# The ServerHatcher class, {AB42B92B-CE51-11E8-8444-005056B2EAFC}, in GUID layout.
SERVER_HATCHER = struct.pack("<IHH", 0xAB42B92B, 0xCE51, 0x11E8) + bytes.fromhex("8444005056B2EAFC")
OPENING = b"\xb8HQC\x01\x00\x00\x00"
FRAME_HELLO, FRAME_WELCOME, FRAME_ERROR = 1, 2, 12
NOT_SUPPORTED = 0x803FC004
CLEAR_PASSWORD = 0x803FCFB8


def text(value):
    data = value.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def frame(kind, body, request=0):
    return struct.pack("<IBBHI", len(body), kind, 0, 0, request) + body


def hello(password=None):
    """A hello in which the transport says who calls (the local socket's peer user), or one with
    a user and password."""
    body = struct.pack("<I", 0 if password is None else 1) + SERVER_HATCHER + text("e2e-client")
    if password is not None:
        body += text("e2e-user") + text(password)
    return frame(FRAME_HELLO, body, 1)


def bridge_request():
    """A Bridge request of version 2 that names no server: a little-endian header, no body."""
    return b"\xb7HQB" + bytes([2, 0, 1, 0]) + struct.pack("<I", 0)


def receive(s, count):
    data = b""
    while len(data) < count:
        chunk = s.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def open_session(s, before=b"", password=None):
    """Sends what comes before the opening, the opening and the hello at once; returns the
    server's opening and the kind and body of its first frame."""
    s.sendall(before + OPENING + hello(password))
    opening = receive(s, 8)
    header = receive(s, 12)
    if len(header) < 12:
        return opening, None, b""
    length, kind = struct.unpack("<IB", header[:5])
    return opening, kind, receive(s, length)


class RuxSocketTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.operator, self.uuid = harness.free_ports(2)
        self.config = self.write(harness.ldif("localhost", self.operator, self.uuid, []))
        self.path = os.path.join(self.dir.name, "rux.sock")

    def serve(self, *extra, preexec_fn=None):
        hatcher = self.start(self.config, "--rux-socket", self.path, *extra, preexec_fn=preexec_fn)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        return hatcher

    def stop(self, hatcher):
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def assert_refused(self, hatcher, reason):
        self.assertEqual(hatcher.finish(), 1, hatcher.text())
        self.assertIn(reason, hatcher.text())

    def test_socket_is_private_from_the_start_and_goes_at_the_stop(self):
        # With no umask at all, the mode still never lets group or others in.
        hatcher = self.serve(preexec_fn=lambda: os.umask(0))
        mode = os.lstat(self.path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        self.stop(hatcher)
        self.assertFalse(os.path.lexists(self.path))

    def test_a_missing_folder_of_the_socket_is_made_for_srvhatchs_user_alone(self):
        folder = os.path.join(self.dir.name, "run-srvhatch")
        self.path = os.path.join(folder, "rux.sock")
        hatcher = self.serve(preexec_fn=lambda: os.umask(0))
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path)
        self.stop(hatcher)
        # A folder that is there is used as it is; only the socket's own folder is ever made.
        os.chmod(folder, 0o750)
        self.stop(self.serve())
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o750)
        self.path = os.path.join(self.dir.name, "no", "such", "rux.sock")
        self.assert_refused(self.start(self.config, "--rux-socket", self.path),
                            "cannot make the socket's folder")

    def test_stale_socket_is_replaced(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as stale:
            stale.bind(self.path)  # bound, never listening, then closed: nobody serves it
        hatcher = self.serve()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path)
        self.stop(hatcher)

    def test_start_is_refused_over_another_file_or_a_served_socket(self):
        with open(self.path, "w", encoding="utf-8") as f:
            f.write("keep me\n")
        self.assert_refused(self.start(self.config, "--rux-socket", self.path), "is not a socket")
        with open(self.path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "keep me\n")
        os.unlink(self.path)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as other:
            other.bind(self.path)
            other.listen(1)
            self.assert_refused(self.start(self.config, "--rux-socket", self.path),
                                "another process serves")
            self.assertTrue(os.path.exists(self.path))

    def test_pam_options_are_checked_before_the_start(self):
        missing = os.path.join(self.dir.name, "no-such-folder")
        self.assert_refused(self.start(self.config, "--pam-confdir", missing),
                            "PAM configuration folder")
        hatcher = self.start(self.config, "--pam-service", "../etc/other")
        self.assertEqual(hatcher.finish(), 2, hatcher.text())
        self.assertIn("--pam-service takes a service name", hatcher.text())

    def test_local_socket_session_is_ended_by_the_stop(self):
        hatcher = self.serve()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.path)
            opening, kind, body = open_session(s)
            self.assertEqual(opening, OPENING)
            self.assertEqual(kind, FRAME_WELCOME, body)
            # The session is open when the stop comes: srvhatch ends it and exits cleanly.
            self.stop(hatcher)
            self.assertEqual(s.recv(65536), b"")

    def test_own_port_serves_remote_calls_after_a_bridge_request_naming_no_server(self):
        hatcher = self.serve()
        with socket.create_connection(("127.0.0.1", self.operator), timeout=10) as s:
            # The request and the opening in one segment: what follows the request is the
            # runtime's, read before anything else.
            opening, kind, body = open_session(s, bridge_request())
        self.assertEqual(opening, OPENING)
        # Over clear TCP the transport tells no user: the hello is answered, by a refusal.
        self.assertEqual(kind, FRAME_ERROR, body)
        self.assertEqual(struct.unpack_from("<I", body)[0], NOT_SUPPORTED)
        with socket.create_connection(("127.0.0.1", self.operator), timeout=10) as s:
            s.sendall(bridge_request())
            opening, kind, body = open_session(s)
        self.assertEqual(opening, OPENING)
        self.assertEqual(kind, FRAME_ERROR)
        # A password never crosses in clear: refused before it is read.
        with socket.create_connection(("127.0.0.1", self.operator), timeout=10) as s:
            opening, kind, body = open_session(s, bridge_request(), password="not-in-clear")
        self.assertEqual((opening, kind), (OPENING, FRAME_ERROR))
        self.assertEqual(struct.unpack_from("<I", body)[0], CLEAR_PASSWORD)
        self.stop(hatcher)

    def test_bridge_request_on_a_server_port_is_not_served_as_remote_calls(self):
        server_port, = harness.free_ports(1)
        self.config = self.write(harness.ldif("localhost", self.operator, self.uuid, [server_port]))
        hatcher = self.serve()
        with socket.create_connection(("127.0.0.1", server_port), timeout=10) as s:
            s.sendall(bridge_request() + OPENING + hello(None))
            answer = receive(s, 1 << 20)
        # The client hears a Bridge refusal (its kind byte 0x15) up to the close, never the
        # remote-call opening.
        self.assertEqual(answer[:1], b"\x15", answer)
        self.assertNotIn(OPENING, answer)
        self.stop(hatcher)


if __name__ == "__main__":
    harness.main()
