#!/usr/bin/env python3
"""A root srvhatch runs a server whose definition names a login without a password as that
account of the machine: procsvc1 of the sample (examples/hatcher.ldif) with zelLoginName: nobody,
served without --allow-root-launch, its process with nobody's uid, primary and supplementary
groups, home and shell and no capability; ListLaunchedServers (over the local socket) and the
log's started and ended lines name nobody. A login that names no account of the machine refuses
the launch, naming it. Runs as root only: elsewhere it reports a skip."""

import os
import pwd
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402

ACCOUNT = "nobody"
NO_ACCOUNT = "hq-e2e-no-such-account"
ENDED = re.compile(r"Server \S+ of user (\S+) \(process -?\d+\) has ended")


def process_status(pid):
    """/proc/PID/status as name: value."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return dict(entry.decode().split("=", 1) for entry in entries if b"=" in entry)


class RootLaunchTest(bridge_launch_test.LaunchCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a root srvhatch is tested only when the test runs as root")
        super().setUp()

    def start_root(self, login):
        """srvhatch as root, without --allow-root-launch, on the sample with procsvc1's login
        naming `login`, and remote calls on a local socket."""
        self.socket = os.path.join(self.dir.name, "rux.sock")
        self.ports = harness.free_ports(4)
        path = bw.sample_config(self, self.ports)
        with open(path, encoding="utf-8") as f:
            text = f.read().replace(f"zelLoginName: {ACCOUNT}\n", f"zelLoginName: {login}\n")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(self.dir.name, 0o755)
        env = dict(os.environ, SRVHATCH_OPERATOR_PASSWORD=bw.OPERATOR_PASSWORD)
        hatcher = self.start(path, "--rux-socket", self.socket, env=env)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        return hatcher

    def launched(self):
        answer = subprocess.run([bw.program("hqcall"), "--socket", self.socket,
                                 "ListLaunchedServers", ""], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(answer.returncode, 0, answer)
        return admin_test.table(answer.stdout) if answer.stdout.strip() else []

    def test_a_fixed_login_runs_as_its_account(self):
        hatcher = self.start_root(ACCOUNT)
        account = pwd.getpwnam(ACCOUNT)
        client, greeting, pid = self.held_client(
            hatcher, ("--port", str(self.ports[3]), "--server", "procsvc1"))

        status = process_status(pid)
        groups = sorted(os.getgrouplist(ACCOUNT, account.pw_gid))
        self.assertEqual(status["Uid"].split(), [str(account.pw_uid)] * 4)
        self.assertEqual(status["Gid"].split(), [str(account.pw_gid)] * 4)
        self.assertEqual(sorted(int(g) for g in status["Groups"].split()), groups)
        for capabilities in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
            self.assertEqual(int(status[capabilities], 16), 0, capabilities)
        seen = environment(pid)
        self.assertEqual((seen["HOME"], seen["SHELL"], seen["USER"]),
                         (account.pw_dir, account.pw_shell, ACCOUNT))
        self.assertEqual([(row["serverComponents"], row["processOwners"]) for row in self.launched()],
                         [("procsvc1", ACCOUNT)])

        rest, errors = client.communicate(b"hello\n", timeout=30)
        self.assertEqual((client.returncode, greeting + rest),
                         (0, b"hqserver procsvc %d\nhello\n" % pid), (errors, hatcher.text()))
        self.assert_reaped(hatcher, pid)
        self.stop(hatcher)
        log = hatcher.text()
        self.assertIn(f"Server process {pid} started for user {ACCOUNT} ", log)
        ended = ENDED.findall(log)
        self.assertTrue(ended, log)
        self.assertEqual({user for user in ended}, {ACCOUNT}, log)

    def test_a_login_that_names_no_account_refuses_the_launch(self):
        hatcher = self.start_root(NO_ACCOUNT)
        done = self.connect(self.ports[3], "--server", "procsvc1")
        self.assertNotEqual(done.returncode, 0, done)
        self.assertIn(NO_ACCOUNT.encode(), done.stderr + done.stdout)
        self.assertEqual(bw.children(hatcher.process.pid), [])
        self.stop(hatcher)
        self.assertIn(f"The login {NO_ACCOUNT} of the server's definition names no account", hatcher.text())


if __name__ == "__main__":
    harness.main()
