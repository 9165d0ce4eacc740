#!/usr/bin/env python3
"""srvhatch under a service manager, end to end: with NOTIFY_SOCKET it says READY=1 once every
port is open, and STOPPING=1 when it stops (a path and an abstract socket alike); with JOURNAL_STREAM naming its standard error, each line it writes
there leads with its syslog priority ("<6>", "<3>", ...), and without the match none does."""

import os
import re
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from waiting import WAIT_SECONDS, wait_for  # noqa: E402


class NotifySocket:
    """A service manager's notification socket: a datagram socket at a path, or at an abstract
    name (written with '@' in NOTIFY_SOCKET)."""

    def __init__(self, folder, abstract):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.settimeout(WAIT_SECONDS)  # bounds how long a failure takes to show
        if abstract:
            name = f"hq-notify-{os.getpid()}-{id(self)}"
            self.socket.bind("\0" + name)
            self.variable = "@" + name
        else:
            self.variable = os.path.join(folder, "notify.sock")
            self.socket.bind(self.variable)

    def receive(self):
        return self.socket.recv(4096).decode()

    def close(self):
        self.socket.close()


class ServiceManagerTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.ports = harness.free_ports(3)
        operator, uuid, bridge = self.ports
        self.config = self.write(harness.ldif("localhost", operator, uuid, [bridge]))

    def test_readiness_is_said_once_every_port_is_open_and_the_stop_is_said_too(self):
        for abstract in (False, True):
            with self.subTest(abstract=abstract):
                notify = NotifySocket(self.dir.name, abstract)
                self.addCleanup(notify.close)
                hatcher = self.start(self.config, env=dict(os.environ, NOTIFY_SOCKET=notify.variable))
                self.assertEqual(notify.receive(), "READY=1", hatcher.text())
                for port in self.ports:
                    self.assertTrue(harness.accepting(port), f"port {port}\n{hatcher.text()}")
                hatcher.process.send_signal(signal.SIGTERM)
                self.assertEqual(notify.receive(), "STOPPING=1", hatcher.text())
                self.assert_clean(hatcher, hatcher.finish())

    def run_with_stderr_file(self, journal_stream_of):
        """srvhatch with its standard error in a file, JOURNAL_STREAM naming journal_stream_of's
        device and inode, stopped once it serves; its standard error."""
        log = os.path.join(self.dir.name, "stderr.log")
        with open(log, "w", encoding="utf-8") as stderr:
            named = os.fstat(journal_stream_of(stderr))
            env = dict(os.environ, JOURNAL_STREAM=f"{named.st_dev}:{named.st_ino}")
            process = subprocess.Popen([harness.SRVHATCH, "--ldif", self.config], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=stderr, env=env)
            try:
                read = lambda: open(log, encoding="utf-8", errors="replace").read()  # noqa: E731
                wait_for(lambda: "srvhatch: serving" in read() or process.poll() is not None,
                         "srvhatch to serve or end", detail=read)
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=WAIT_SECONDS), 0, read())
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def test_lines_lead_with_their_priority_only_when_standard_error_is_the_journal(self):
        lines = self.run_with_stderr_file(lambda stderr: stderr.fileno())
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^<[0-7]>", "\n".join(lines))
        self.assertIn("<6>srvhatch: serving; SIGTERM or SIGINT stops, SIGHUP reopens the log file", lines)
        self.assertTrue(any(re.match(r"<6>\S+ INFO ", line) for line in lines), "\n".join(lines))
        with open(os.path.join(self.dir.name, "elsewhere"), "w", encoding="utf-8") as elsewhere:
            other = self.run_with_stderr_file(lambda stderr: elsewhere.fileno())
        self.assertFalse([line for line in other if re.match(r"^<[0-7]>", line)], "\n".join(other))


if __name__ == "__main__":
    harness.main()
