#!/usr/bin/env python3
"""Events end to end: srvhatch on the sample configuration (examples/hatcher.ldif, ports chosen at
run time) with a local remote-call socket, `hqcall --events` subscribed on it, and a client
through hqconnect that makes srvhatch launch hqserver. Every subscriber prints ServerStart with
the launched server's id once the server registered, and ServerEnd with the same id once it
ended; a server that exits before it registers (hqserver --exit) gives ServerFailed with its
logical server (none in the sample) and its name. A subscriber killed midway disturbs neither the other
subscribers nor srvhatch; SIGINT ends a subscriber with status 0, and srvhatch's stop ends the
rest with status 1 (their connection is gone)."""

import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
REGISTERED = re.compile(r"hqserver registered \{?([0-9A-Fa-f-]{36})\}? with ")
WAIT_SECONDS = 30


class Subscriber(harness.CollectedProcess):
    """One `hqcall --events` reaching the hatcher as `where` says (hqcall's options: its local
    socket, or a port and a login); its lines are collected as they come."""

    def __init__(self, case, *where):
        self.hatcher = case.hatcher
        self.errors = ""
        super().__init__([bw.program("hqcall"), *where, "--events"], "stdout",
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        case.addCleanup(self.stop)

    def said(self):
        """Its lines so far, without their ends."""
        return [line.rstrip("\n") for line in self.lines]

    def wait_line(self, line):
        wait_for(lambda: line in self.said(), f"the subscriber's line {line!r}",
                 detail=lambda: f"its lines: {self.said()}\n{self.hatcher.text()}")

    def finish(self, seconds=WAIT_SECONDS):
        """Its exit status once it ended by itself or by a signal sent to it."""
        code = super().finish(seconds)
        self.errors = self.process.stderr.read()
        return code


class EventsCase(harness.HatcherCase):
    def serve(self, command_extra=""):
        """srvhatch on the sample, workspace1 reachable without a login; its local socket."""
        self.socket = os.path.join(self.dir.name, "rux.sock")
        # As root the sample's login may be switched to (see connect_back_test).
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        self.hatcher = bw.start_sample(self, command_extra=command_extra,
                                       extra=("--rux-socket", self.socket, *root),
                                       workspace_login=True)

    def subscribe(self, count):
        subscribers = [Subscriber(self, "--socket", self.socket) for _ in range(count)]
        for subscriber in subscribers:
            subscriber.wait_line("subscribed")
        return subscribers

    def client(self):
        """A client of workspace1 whose input stays open: (process, server pid)."""
        client, greeting = bw.open_client(self, ("--host", "127.0.0.1", "--port", str(self.ports[2]),
                                                 "--server", "workspace1"), self.hatcher.text)
        return client, bw.greeting_pid(greeting)

    def end_client(self, client, pid):
        rest, errors = client.communicate(b"hello\n", timeout=WAIT_SECONDS)
        self.assertEqual(client.returncode, 0, (errors, self.hatcher.text()))
        self.assertEqual(rest, b"hello\n")
        bw.wait_ended(pid)

    def registered_ids(self):
        """The ids launched servers were registered under, from their lines in srvhatch's
        log (they share its standard error)."""
        return [found.group(1).upper() for found in map(REGISTERED.search, self.hatcher.lines)
                if found]

    def registered_id(self, index):
        wait_for(lambda: len(self.registered_ids()) > index,
                 f"launched server {index}'s registration", detail=self.hatcher.text)
        server_id = self.registered_ids()[index]
        self.assertRegex(server_id, UUID)
        return server_id

    def assert_lines(self, subscriber, lines):
        for line in lines:
            subscriber.wait_line(line)
        self.assertEqual(subscriber.said(), ["subscribed", *lines], self.hatcher.text())

    def assert_ends_with(self, subscriber, code):
        """The subscriber ends with this status, nothing reported by a sanitizer."""
        self.assertEqual(subscriber.finish(), code, subscriber.errors)
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, subscriber.errors)

    def stop_hatcher(self):
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())


class EventsTest(EventsCase):
    def test_every_subscriber_sees_a_server_start_and_end(self):
        self.serve()
        first, second = self.subscribe(2)
        client, pid = self.client()
        server_id = self.registered_id(0)
        for subscriber in (first, second):
            subscriber.wait_line(f"ServerStart {server_id}")
        self.end_client(client, pid)
        for subscriber in (first, second):
            self.assert_lines(subscriber, [f"ServerStart {server_id}", f"ServerEnd {server_id}"])

        # SIGINT ends a subscriber with 0; srvhatch's stop ends the other's connection: 1.
        first.process.send_signal(signal.SIGINT)
        self.assert_ends_with(first, 0)
        self.stop_hatcher()
        self.assert_ends_with(second, 1)
        self.assertIn("the connection ended", second.errors)

    def test_a_server_that_exits_before_registering_gives_server_failed(self):
        self.serve("--exit 3")
        (subscriber,) = self.subscribe(1)
        bw.hqconnect("--host", "127.0.0.1", "--port", str(self.ports[2]), "--server",
                            "workspace1")
        # The sample's servers belong to no logical server: its text is empty.
        self.assert_lines(subscriber, ["ServerFailed  workspace1"])
        self.assertEqual(self.registered_ids(), [])
        subscriber.process.send_signal(signal.SIGINT)
        self.assert_ends_with(subscriber, 0)
        self.stop_hatcher()

    def test_a_subscriber_killed_midway_leaves_the_others_and_srvhatch_alone(self):
        self.serve()
        doomed, kept = self.subscribe(2)
        client, pid = self.client()
        server_id = self.registered_id(0)
        doomed.wait_line(f"ServerStart {server_id}")
        doomed.process.send_signal(signal.SIGKILL)
        doomed.finish()
        self.end_client(client, pid)

        # A second launch after the kill still reaches the subscriber that stayed.
        again, again_pid = self.client()
        again_id = self.registered_id(1)
        self.end_client(again, again_pid)
        self.assert_lines(kept, [f"ServerStart {server_id}", f"ServerEnd {server_id}",
                                 f"ServerStart {again_id}", f"ServerEnd {again_id}"])
        self.assertIsNone(self.hatcher.process.poll())
        kept.process.send_signal(signal.SIGTERM)
        self.assert_ends_with(kept, 0)
        self.stop_hatcher()


if __name__ == "__main__":
    harness.main()
