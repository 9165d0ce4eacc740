#!/usr/bin/env python3
"""The UUID port end to end: both byte orders, count 0, a request in pieces, bytes beyond the
request, the configured node in bytes 10 to 15, requests while refreshes run, and UUIDs unique
across many requests and connections, through raw sockets and the hquuid tool."""

import concurrent.futures
import os
import signal
import socket
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refresh_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from tcp_queues import send_piece  # noqa: E402

HQUUID = None
NODE = bytes.fromhex("0123456789ab")
PASSWORD = b"e2e-operator"


def request(count, order="<"):
    """A request as a client of that byte order writes it: kind, mark 1, count."""
    return b"\x07" + struct.pack(order + "HI", 1, count)


def fetch(port, pieces):
    """The reply to a request sent in pieces, each read by the hatcher before the next goes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        for piece in pieces[:-1]:
            send_piece(s, piece)
        s.sendall(pieces[-1])
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def uuids(reply):
    return [reply[i:i + 16] for i in range(0, len(reply), 16)]


class UuidTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.operator, self.port = harness.free_ports(2)
        self.hatcher = self.start(self.write(harness.ldif("localhost", self.operator, self.port, [])))
        self.assertTrue(self.hatcher.wait_ready(), self.hatcher.text())

    def assert_kernel_uuids(self, reply, count, big_endian):
        self.assertEqual(len(reply), 16 * count)
        for uuid in uuids(reply):
            # Version 4 sits in the high nibble of the third field: byte 7 in little-endian
            # order, byte 6 once the field is reversed for a big-endian client.
            self.assertEqual(uuid[6 if big_endian else 7] & 0xF0, 0x40, uuid.hex())
            self.assertEqual(uuid[8] & 0xC0, 0x80, uuid.hex())
            self.assertEqual(uuid[10:16], NODE, uuid.hex())

    def test_both_byte_orders_carry_the_node(self):
        self.assert_kernel_uuids(fetch(self.port, [bytes([0, 1, 0, 3, 0, 0, 0])]), 3, False)
        self.assert_kernel_uuids(fetch(self.port, [bytes([0, 0, 1, 0, 0, 0, 2])]), 2, True)

    def test_count_zero_sends_nothing_and_closes(self):
        self.assertEqual(fetch(self.port, [request(0)]), b"")
        self.assertEqual(fetch(self.port, [request(0, ">")]), b"")

    def test_request_in_pieces_and_bytes_beyond_it(self):
        whole = request(5)
        self.assert_kernel_uuids(fetch(self.port, [whole[:3], whole[3:]]), 5, False)
        self.assert_kernel_uuids(fetch(self.port, [whole[:1], whole[1:2], whole[2:]]), 5, False)
        self.assert_kernel_uuids(fetch(self.port, [whole + request(9) + b"junk"]), 5, False)

    def test_long_reply_is_whole_when_more_bytes_follow_a_split_request(self):
        # A reset at the end would cut the reply: the bytes after the request are never read.
        count = 1_000_000
        for order, big in (("<", False), (">", True)):
            with self.subTest(order=order), socket.create_connection(("127.0.0.1", self.port),
                                                                     timeout=20) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                whole = request(count, order)
                send_piece(s, whole[:3])
                send_piece(s, whole[3:])
                s.sendall(b"bytes beyond the request")
                reply = bytearray()
                more_sent = False
                while True:
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    reply += chunk
                    if not more_sent and len(reply) >= 8 << 20:
                        s.sendall(b"more while the reply goes out")
                        more_sent = True
                self.assertEqual(len(reply), 16 * count)
                self.assert_kernel_uuids(bytes(reply[:16 * 1000]) + bytes(reply[-16 * 1000:]),
                                         2000, big)

    def test_long_reply_reaches_a_client_that_closed_its_sending_side(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(request(100_000))
            s.shutdown(socket.SHUT_WR)
            reply = bytearray()
            while chunk := s.recv(1 << 20):
                reply += chunk
        self.assertEqual(len(reply), 16 * 100_000)

    def test_count_above_the_bound_is_refused(self):
        self.assertEqual(fetch(self.port, [request(0xFFFFFFFF)]), b"")
        self.assertIsNone(self.hatcher.process.poll())

    def test_unique_across_many_requests_and_connections(self):
        def one(i):
            return uuids(fetch(self.port, [request(500, "<" if i % 2 else ">")]))
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            replies = list(pool.map(one, range(200)))
        seen = set()
        for reply in replies:
            self.assertEqual(len(reply), 500)
            seen.update(reply)
        self.assertEqual(len(seen), 200 * 500)

    def test_requests_while_refreshes_run_are_whole_or_refused(self):
        stormed = threading.Event()
        with socket.create_connection(("127.0.0.1", self.operator), timeout=10) as operator:
            operator.sendall(PASSWORD + b"\r\n")
            self.assertTrue(refresh_test.reply(operator).startswith(
                b"Operator conversation established"))

            def hammer():
                # A refresh closes and reopens the port: a connection may also be refused.
                sizes = []
                while not stormed.is_set():
                    try:
                        sizes.append(len(fetch(self.port, [request(64)])))
                    except (ConnectionRefusedError, ConnectionResetError):
                        sizes.append(None)
                return sizes

            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                futures = [pool.submit(hammer) for _ in range(4)]
                try:
                    for _ in range(refresh_test.STORM):
                        operator.sendall(b"refresh\r\n")
                        self.assertEqual(refresh_test.reply(operator), refresh_test.COMPLETED,
                                         self.hatcher.text()[-2000:])
                finally:
                    stormed.set()
                sizes = [size for f in futures for size in f.result()]
        self.assertTrue(all(size in (None, 0, 64 * 16) for size in sizes), set(sizes))
        self.assertIn(64 * 16, sizes)
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())

    def test_hquuid_tool_in_either_order(self):
        run = lambda *args: subprocess.run([HQUUID, "--port", str(self.port), *args],
                                           capture_output=True, timeout=30)
        text = run("--count", "4")
        self.assertEqual(text.returncode, 0, text.stderr)
        lines = text.stdout.decode().split()
        self.assertEqual(len(lines), 4)
        for line in lines:
            self.assertRegex(line, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-0123456789ab$")
        big = run("--count", "3", "--order", "big")
        self.assertEqual(big.returncode, 0, big.stderr)
        for line in big.stdout.decode().split():
            self.assertRegex(line, r"-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-0123456789ab$")
        raw = run("--count", "2", "--raw")
        self.assertEqual(len(raw.stdout), 32)
        self.assertEqual(run("--count", "0").stdout, b"")
        refused = run("--count", "4294967295")
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"sent 0 of 4294967295", refused.stderr)


def use_hquuid(args):
    global HQUUID
    HQUUID = args.hquuid or os.path.join(os.path.dirname(args.srvhatch), "hquuid")


if __name__ == "__main__":
    harness.main(lambda parser: parser.add_argument(
        "--hquuid", help="the hquuid tool (default: beside srvhatch)"), use_hquuid)
