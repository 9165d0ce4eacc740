#!/usr/bin/env python3
"""RefreshApplicationServer end to end: srvhatch configured from a metaserver whose repository
holds the application server "Sales" (a logical server of Bridge servers on ports chosen at run
time). The repository file is edited and the metaserver reloaded, then hqcall asks srvhatch to
refresh "Sales": an added server's port opens, a moved server's port follows it, a removed
server's port closes; an unknown application server and a name with an apostrophe are refused
(the latter before any query); with shutdown, servers launched for the application server are
abandoned (serving their clients to the end); removing the last server stops srvhatch,
deferred."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import metaserver  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

OPERATOR_PASSWORD = "e2e-refresh-operator"
HATCHER = "HT0001"
WAIT_SECONDS = 30


def repository(operator_port, servers, command="/bin/true"):
    """The repository "Apps": the hatcher "e2e" of this host with its Operator port, and for the
    application server "Sales" one logical server holding `servers` [(id, name, port)], each
    launched with `command` under the login "svc" (launch_user())."""
    objects = [
        f'<ServerComponent Id="{HATCHER}" Name="e2e" PublicType="Hatcher.Rux">'
        '<SourceConnections><Ref Id="CN-OPERATOR"/></SourceConnections>'
        '<SoftwareTrees><Ref Id="TREE-LOCAL"/></SoftwareTrees></ServerComponent>',
        f'<TCPIPConnection Id="CN-OPERATOR" HostName="localhost" Port="{operator_port}" '
        'ApplicationProtocol="Operator"/>',
        '<Tree Id="TREE-LOCAL" TreeType="MachineGroup">'
        '<Members><Ref Id="M-LOCAL"/></Members></Tree>',
        '<Machine Id="M-LOCAL" Name="localhost"/>',
        f'<Login Id="LOGIN-SVC" Name="svc" UserID="{bw.launch_user()}"/>',
    ]
    refs = ""
    for server_id, name, port in servers:
        objects.append(
            f'<ServerComponent Id="{server_id}" Name="{name}">'
            f'<Property Name="Command" Value="{command}"/>'
            f'<UsingComponents><Ref Id="{HATCHER}"/></UsingComponents>'
            f'<SourceConnections><Ref Id="CN-{server_id}"/></SourceConnections>'
            '<InitProcesses><Ref Id="LOGIN-SVC"/></InitProcesses></ServerComponent>')
        objects.append(f'<TCPIPConnection Id="CN-{server_id}" HostName="localhost" Port="{port}" '
                       'ApplicationProtocol="Bridge"/>')
        refs += f'<Ref Id="{server_id}"/>'
    using = f"<UsingComponents>{refs}</UsingComponents>" if refs else ""
    objects.append(f'<LogicalServer Id="LS-SALES" Name="Sales servers">{using}</LogicalServer>')
    objects.append('<ServerContext Id="SC-SALES" Name="Sales">'
                   '<UsingComponents><Ref Id="LS-SALES"/></UsingComponents></ServerContext>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Repository Name="Apps">\n  '
            + "\n  ".join(objects) + "\n</Repository>\n")


class RefreshApplicationServerTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.operator, *self.ports = harness.free_ports(5)
        self.path = os.path.join(self.dir.name, "apps.xml")
        self.edit([("SV-ALPHA", "alpha", self.ports[0]), ("SV-BETA", "beta", self.ports[1])])
        self.server = metaserver.start(self, {"Apps": self.path})
        self.socket = os.path.join(self.dir.name, "rux.sock")
        password = self.write(OPERATOR_PASSWORD + "\n", "operator-password", 0o600)
        source = ["--metadata", self.server.address, "--metadata-repository", "Apps"]
        # As root, servers are launched as nobody (the login's user).
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        self.hatcher = self.start(source, "--operator-password-file", password,
                                  "--rux-socket", self.socket, *root)
        self.assertTrue(self.hatcher.wait_ready(), self.hatcher.text() + self.server.text())

    def edit(self, servers, **kw):
        """The repository file now holds these servers for "Sales"."""
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(repository(self.operator, servers, **kw))
        os.chmod(self.path, 0o600)

    def refresh(self, name, shutdown="false"):
        return subprocess.run([bw.program("hqcall"), "--socket", self.socket,
                               "RefreshApplicationServer", name, shutdown],
                              capture_output=True, text=True, timeout=120)

    def refused(self, answer, status):
        self.assertEqual(answer.returncode, 1, (answer, self.hatcher.text()))
        self.assertIn(f"status 0x{status:08x}", answer.stderr)

    def test_added_moved_and_removed_servers(self):
        self.assertTrue(harness.accepting(self.ports[0]))
        self.assertTrue(harness.accepting(self.ports[1]))
        self.edit([("SV-ALPHA", "alpha", self.ports[2]), ("SV-GAMMA", "gamma", self.ports[3])])
        self.server.reload()

        answer = self.refresh("Sales")

        self.assertEqual(answer.returncode, 0, (answer, self.hatcher.text()))
        self.assertTrue(harness.accepting(self.ports[2]), "alpha's new port")
        self.assertTrue(harness.accepting(self.ports[3]), "the added server's port")
        self.assertFalse(harness.accepting(self.ports[0]), "the port alpha left")
        self.assertFalse(harness.accepting(self.ports[1]), "the removed server's port")
        query = self.server.queries("Apps")[-1]
        self.assertTrue(query.startswith(
            "<XMLSelect search=\"*[@Name='e2e' and @PublicType='Hatcher.Rux']\"/>"
            "<Templates><ServerComponent "), query)
        self.assertIn("ServerContext[@Name='Sales']]\"/>", query)

    def test_shutdown_abandons_launched_servers(self):
        servers = [("SV-ALPHA", "alpha", self.ports[0]), ("SV-BETA", "beta", self.ports[1])]
        self.edit(servers, command=bw.program("hqserver") + " --kind workspace")
        self.server.reload()
        self.assertEqual(self.refresh("Sales").returncode, 0, self.hatcher.text())
        client = subprocess.Popen(
            [bw.program("hqconnect"), "--host", "127.0.0.1", "--port", str(self.ports[0]),
             "--server", "alpha"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(client.kill)
        pid = bw.greeting_pid(client.stdout.readline())
        self.assertIsNotNone(pid, self.hatcher.text())
        wait_for(lambda: "hqserver registered" in self.hatcher.text(), "the server's registration",
                 detail=self.hatcher.text)

        answer = self.refresh("Sales", "true")

        self.assertEqual(answer.returncode, 0, (answer, self.hatcher.text()))
        wait_for(lambda: "[0x80bfc31b]" in self.hatcher.text(), "the abandoned server's log line",
                 detail=self.hatcher.text)
        # Abandoned, the server serves its client on and ends once the client is done.
        rest, _ = client.communicate(b"hello\n", timeout=WAIT_SECONDS)
        self.assertEqual(rest, b"hello\n")
        bw.wait_ended(pid)
        self.assertTrue(harness.accepting(self.ports[0]), "the definition itself stays")

    def test_unknown_and_unsafe_names_are_refused(self):
        queries = len(self.server.queries())
        self.refused(self.refresh("Nowhere"), 0x80BFC34B)
        self.assertEqual(len(self.server.queries()), queries + 1)
        self.refused(self.refresh("O'Brien"), 0x80BFC105)
        self.assertEqual(len(self.server.queries()), queries + 1,
                         "no query for a name it cannot carry")
        self.assertTrue(harness.accepting(self.ports[0]))

    def test_last_server_removed_stops_deferred(self):
        self.edit([])
        self.server.reload()
        self.refused(self.refresh("Sales"), 0x80BFC34D)
        wait_for(lambda: self.hatcher.process.poll() is not None, "srvhatch's deferred stop",
                 detail=self.hatcher.text)
        self.assertIn("0x80bfc34d", self.hatcher.text())
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, self.hatcher.text())


if __name__ == "__main__":
    harness.main()
