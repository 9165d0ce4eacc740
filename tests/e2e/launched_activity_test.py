#!/usr/bin/env python3
"""Launched-server activity end to end: srvhatch on the sample configuration (examples/hatcher.ldif,
ports chosen at run time) launches hqserver for a client of hqconnect; the server, registered
over its Connect Back connection, calls the hatcher's LaunchedServerActivity on that connection
(hqserver's --lsa- options) and writes each answer on its standard error, which it shares with
srvhatch. Every call answers 0; GetServerURI hands out a URI of the documented form
(docs/protocols.md, "URIs") for the object id asked, on workspace1's port; GetListenParameters
answers once (two empty texts without TLS) and the second time raises its declared exception.
The same ten methods called by hqcall on srvhatch's local socket with that server's id, by an
administrator, are refused with HQ_E_PERMISSION_DENIED, each with a WARN line naming the caller
and the method."""

import os
import pwd
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import events_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

OBJECT_ID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"
LSA_OPTIONS = ("--lsa-clients --lsa-process-id --lsa-cost 7 --lsa-client-user-name "
               f"--lsa-server-uri {OBJECT_ID.lower()} --lsa-listen-parameters 2 "
               "--lsa-return-reconnect-port 0")
PERMISSION_DENIED = "0x803fe10c"
USER = pwd.getpwuid(os.geteuid()).pw_name

# "lsa METHOD 0xSTATUS [VALUE]", as hqserver writes each answer.
# hqserver's standard output and error reach srvhatch's log as the launched server's lines.
ANSWER = re.compile(r" INFO Launched \[\d+\] Server process \d+ \(\S+\) "
                    r"on standard output or error: lsa (\w+) (0x[0-9a-f]{8})(?: (.*))?$")
# rux://HOST:PORT?servername=<object id>[,domain=..][,securitypackage=..][,spn=..]
# [,securitypackagelist=..][,proxylist=..]: the parts in that order, each at most once.
URI = re.compile(r"^rux://(?P<host>\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._~%!$&'()*+;=-]+):(?P<port>\d+)"
                 r"\?servername=(?P<object>[0-9A-F-]{36})"
                 r"(,domain=[^,]*)?(,securitypackage=[^,]*)?(,spn=[^,]*)?"
                 r"(,securitypackagelist=[^,]*)?(,proxylist=[^,]*)?$")


class LaunchedActivityTest(events_test.EventsCase):
    def answers(self):
        """(method, status, value) of every answer hqserver wrote so far."""
        found = [ANSWER.search(line.rstrip("\n")) for line in self.hatcher.lines]
        return [(m.group(1), m.group(2), m.group(3)) for m in found if m]

    def wait_answers(self, count):
        return wait_for(self.answers, f"{count} answers written by hqserver",
                        until=lambda answers: len(answers) >= count, detail=self.hatcher.text)

    def hqcall(self, *args):
        return subprocess.run([bw.program("hqcall"), "--socket", self.socket, *args],
                              capture_output=True, text=True, timeout=60)

    def test_the_server_calls_its_activity_and_nobody_else_may(self):
        self.serve(LSA_OPTIONS)
        client, pid = self.client()
        server_id = self.registered_id(0)
        planned = ["ProcessIdentifier", "Cost", "GetClientUserName", "GetServerURI",
                   "ClientDisconnect", "GetListenParameters", "GetListenParameters",
                   "ReturnReconnectPort"]
        # The client may enter before or after the registration that starts the planned calls:
        # its ClientIn comes once, anywhere among them.
        written = self.wait_answers(len(planned) + 1)
        self.assertEqual([(m, s) for m, s, _ in written if m == "ClientIn"],
                         [("ClientIn", "0x00000000")], self.hatcher.text())
        answers = [answer for answer in written if answer[0] != "ClientIn"]
        self.assertEqual([method for method, _, _ in answers], planned, self.hatcher.text())
        statuses = {method: status for method, status, _ in answers[:-3]}
        for method in ("ProcessIdentifier", "Cost", "GetClientUserName", "GetServerURI",
                       "ClientDisconnect"):
            self.assertEqual(statuses[method], "0x00000000", (method, self.hatcher.text()))
        self.assertEqual(answers[-1][1], "0x00000000", self.hatcher.text())

        uri = URI.match(answers[3][2] or "")
        self.assertIsNotNone(uri, answers[3])
        self.assertEqual(uri.group("object"), OBJECT_ID)
        self.assertEqual(int(uri.group("port")), self.ports[2])
        self.assertEqual(answers[5], ("GetListenParameters", "0x00000000", "|"))
        self.assertEqual(answers[6], ("GetListenParameters", "0xffffffff",
                                      "exception ruxListenParameterAccessError 0x8004706a"))

        # Another caller, even an administrator on the hatcher's own socket, is refused for
        # every method that names the server, and the server's one-time texts stay used.
        refused = [
            ("ClientIn", server_id, "10.0.0.9"), ("ClientOut", server_id, "10.0.0.9"),
            ("Cost", server_id, "1"), ("ProcessIdentifier", server_id, "1"),
            ("GetServerURI", server_id, OBJECT_ID), ("ClientDisconnect", server_id, OBJECT_ID),
            ("ReturnReconnectPort", server_id, "0"), ("EndReconnect", server_id),
            ("GetClientUserName", server_id), ("GetListenParameters", server_id),
        ]
        for call in refused:
            with self.subTest(call[0]):
                done = self.hqcall(*call)
                self.assertEqual(done.returncode, 1, (done, self.hatcher.text()))
                self.assertIn(f"status {PERMISSION_DENIED}", done.stderr)
                self.assertEqual(done.stdout, "")
                wait_for(lambda: [line for line in self.hatcher.lines
                                  if "WARN" in line and f" {call[0]} " in line and USER in line],
                         f"the WARN line of the refused {call[0]}", detail=self.hatcher.text)

        self.end_client(client, pid)
        answers = self.wait_answers(len(planned) + 2)
        self.assertEqual(answers[len(planned) + 1:], [("ClientOut", "0x00000000", None)],
                         self.hatcher.text())
        self.stop_hatcher()


if __name__ == "__main__":
    harness.main()
