#!/usr/bin/env python3
"""The operator port's login limits end to end, with a real client on loopback addresses of its
own choosing: a conversation that gives no password within the grace time (a setting, here one
second) after its first bytes is ended and logged; only so many conversations wait for their password, overall and
from one address; wrong passwords from one address are judged at growing intervals without
holding the listener (a right password from another address and UUID clients are served
meanwhile); repeated failures make one log line and a summary, not one line each."""

import concurrent.futures
import os
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from tcp_queues import read_by_server  # noqa: E402
from waiting import wait_for  # noqa: E402

PASSWORD = b"e2e-operator"
ESTABLISHED = b"Operator conversation established\r\n\r\n"
INVALID = b"Invalid operator password\r\n\r\n"
# A telnet client's DO ECHO, and the hatcher's answer: it comes only from a conversation that was
# let in to wait for its password.
DO_ECHO, WILL_ECHO = bytes([255, 253, 1]), bytes([255, 251, 1, 13])


def connect(port, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))


def answer(sock):
    """What the hatcher sends until it closes or ends a reply with an empty line."""
    out = b""
    while not out.endswith(b"\r\n\r\n"):
        try:
            chunk = sock.recv(4096)
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return out


def logged(hatcher, text, count):
    """Whether the hatcher's log shows the text that many times, once it shows it at least that
    many (its standard error is read by a thread of its own)."""
    wait_for(lambda: hatcher.text().count(text) >= count, f"{text!r} logged {count} times",
             detail=hatcher.text)
    return hatcher.text().count(text) == count


def begun(port, source):
    """A conversation that asked for a telnet option, sent the start of a password line and
    waits."""
    sock = connect(port, source)
    sock.sendall(DO_ECHO + b"e2e-")
    return sock


def closed_by_peer(sock, seconds):
    """True when the hatcher closes the connection within the time, having sent nothing."""
    sock.settimeout(seconds)
    try:
        return sock.recv(4096) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def login(port, password, source="127.0.0.1"):
    """The reply to one password line and how long it took."""
    with connect(port, source) as s:
        began = time.monotonic()
        s.sendall(password + b"\r")
        reply = answer(s)
        return reply, time.monotonic() - began


def verdict(sock):
    """The reply to the password line the conversation sent, and the moment it came."""
    return answer(sock), time.monotonic()


class OperatorLoginTest(harness.HatcherCase):
    def serve(self, *extra):
        self.operator, self.uuid = harness.free_ports(2)
        hatcher = self.start(self.write(harness.ldif("localhost", self.operator, self.uuid, [])), *extra)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        return hatcher

    def stop(self, hatcher):
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_grace_time_ends_a_conversation_without_password(self):
        hatcher = self.serve("--operator-login-grace", "1")
        cases = [("a line begun", b"e2e-op", b""), ("telnet only", bytes([255, 253, 1]), bytes([255, 251, 1, 13]))]
        for name, sent, reply in cases:
            with self.subTest(name):
                with connect(self.operator) as s:
                    s.sendall(sent)
                    self.assertEqual(s.recv(4096) if reply else b"", reply)
                    self.assertTrue(closed_by_peer(s, 10), hatcher.text())
        self.assertTrue(logged(hatcher, "no password came within 1 seconds", 2), hatcher.text())
        # Logged in in time, the conversation outlives the grace time.
        with connect(self.operator) as s:
            s.sendall(PASSWORD + b"\r")
            self.assertEqual(answer(s), ESTABLISHED)
            time.sleep(1.5)
            s.sendall(b"help\r")
            self.assertTrue(answer(s).startswith(b"Administrator commands available:"))
        self.stop(hatcher)

    def test_conversations_waiting_for_a_password_are_bounded(self):
        # Four at once, two from one address.
        hatcher = self.serve("--operator-login-waiting", "4")
        held = [begun(self.operator, f"127.0.0.{n}") for n in (1, 1, 2, 2)]
        try:
            for sock in held:
                self.assertEqual(bw.read_exact(sock, len(WILL_ECHO)), WILL_ECHO, hatcher.text())
            for source in ("127.0.0.1", "127.0.0.3"):
                with self.subTest(source), begun(self.operator, source) as refused:
                    self.assertTrue(closed_by_peer(refused, 10))
            self.assertTrue(logged(hatcher, "Operator conversations are refused", 1), hatcher.text())
            # One that logs in no longer waits: another from its address is taken.
            held[0].sendall(PASSWORD[4:] + b"\r")
            self.assertEqual(answer(held[0]), ESTABLISHED)
            reply, _ = login(self.operator, PASSWORD)
            self.assertEqual(reply, ESTABLISHED)
        finally:
            for s in held:
                s.close()
        self.stop(hatcher)

    def test_wrong_passwords_are_judged_at_growing_intervals(self):
        hatcher = self.serve()
        # One try after another from one address: the k-th verdict comes no sooner than the
        # delays of the tries before it (0.25 s, doubling) after the first try was sent. Counted
        # from the first send, since each delay runs from its try's turn, not from the moment
        # the client hears the verdict before it.
        began = time.monotonic()
        verdicts = []
        for _ in range(5):
            login(self.operator, b"wrong")
            verdicts.append(time.monotonic() - began)
        for verdict, least in zip(verdicts[1:], (0.25, 0.75, 1.75, 3.75)):
            self.assertGreaterEqual(verdict, least, verdicts)
        gaps = [later - earlier for earlier, later in zip(verdicts, verdicts[1:])]
        self.assertGreater(gaps[-1], gaps[0], verdicts)
        self.assertTrue(logged(hatcher, "Invalid operator password from 127.0.0.1", 1), hatcher.text())
        self.stop(hatcher)
        self.assertIn("4 more invalid operator passwords from 127.0.0.1", hatcher.text())

    def test_tries_at_once_wait_without_holding_the_listener(self):
        hatcher = self.serve()
        # More tries at once from one address than the listener has threads: their verdicts are
        # spaced, and meanwhile everyone else is served.
        tries = [connect(self.operator) for _ in range(6)]
        for sock in tries:
            self.addCleanup(sock.close)
            sock.sendall(b"wrong\r")
        sent = time.monotonic()
        wait_for(lambda: all(map(read_by_server, tries)),
                 "the hatcher to read every try", detail=hatcher.text)
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(tries)) as pool:
            verdicts = [pool.submit(verdict, sock) for sock in tries]
            reply, _ = login(self.operator, PASSWORD, "127.0.0.2")
            established = time.monotonic()
            self.assertEqual(reply, ESTABLISHED)
            with connect(self.uuid) as s:
                s.sendall(b"\x07" + struct.pack("<HI", 1, 4))
                self.assertEqual(len(answer_all(s)), 64)
            results = [v.result() for v in verdicts]
        self.assertEqual([r for r, _ in results], [INVALID] * 6)
        # Judged one after another: 0, 0.25, 0.5, 1, 2 and 4 seconds apart; the other address was
        # let in before the last of them.
        last = max(at for _, at in results)
        self.assertGreater(last - sent, 6.5)
        self.assertLess(established, last)
        self.stop(hatcher)


def answer_all(sock):
    out = b""
    while chunk := sock.recv(65536):
        out += chunk
    return out


if __name__ == "__main__":
    harness.main()
