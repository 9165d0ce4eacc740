#!/usr/bin/env python3
"""A client reaches a server launched for its request, end to end with real processes: srvhatch
on a copy of the sample configuration (examples/hatcher.ldif) with ports chosen at run time, the
hqserver it launches, and hqconnect. Over TLS with a PAM login, `hqconnect --server workspace1`
receives the greeting and its line back from a server started as the client that logged in,
another user than srvhatch (nobody when srvhatch is root); the server ends with its client and
srvhatch leaves no zombie behind. Refused: a name that names no server, a client that did not
log in for a server that runs as its client, and a wrong password. (bridge_hello_test: the same
without a login, in both request versions.)"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import remote_login_test  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
import tls_test  # noqa: E402

PASSWORD = "correct horse 7f3e"


class LaunchCase(harness.HatcherCase):
    def connect(self, port, *args, stdin=b"hello\n"):
        return bw.hqconnect("--host", "localhost", "--port", str(port), *args, stdin=stdin)

    def assert_echoed(self, hatcher, done, kind):
        """The greeting of a server launched for this client and the line back; the server is
        gone with its client and srvhatch has reaped it."""
        self.assertEqual(done.returncode, 0, (done, hatcher.text()))
        pid = bw.greeting_pid(done.stdout)
        self.assertIsNotNone(pid, done.stdout)
        self.assertEqual(done.stdout, b"hqserver %s %d\nhello\n" % (kind, pid))
        self.assert_reaped(hatcher, pid)
        return pid

    def assert_reaped(self, hatcher, pid):
        bw.wait_ended(pid)
        self.assertEqual(bw.children(hatcher.process.pid), [])

    def held_client(self, hatcher, args):
        """A client whose input stays open while the test looks at its server: (the client, its
        greeting, the server's pid)."""
        client, greeting = bw.open_client(self, ("--host", "localhost", *args), hatcher.text)
        return client, greeting, bw.greeting_pid(greeting)

    def assert_runs_as(self, hatcher, args, kind, user):
        """A client whose input stays open while the test looks at its server's user."""
        client, greeting, pid = self.held_client(hatcher, args)
        self.assertEqual(bw.uid_of(pid), bw.user_id(user), hatcher.text())
        rest, errors = client.communicate(b"hello\n", timeout=30)
        self.assertEqual(client.returncode, 0, (errors, hatcher.text()))
        self.assertEqual(greeting + rest, b"hqserver %s %d\nhello\n" % (kind, pid))
        self.assert_reaped(hatcher, pid)

    def stop(self, hatcher):
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())


class BridgeLaunchTest(LaunchCase):
    def test_refusals_show_their_status(self):
        hatcher = bw.start_sample(self)
        cases = [
            ("a name that names no server", ("--server", "nosuch"),
             [b"status 0x80bfc32d", b"0x80bfc32c: ", b"nosuch"]),
            ("a server that would run as a client that did not log in",
             ("--server", "workspace1"), [b"status 0x80bfc33c", b"workspace1"]),
        ]
        for name, args, texts in cases:
            with self.subTest(name):
                done = self.connect(self.ports[2], *args)
                self.assertEqual(done.returncode, 1, (done, hatcher.text()))
                for text in texts:
                    self.assertIn(text, done.stderr)
        self.assertEqual(bw.children(hatcher.process.pid), [])
        self.stop(hatcher)


@skips.needs_pam_pwdfile
class BridgeTlsLoginTest(LaunchCase):
    """TLS with a private PAM configuration (pam_pwdfile over a password file of the test's own,
    as remote_login_test sets it up) for a user of the system, whom workspace1 then runs as."""

    def setUp(self):
        super().setUp()
        folder = self.dir.name
        self.user = bw.launch_user()
        self.files = tls_test.make_certificates(folder)
        hashed = remote_login_test.openssl("passwd", "-6", PASSWORD).strip()
        passwd = self.write(f"{self.user}:{hashed}\n", "passwd", 0o600)
        os.mkdir(os.path.join(folder, "pam.d"))
        self.write(f"auth required pam_pwdfile.so nodelay pwdfile={passwd}\n"
                   "account required pam_permit.so\n", "pam.d/srvhatch")
        self.right = self.write(PASSWORD + "\n", "right-password", 0o600)
        self.wrong = self.write("not the password\n", "wrong-password", 0o600)
        self.hatcher = bw.start_sample(self, extra=(
            "--tls-cert", self.files["server.pem"], "--tls-key", self.files["server.key"],
            "--pam-confdir", os.path.join(folder, "pam.d")))

    def tearDown(self):
        self.stop(self.hatcher)
        self.assertNotIn(PASSWORD, self.hatcher.text())

    def login(self, password_file):
        return ("--port", str(self.ports[2]), "--server", "workspace1", "--tls", "--ca",
                self.files["ca.pem"], "--user", self.user, "--password-file", password_file)

    def test_a_logged_in_client_reaches_a_server_started_as_itself(self):
        self.assert_runs_as(self.hatcher, self.login(self.right), b"workspace", self.user)

    def test_a_wrong_password_is_refused(self):
        done = self.connect(*self.login(self.wrong)[1:2], *self.login(self.wrong)[2:])
        self.assertEqual(done.returncode, 1, (done, self.hatcher.text()))
        self.assertIn(b"status 0x803fcfd0", done.stderr)
        self.assertEqual(bw.children(self.hatcher.process.pid), [])


if __name__ == "__main__":
    harness.main()
