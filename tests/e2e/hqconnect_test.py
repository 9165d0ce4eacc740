#!/usr/bin/env python3
"""hqconnect against Bridge ports played by the test: the request it sends byte for byte, a
refusal's status and messages on standard error (exit 1), each redirect form followed once to a
port that then speaks as a launched server would, a second redirect refused, malformed answers,
usage and connection errors (exit 2), a password never sent in clear, and the end of its input
passed on (clear and TLS) while the server's last words still arrive."""

import os
import socket
import ssl
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
import tls_test  # noqa: E402


def read_request(sock):
    """One Bridge request by the framing rule."""
    head = bw.read_exact(sock, 6)
    if head[4] < 2:
        packet = head + bw.read_exact(sock, 27)
        if packet[32]:
            length = bw.read_exact(sock, 1)
            packet += length + bw.read_exact(sock, length[0])
        return packet
    packet = head + bw.read_exact(sock, 6)
    (body,) = struct.unpack("<I" if packet[6] & 1 else ">I", packet[8:12])
    return packet + bw.read_exact(sock, body)


class FakePort:
    """A loopback port that serves each connection with `serve(sock, request)` on a thread of
    its own, after reading its Bridge request; the requests are kept in order."""

    def __init__(self, case, serve, tls=None):
        self.serve = serve
        self.tls = tls
        self.requests = []
        self.connections = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        case.addCleanup(self.listener.close)

    def _run(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._one, args=(sock,), daemon=True).start()

    def _one(self, sock):
        try:
            if self.tls:
                sock = self.tls.wrap_socket(sock, server_side=True)
            sock.settimeout(20)
            request = read_request(sock)
            self.requests.append(request)
            self.serve(sock, request)
            if self.tls:
                sock = sock.unwrap()  # a close_notify: without one the end is a failure
        except (OSError, EOFError, ValueError):
            pass
        finally:
            sock.close()


def answer(data):
    def serve(sock, _):
        sock.sendall(data)
    return serve


def speak_as_server(sock, _):
    """What a launched server does: greet, echo until the client's end, then one last line."""
    sock.sendall(b"fake server\n")
    received = b""
    while chunk := sock.recv(4096):
        received += chunk
        sock.sendall(chunk)
    sock.sendall(b"after %d bytes\n" % len(received))


def redirect(server_id, host, port, identity="", credential=""):
    out = struct.pack(">BI", bw.REDIRECT, port)
    for text in (server_id, host, identity, credential):
        encoded = text.encode("utf-16-be")
        out += struct.pack(">H", len(encoded) // 2) + encoded
    return out


def host_port(host, port):
    return struct.pack(">BI", bw.HOST_PORT, len(host)) + host.encode() + struct.pack(">I", port)


class HqconnectTest(harness.HatcherCase):
    def connect(self, port, *args, stdin=b"hello\n"):
        return bw.hqconnect("--host", "127.0.0.1", "--port", str(port), *args, stdin=stdin)

    def test_a_refusal_shows_its_status_and_messages_and_exits_1(self):
        refusal = bw.refusal_bytes(bw.NO_SUCH_SERVER, [
            (bw.NO_SUCH_SERVER_NAMED, 4, "Server nosuch is not defined."), (0, 1, "plain \u00e9")])
        fake = FakePort(self, answer(refusal))
        cases = [((), bw.request(server="nosuch")),
                 (("--version", "2"), bw.request(server="nosuch")),
                 (("--version", "1"), bw.request((1, 0), server="nosuch", host_form=True))]
        for args, sent in cases:
            with self.subTest(args=args):
                done = self.connect(fake.port, "--server", "nosuch", *args)
                self.assertEqual(done.returncode, 1, done)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(fake.requests[-1], sent)
                self.assertEqual(done.stderr.decode().splitlines(), [
                    "hqconnect: refused: status 0x80bfc32d (SHTC_E_BRIDGE_SERVER_UNKNOWN)",
                    "  0x80bfc32c: Server nosuch is not defined.", "  plain \u00e9"])

    def test_a_refusal_after_the_servers_bytes_exits_1(self):
        def greet_then_refuse(sock, _):
            sock.sendall(b"fake server\n")
            sock.sendall(bw.refusal_bytes(0x803FC001, []))
        fake = FakePort(self, greet_then_refuse)
        done = self.connect(fake.port)
        self.assertEqual(done.returncode, 1, done)
        self.assertTrue(done.stdout.startswith(b"fake server\n"), done)
        self.assertIn(b"ended with the listener's refusal", done.stderr)
        self.assertIn(b"refused: status 0x803fc001", done.stderr)

    def test_each_redirect_form_is_followed_once_with_the_same_request_marked(self):
        target = FakePort(self, speak_as_server)
        forms = [
            ("ADDRESS", struct.pack(">B4BH", bw.ADDRESS, 127, 0, 0, 1, target.port), "ws"),
            ("HOST_PORT", host_port("localhost", target.port), "ws"),
            ("HOST_PORT without a host", host_port("", target.port), "ws"),
            ("redirect", redirect("ws-2", "127.0.0.1", target.port), "ws-2"),
        ]
        for name, reply, server in forms:
            with self.subTest(name):
                first = FakePort(self, answer(reply))
                done = self.connect(first.port, "--server", "ws")
                self.assertEqual(done.returncode, 0, done)
                self.assertEqual(done.stdout, b"fake server\nhello\nafter 6 bytes\n")
                # Followed, the request says it cannot follow another redirect.
                self.assertEqual(target.requests[-1], bw.request(server=server, no_redirect=True))

    def test_a_second_redirect_is_not_followed(self):
        last = FakePort(self, speak_as_server)
        second = FakePort(self, answer(host_port("127.0.0.1", last.port)))
        first = FakePort(self, answer(host_port("127.0.0.1", second.port)))
        done = self.connect(first.port)
        self.assertEqual(done.returncode, 2, done)
        self.assertIn(b"a redirect is followed once", done.stderr)
        self.assertEqual(last.connections, 0)

    def test_malformed_or_missing_answers_are_connection_errors(self):
        cases = [
            ("17 messages", struct.pack(">BIB", bw.REFUSAL, 1, 17), b"malformed (kind 0x15)"),
            ("a 292-byte host", struct.pack(">BI", bw.HOST_PORT, 292), b"malformed (kind 0x06)"),
            ("a cut refusal", struct.pack(">BI", bw.REFUSAL, 1), b"ended inside the answer"),
            ("nothing", b"", b"ended without an answer"),
            ("a redirect to port 0", host_port("127.0.0.1", 0), b"names no port"),
        ]
        for name, data, error in cases:
            with self.subTest(name):
                fake = FakePort(self, answer(data))
                done = self.connect(fake.port)
                self.assertEqual(done.returncode, 2, done)
                self.assertIn(error, done.stderr)
                self.assertEqual(done.stdout, b"")

    def test_usage_and_connection_errors_exit_2(self):
        fake = FakePort(self, speak_as_server)
        closed_port = harness.free_ports(1)[0]
        password = self.write("secret\n", "password", 0o600)
        cases = [
            (("--host", "127.0.0.1", "--port", str(fake.port), "--user", "u",
              "--password-file", password), b"a password is sent only over TLS"),
            (("--host", "127.0.0.1", "--port", str(fake.port), "--version", "3"),
             b"--version is 1 or 2"),
            (("--port", str(fake.port)), b"--host and --port are required"),
            (("--host", "127.0.0.1", "--port", str(closed_port)), b"cannot connect"),
            (("--host", "127.0.0.1", "--port", str(fake.port), "--tls", "--ca",
              os.path.join(self.dir.name, "absent.pem")), b"TLS with 127.0.0.1"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                done = bw.hqconnect(*args)
                self.assertEqual(done.returncode, 2, done)
                self.assertIn(error, done.stderr)
        # Neither the password refused before connecting nor any other case reached the server.
        self.assertEqual(fake.requests, [])
        helped = bw.hqconnect("--help")
        self.assertEqual(helped.returncode, 0)
        self.assertIn(b"usage: hqconnect --host H --port P", helped.stdout)

    def test_over_tls_the_login_travels_and_the_end_of_input_is_passed_on(self):
        files = tls_test.make_certificates(self.dir.name)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(files["server.pem"], files["server.key"])
        fake = FakePort(self, speak_as_server, tls=context)
        password = self.write("correct horse\n", "password", 0o600)
        done = bw.hqconnect("--host", "localhost", "--port", str(fake.port), "--tls", "--ca",
                            files["ca.pem"], "--user", "alice", "--password-file", password,
                            "--server", "ws", stdin=b"x" * 100000)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"fake server\n" + b"x" * 100000 + b"after 100000 bytes\n")
        self.assertEqual(fake.requests, [bw.request(server="ws", login="alice",
                                                    secret="correct horse")])


if __name__ == "__main__":
    harness.main()
