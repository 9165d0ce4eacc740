#!/usr/bin/env python3
"""One-time credentials end to end: srvhatch --access-security reads a pooled cluster from a
metaserver over TLS (logging in with a password through the test's private PAM configuration).
The pooled server's client is served; the server was launched with the metaserver's address on
its command line and a one-time login the metaserver made for its user in its environment only,
with which it opened one metadata session. The same login is refused the second time, and no log
holds its password."""

import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import metaserver  # noqa: E402
import remote_wire as rw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "one_time", "one_time.xml")
METADATA_SERVER = uuid.UUID("87A55872-9290-436D-8711-ADB22C84433A")
HATCHER_LOGIN = "hatchlogin"
GREETING = re.compile(r"^hqserver pooled (\d+)\n")
PATIENCE = 120  # a bound against hangs, not a speed requirement


def environment_of(pid):
    """NAME -> value of a process's first environment."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry]
    return {name.decode(): value.decode() for name, value in pairs}


def command_line_of(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().decode().split("\0")


@skips.needs_pam_pwdfile
class OneTimeCredentialsTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        folder = self.dir.name
        os.chmod(folder, 0o755)  # the server runs as the login's user and reads the CA file
        user = bw.launch_user()
        options, password_file = admin_test.make_logins(self, [user, HATCHER_LOGIN])
        pam = options[options.index("--pam-confdir") + 1]
        with open(os.path.join(pam, "srvhatch"), encoding="utf-8") as f:
            self.write(f.read(), "pam.d/metaserver")
        os.chmod(self.cert, 0o644)
        ports = dict(zip(("balance", "operator", "bank1", "bank2", "bridge", "meta"),
                         harness.free_ports(6)))
        self.ports = ports
        hqserver = os.path.join(os.path.dirname(os.path.abspath(harness.SRVHATCH)), "hqserver")
        with open(REPOSITORY, encoding="utf-8") as f:
            text = f.read().format(user=user, password=admin_test.PASSWORD,
                                   command=f"{hqserver} --kind pooled --metadata-ca {self.cert}",
                                   **ports)
        repository = self.write(text, "one_time.xml", 0o600)
        self.metaserver = metaserver.start(
            self, {"OneTime": repository}, "--pam-confdir", pam,
            access=(f"grant read-metadata {HATCHER_LOGIN} KvtREP:OneTime\n"
                    f"grant administer {HATCHER_LOGIN} KvtREP:OneTime\n"
                    f"grant read-metadata {user} KvtREP:OneTime\n"),
            tls=(ports["meta"], self.cert, self.key))
        operator = self.write("e2e-operator-7c1\n", "operator-password", 0o600)
        extra = ["--pam-confdir", pam, "--access-security", "--host-name", "localhost",
                 "--operator-password-file", operator]
        if os.geteuid() == 0:
            extra.append("--allow-root-launch")
        self.hatcher = self.start(
            ["--metadata", self.metaserver.address, "--metadata-repository", "OneTime",
             "--metadata-ca", self.cert, "--metadata-user", HATCHER_LOGIN,
             "--metadata-password-file", password_file, "--name", "One-Time Hatcher"], *extra)
        self.assertTrue(self.hatcher.wait_ready(), self.logs())

    def logs(self):
        return f"\n--- srvhatch\n{self.hatcher.text()}\n--- metaserver\n{self.metaserver.text()}"

    def connect(self, text):
        done = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(harness.SRVHATCH)),
                                            "hqconnect"), "--host", "localhost",
                               "--port", str(self.ports["bridge"])],
                              input=text, capture_output=True, text=True, timeout=PATIENCE)
        return done.returncode, done.stdout, done.stderr

    def login(self, user, password):
        """A password login at the metaserver: None when a session opened, else the status."""
        context = ssl.create_default_context(cafile=self.cert)
        raw = socket.create_connection(("localhost", self.ports["meta"]), timeout=10)
        peer = rw.Peer(context.wrap_socket(raw, server_hostname="localhost"))
        try:
            _, (kind, _, body) = peer.open(rw.hello(1, clsid=METADATA_SERVER, user=user,
                                                    password=password))
            return None if kind == rw.WELCOME else rw.error_of(body)
        finally:
            peer.close()

    def test_the_login_works_once_and_no_log_holds_it(self):
        status, output, errors = self.connect("first\n")
        self.assertEqual(status, 0, errors + self.logs())
        greeting = GREETING.match(output)
        self.assertIsNotNone(greeting, output + self.logs())
        self.assertEqual(output[greeting.end():], "first\n")
        pid = int(greeting.group(1))

        # The launched server's environment holds the login, its command line only the address.
        environment = environment_of(pid)
        user, secret = environment.get("METAUSER"), environment.get("METAPASS")
        self.assertEqual(user, bw.launch_user(), self.logs())
        self.assertGreaterEqual(len(secret or ""), 32)  # at least 128 random bits as hex
        command = command_line_of(pid)
        self.assertFalse([arg for arg in command if secret in arg], command)
        self.assertIn("-metaserver", command)
        self.assertEqual(command[command.index("-metaserver") + 1], "localhost")
        self.assertEqual(command[command.index("-metaport") + 1], str(self.ports["meta"]))
        self.assertEqual(command[command.index("-metarepository") + 1], "OneTime")

        # The server opened its session with it; the second login with it is refused.
        wait_for(lambda: f"hqserver: metadata login as {user}" in self.hatcher.text(),
                 "the server's metadata login", PATIENCE, detail=self.logs)
        self.metaserver.wait_line(lambda line: f"Session of user {user} from " in line
                                  and line.endswith("(one-time login)"))
        self.assertEqual(self.login(user, secret), rw.LOGIN_REFUSED, self.logs())
        self.assertIsNone(self.login(HATCHER_LOGIN, admin_test.PASSWORD), self.logs())

        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.hatcher.finish(), 0, self.logs())
        self.assertEqual(self.metaserver.stop(), 0, self.logs())
        for text in (self.hatcher.text(), self.metaserver.text()):
            self.assertNotIn(secret, text)
            for marker in harness.SANITIZER_MARKERS:
                self.assertNotIn(marker, text)


if __name__ == "__main__":
    harness.main()
