#!/usr/bin/env python3
"""The Operator port end to end: Debian's telnet client driven by expect logs in and runs help,
refresh and quit, and a second conversation's "bye" stops srvhatch cleanly; byte-exact telnet
option answers and conversation replies from a raw socket client."""

import os
import pwd
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from tcp_queues import send_piece  # noqa: E402
from waiting import wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = b"e2e-operator"
HELP = (b"Administrator commands available:\r\n"
        b"   bye     - Terminate hatcher\r\n"
        b"   help    - List available administrator commands\r\n"
        b"   quit    - Terminate administrator conversation\r\n"
        b"   refresh - Refresh srvhatch configuration\r\n")
ESTABLISHED = b"Operator conversation established\r\n\r\n"


class Conversation:
    """A raw client: what it sends goes out as one read on the hatcher's side (the next send waits
    until the hatcher has read it), and replies are collected until the hatcher is quiet or
    closes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.closed = False

    def send(self, data):
        send_piece(self.sock, data)

    def replies(self, quiet=1.0):
        out = b""
        self.sock.settimeout(quiet)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    self.closed = True
                    break
                out += chunk
        except socket.timeout:
            pass
        except ConnectionResetError:  # closed with our bytes still unread
            self.closed = True
        return out

    def exchange(self, data, quiet=1.0):
        self.send(data)
        return self.replies(quiet)

    def close(self):
        self.sock.close()


class OperatorTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.operator, self.uuid = harness.free_ports(2)
        self.hatcher = self.start(self.write(harness.ldif("localhost", self.operator, self.uuid, [])))
        self.assertTrue(self.hatcher.wait_ready(), self.hatcher.text())

    def talk(self):
        conversation = Conversation(self.operator)
        self.addCleanup(conversation.close)
        return conversation

    def telnet(self, mode):
        return subprocess.run(
            ["expect", os.path.join(HERE, "operator_session.exp"), "127.0.0.1", str(self.operator),
             PASSWORD.decode(), mode],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace", timeout=60)

    def test_real_telnet_session_then_bye_stops_srvhatch_cleanly(self):
        session = self.telnet("session")
        self.assertEqual(session.returncode, 0, session.stdout + session.stderr + self.hatcher.text())
        self.assertIn("Reading the configuration file", self.hatcher.text())
        bye = self.telnet("bye")
        self.assertEqual(bye.returncode, 0, bye.stdout + bye.stderr + self.hatcher.text())
        self.assert_clean(self.hatcher, self.hatcher.finish())
        self.assertFalse(harness.accepting(self.operator))
        self.assertFalse(harness.accepting(self.uuid))

    def test_negotiation_answers_are_byte_exact(self):
        ttype = bytes([255, 250, 24, 0]) + b"IBM-3278-2" + bytes([255, 240])
        cases = [
            ("DO 1", bytes([255, 253, 1]), bytes([255, 251, 1, 13])),
            ("DO 25", bytes([255, 253, 25]), bytes([255, 251, 25, 13])),
            ("DO 31", bytes([255, 253, 31]), bytes([255, 252, 31, 13])),
            ("WILL 3", bytes([255, 251, 3]), bytes([255, 253, 3, 13])),
            ("WILL 25", bytes([255, 251, 25]), bytes([255, 254, 25, 13])),
            ("WONT 1", bytes([255, 252, 1]), bytes([255, 254, 1, 13])),
            ("DONT 3", bytes([255, 254, 3]), bytes([255, 252, 3, 13])),
            ("terminal type", bytes([255, 250, 24, 1]), ttype),
            ("two commands: the second is data", bytes([255, 253, 1, 255, 253, 3]),
             bytes([255, 251, 1, 13])),
        ]
        for name, request, reply in cases:
            with self.subTest(name):
                conversation = self.talk()
                self.assertEqual(conversation.exchange(request), reply)
                self.assertFalse(conversation.closed)
        # A WILL ending its read leaves the exchange open: the next command is answered too.
        conversation = self.talk()
        self.assertEqual(conversation.exchange(bytes([255, 251, 24])), bytes([255, 253, 24, 13]))
        self.assertEqual(conversation.exchange(bytes([255, 250, 24, 1])), ttype)
        self.assertEqual(conversation.exchange(PASSWORD + b"\r"), ESTABLISHED)

    def test_wire_example_and_line_ends(self):
        conversation = self.talk()
        self.assertEqual(conversation.exchange(PASSWORD + b"\r\n"), ESTABLISHED)
        self.assertEqual(conversation.exchange(b"HELP\r\n"), HELP + b"\r\n")
        self.assertEqual(conversation.exchange(b"?\r\x00"), HELP + b"\r\n")
        self.assertEqual(conversation.exchange(b" help\r"), b"Unrecognized command received\r\n\r\n")
        self.assertEqual(conversation.exchange(b"quit\r"),
                         b"Administrator conversation terminated\r\n\r\n")
        self.assertTrue(conversation.closed)

    def test_lines_split_across_reads(self):
        conversation = self.talk()
        conversation.send(PASSWORD[:3])
        conversation.send(PASSWORD[3:] + b"\r")
        self.assertEqual(conversation.replies(), ESTABLISHED)
        conversation.send(b"he")
        self.assertEqual(conversation.exchange(b"lp\r\x00"), HELP + b"\r\n")
        # CR in one read, LF in the next: one line end, not a line starting with LF.
        self.assertEqual(conversation.exchange(b"help\r"), HELP + b"\r\n")
        self.assertEqual(conversation.exchange(b"\nquit\r\n"),
                         b"Administrator conversation terminated\r\n\r\n")

    def test_wrong_password_closes_without_running_what_followed(self):
        conversation = self.talk()
        self.assertEqual(conversation.exchange(b"E2E-operator\r\nhelp\r\nbye\r\n"),
                         b"Invalid operator password\r\n\r\n")
        self.assertTrue(conversation.closed)
        wait_for(lambda: "Invalid operator password from 127.0.0.1" in self.hatcher.text(),
                 "the log line of the wrong password", detail=self.hatcher.text)
        self.assertIsNone(self.hatcher.process.poll())

    def test_commands_need_srvhatch_user_to_administer(self):
        """"refresh" and "bye" are calls of srvhatch's own user: an access file that does not name
        it as an administrator refuses them, with an audit line naming the caller."""
        operator, uuid = harness.free_ports(2)
        env = dict(os.environ, HQ_RUX_ACCESS=self.write("# nobody administers\n", "nobody-access"))
        hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, []), "other.ldif"),
                             env=env)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        for command, answer, method in ((b"refresh\r", b"Refresh request failed\r\n\r\n", "Refresh"),
                                        (b"bye\r", b"Bye request failed\r\n\r\n", "StopServer")):
            conversation = Conversation(operator)
            self.addCleanup(conversation.close)
            self.assertEqual(conversation.exchange(PASSWORD + b"\r"), ESTABLISHED)
            self.assertEqual(conversation.exchange(command), answer)
            self.assertTrue(conversation.closed)
            user = pwd.getpwuid(os.geteuid()).pw_name
            wait_for(lambda: f"ServerHatcher::{method}() by {user}" in hatcher.text(),
                     f"the audit line of the refused {method}", detail=hatcher.text)
        self.assertIsNone(hatcher.process.poll())
        self.assertTrue(harness.accepting(operator))

    def test_line_too_long_ends_the_conversation(self):
        conversation = self.talk()
        self.assertEqual(conversation.exchange(PASSWORD + b"\r"), ESTABLISHED)
        conversation.send(b"a" * 1024)
        self.assertEqual(conversation.exchange(b"\r"), b"")
        self.assertTrue(conversation.closed)
        wait_for(lambda: "without a line end" in self.hatcher.text(),
                 "the log line of the line too long", detail=self.hatcher.text)

    def test_latin1_text_is_harmless(self):
        conversation = self.talk()
        self.assertEqual(conversation.exchange("e2e-opérator\r".encode("latin-1")),
                         b"Invalid operator password\r\n\r\n")
        conversation = self.talk()
        self.assertEqual(conversation.exchange(PASSWORD + b"\r"), ESTABLISHED)
        self.assertEqual(conversation.exchange("h\xe9lp\r".encode("latin-1")),
                         b"Unrecognized command received\r\n\r\n")
        self.assertEqual(conversation.exchange(b"help\r"), HELP + b"\r\n")


if __name__ == "__main__":
    harness.main()
