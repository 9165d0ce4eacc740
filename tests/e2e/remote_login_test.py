#!/usr/bin/env python3
"""Password logins of remote callers end to end: srvhatch with a TLS certificate made for the
test and a private PAM configuration (pam_pwdfile over a password file of the test's own, never
the machine's users). Over TLS on the hatcher's own Rux port the right password opens a session
in which the user's rights come from the access file; a wrong password or an unknown user gets a
refusal, no session and a log line (the first of its address; the rest in a summary), and the
password is never logged. Wrong passwords, each refused after the failure delay PAM's module asks
for, hold back no right one. A password on a connection that is not encrypted (clear TCP, the
local socket) is refused without a session."""

import os
import signal
import socket
import ssl
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hqcall_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from certificates import localhost_certificate  # noqa: E402
from waiting import wait_for  # noqa: E402

PASSWORD = "correct horse 7f3e"


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, text=True).stdout


@skips.needs_pam_pwdfile
class RemoteLoginTest(hqcall_test.HqcallCase):
    def setUp(self):
        super().setUp()
        folder = self.dir.name
        self.cert, self.key = localhost_certificate(folder)
        hashed = openssl("passwd", "-6", PASSWORD).strip()
        passwd = self.write(f"alice:{hashed}\n", "passwd", 0o600)
        os.mkdir(os.path.join(folder, "pam.d"))
        # pam_pwdfile's own failure delay (2 s) stays, as a system's configuration has it.
        self.write(f"auth required pam_pwdfile.so pwdfile={passwd}\n"
                   "account required pam_permit.so\n", "pam.d/srvhatch")
        self.right = self.write(PASSWORD + "\n", "right-password", 0o600)
        self.wrong = self.write("not the password\n", "wrong-password", 0o600)
        self.hatcher = self.serve("admin alice\n", extra=(
            "--tls-cert", self.cert, "--tls-key", self.key,
            "--pam-confdir", os.path.join(folder, "pam.d")))

    def tearDown(self):
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())
        self.assertNotIn(PASSWORD, self.hatcher.text())
        self.assertNotIn("not the password", self.hatcher.text())

    def over_tls(self, user, password_file, *method):
        return hqcall_test.hqcall("--host", "localhost", "--port", str(self.operator), "--tls",
                                  "--ca", self.cert, "--user", user,
                                  "--password-file", password_file, *method)

    def tls_peer(self, source="127.0.0.1"):
        """A peer over TLS whose address is `source` (any of 127/8 reaches the hatcher)."""
        context = ssl.create_default_context(cafile=self.cert)
        raw = socket.create_connection(("127.0.0.1", self.operator), timeout=10,
                                       source_address=(source, 0))
        peer = rw.Peer(context.wrap_socket(raw, server_hostname="localhost"))
        self.addCleanup(peer.close)
        peer.send(rw.BRIDGE_NO_SERVER)
        return peer

    def assert_refused(self, peer, hello, status):
        """The server's opening, an error frame with the status, and the end: no session."""
        opening, (kind, _, body) = peer.open(hello)
        self.assertEqual(opening, rw.OPENING)
        self.assertEqual((kind, rw.error_of(body)), (rw.ERROR, status), body)
        self.assertTrue(peer.closed())

    def test_the_right_password_opens_a_session_with_the_users_rights(self):
        done = self.over_tls("alice", self.right, "Refresh")
        self.assertEqual(done.returncode, 0, (done, self.hatcher.text()))
        root, _ = self.tls_peer().session(rw.hello(1, user="alice", password=PASSWORD))
        self.assertNotEqual(root, 0)

    def test_a_wrong_password_or_user_is_refused_with_a_log_line(self):
        for user, password_file in (("alice", self.wrong), ("mallory", self.right)):
            with self.subTest(user=user):
                refused = self.over_tls(user, password_file, "Refresh")
                self.assertEqual(refused.returncode, 2, refused)
                self.assertIn("the session was refused: status 0x803fcfd0 (HQ_E_LOGIN_REFUSED)",
                              refused.stderr)
        self.assert_refused(self.tls_peer(), rw.hello(1, user="alice", password="wrong"),
                            rw.LOGIN_REFUSED)
        # The address's first refusal has its line; the two after it are told in one summary.
        wait_for(lambda: any("2 more remote-call logins from 127.0.0.1 were refused" in line
                             for line in self.hatcher.lines),
                 "the summary of the refusals after the first", seconds=30,
                 detail=self.hatcher.text)
        named = [line for line in self.hatcher.lines if "remote-call login of user" in line]
        self.assertEqual(len(named), 1, named)
        self.assertIn("login of user alice from 127.0.0.1", named[0])

    def test_a_user_name_is_logged_cut_and_escaped(self):
        forged = "eve\nWARN forged " + "x" * 200
        self.assert_refused(self.tls_peer(), rw.hello(1, user=forged, password="wrong"),
                            rw.LOGIN_REFUSED)
        wait_for(lambda: any("login of user eve" in line for line in self.hatcher.lines),
                 "the log line of eve's login", detail=self.hatcher.text)
        self.assertFalse(any(line.startswith("WARN forged") for line in self.hatcher.lines))
        line = next(line for line in self.hatcher.lines if "login of user eve" in line)
        self.assertIn("eve\\u000aWARN forged " + "x" * (64 - 16) + "... from", line)

    def test_a_right_password_is_answered_while_wrong_ones_wait_out_their_delay(self):
        """Each wrong password from its own address is refused after PAM's failure delay; a right
        one sent after them is answered before any of those refusals."""
        peers = [self.tls_peer(f"127.0.0.{2 + i}") for i in range(6)]
        refused = []

        def wrong(peer):
            _, (kind, _, body) = peer.open(rw.hello(1, user="alice", password="wrong"))
            refused.append((kind, rw.error_of(body)))

        threads = [threading.Thread(target=wrong, args=(peer,)) for peer in peers]
        for thread in threads:
            thread.start()
        root, _ = self.tls_peer().session(rw.hello(1, user="alice", password=PASSWORD))
        answered_before = list(refused)
        for thread in threads:
            thread.join()
        self.assertNotEqual(root, 0)
        self.assertEqual(answered_before, [], "a wrong password's delay held the right one back")
        self.assertEqual(refused, [(rw.ERROR, rw.LOGIN_REFUSED)] * len(peers))

    def test_a_password_is_never_taken_in_clear(self):
        hello = rw.hello(1, user="alice", password=PASSWORD)
        self.assert_refused(rw.Peer.tcp(self.operator), hello, rw.CLEAR_PASSWORD)
        self.assert_refused(rw.Peer.local(self.socket), hello, rw.CLEAR_PASSWORD)
        # Over TCP, even encrypted, the transport names no caller: a login is needed.
        self.assert_refused(self.tls_peer(), rw.hello(0), rw.NOT_SUPPORTED)


if __name__ == "__main__":
    harness.main()
