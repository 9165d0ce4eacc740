#!/usr/bin/env python3
"""The README's first client example run as written against the sample configuration served as
scripts/run.sh serves it: srvhatch with run.sh's options on a copy of examples/hatcher.ldif
whose ports are chosen at run time, started as a user other than root as the README asks
(nobody when the test runs as root). The example, taken from README.md with its port and the
programs' folder replaced, prints the greeting of the server launched for it and its line; the
README's status command, run as written on run.sh's socket, lists a server while it serves, with
the account it runs as."""

import os
import pwd
import re
import shlex
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402

SAMPLE_PORTS = (18571, 18572, 18591, 18601)  # as examples/hatcher.ldif names them, in order
EXAMPLE = re.compile(r"^    echo hello \| (build/release/bin/hqconnect .*)$", re.MULTILINE)
RUN_SH_EXEC = re.compile(r'^exec "\$build/bin/srvhatch" (.*) "\$@"$', re.MULTILINE)
RUN_SH_SOCKET = re.compile(r'^socket="\$build/(.*)"$', re.MULTILINE)
STATUS = re.compile(r"^    (build/release/bin/hqcall --socket .* ListLaunchedServers '')$", re.MULTILINE)


def read(*path):
    with open(os.path.join(bw.SOURCE, *path), encoding="utf-8") as f:
        return f.read()


def run_sh_options(files):
    """srvhatch's options in scripts/run.sh (its continued lines joined), its files replaced by
    the test's."""
    script = read("scripts", "run.sh").replace("\\\n", " ")
    options = shlex.split(RUN_SH_EXEC.search(script).group(1))
    return [files.get(option, option) for option in options]


def first_example(ports):
    """The README's first hqconnect example as arguments, for this run's ports and programs."""
    words = shlex.split(EXAMPLE.search(read("README.md")).group(1))
    moved = dict(zip(map(str, SAMPLE_PORTS), map(str, ports)))
    return [bw.program("hqconnect")] + [moved.get(word, word) for word in words[1:]]


def status_command(socket_path):
    """The README's command that lists what runs, for this run's socket and programs; the socket
    it names is the one run.sh gives srvhatch."""
    words = shlex.split(STATUS.search(read("README.md")).group(1))
    socket_named = "build/release/" + RUN_SH_SOCKET.search(read("scripts", "run.sh")).group(1)
    return [bw.program("hqcall")] + [socket_path if word == socket_named else word
                                     for word in words[1:]]


def as_unprivileged(account):
    def drop():
        os.setgroups([])
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)
    return drop


class ReadmeExampleTest(bridge_launch_test.LaunchCase):
    def test_the_first_client_example_is_served_by_the_sample(self):
        account = pwd.getpwnam(bw.launch_user())
        self.ports = harness.free_ports(4)
        os.chmod(self.dir.name, 0o755)
        private = {}
        for name, text in (("operator-password", "e2e-readme-operator\n"),
                           ("rux-access", f"admin {account.pw_name}\n")):
            private[name] = self.write(text, name, 0o600)
            os.chown(private[name], account.pw_uid, account.pw_gid)
        sockets = os.path.join(self.dir.name, "run")
        os.mkdir(sockets, 0o700)
        os.chown(sockets, account.pw_uid, account.pw_gid)
        files = {"examples/hatcher.ldif": bw.sample_config(self, self.ports),
                 "$password_file": private["operator-password"],
                 "$socket": os.path.join(sockets, "rux.sock")}
        options = run_sh_options(files)
        self.assertEqual([o for o in options if "$" in o], [], "run.sh names files unknown here")
        env = dict(os.environ, HQ_RUX_ACCESS=private["rux-access"])
        root = os.geteuid() == 0
        hatcher = self.start(options, env=env,
                             preexec_fn=as_unprivileged(account) if root else None)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())

        done = subprocess.run(first_example(self.ports), input=b"hello\n", capture_output=True,
                              timeout=60)
        self.assert_echoed(hatcher, done, b"procsvc")

        # While a client holds its server, the README's status command lists it.
        held = subprocess.Popen(first_example(self.ports), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(held.kill)
        self.assertIsNotNone(bw.greeting_pid(held.stdout.readline()), hatcher.text())
        listed = subprocess.run(status_command(files["$socket"]), capture_output=True, text=True,
                                timeout=60, preexec_fn=as_unprivileged(account) if root else None)
        self.assertEqual(listed.returncode, 0, (listed, hatcher.text()))
        self.assertEqual([(row["serverComponents"], row["processOwners"])
                          for row in admin_test.table(listed.stdout)],
                         [("procsvc1", account.pw_name)], listed.stdout)
        held.communicate(b"", timeout=30)
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())


if __name__ == "__main__":
    harness.main()
