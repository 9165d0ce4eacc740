#!/usr/bin/env python3
"""Clients of clustered servers placed end to end through hqcluster and examples/clusters/basic
on one hatcher: a Bridge client of Server A (Cluster One) launched a server and handed over, and
through the LoadBalance methods: GetRedirectInstance sends Cluster One's clients
(Most Recently Used) to its one local instance, and places Cluster Two's (Least Recently Used,
its peers made hatchers) on hqserver processes launched on its two MultiBridge connections in
turn, where Most Recently Used keeps to the first; the clients arriving there turn pending
clients into connected ones; GetListenPort, GetResponseTime and Ping answer as they should."""

import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402

ONE, TWO = "A5LS0001.AW000001", "A5LS0002.AW000002"
ONE_ITEMS, TWO_ITEMS = "LogicalServer.Cluster One.", "LogicalServer.Cluster Two."
SERVER_A, SERVER_C = "A5SV0001.AZ000011", "A5SV0003.AZ000013"
A_BRIDGE, B_BRIDGE = "A5CN0011.AZ000011", "A5CN0012.AZ000012"
C_MULTI = ("A5CN0014.AZ000013", "A5CN0015.AZ000013")
# Instance ids: connection "_!" peer "_@" machine.
B_INSTANCE = f"{B_BRIDGE}_!A5HT0002.AZ000002_@peer-b"
# Cluster Two's servers launched by this hatcher: its peers made hatchers (with peer object
# Server every server is its own peer, running on its own, and nothing is launched for it).
HATCHER_PEERS = ("--set", "Cluster Two balancing", "PeerObject", "Hatcher")
GREETING = re.compile(r"hqserver (\S+) (\d+)")


def number(items, prefix, name):
    return float(items[prefix + name])


def greet(port):
    """Connects to a server's own port on 127.0.0.2 and reads its greeting; the socket stays
    open (the client stays) until closed."""
    client = socket.create_connection(("127.0.0.2", port), timeout=30)
    line = b""
    while not line.endswith(b"\n"):
        chunk = client.recv(1)
        if not chunk:
            break
        line += chunk
    return client, line.decode(errors="replace")


class ClusterCase(harness.HatcherCase):
    """A run of the basic example on one hatcher, at DEBUG."""

    def start(self, *extra, env=None):
        run = cluster_run.ClusterRun(self, "basic", "--hatchers", "1", "--log-level", "debug",
                                     *extra, env=env)
        run.assert_up()
        self.hatcher = run.state()["hatchers"][0]
        self.ports = self.hatcher["ports"]
        return run


class ClusterPlacementTest(ClusterCase):
    def test_clients_are_placed_on_launched_servers_and_counted(self):
        run = self.start(*HATCHER_PEERS)
        hatcher_pid = self.hatcher["pid"]

        # LBStartSize servers exist after start: Server C's one on its first MultiBridge
        # connection; Server A, a Bridge server, starts nothing ahead.
        items = run.wait_items(lambda i: number(i, TWO_ITEMS, "CurrentRunningServers") == 1)
        self.assertEqual(number(items, ONE_ITEMS, "CurrentRunningServers"), 0, items)
        self.assertEqual(len(bw.hqserver_children(hatcher_pid, "c")), 1, bw.children(hatcher_pid))

        # A Bridge client of Cluster One: placed here, a server launched for it and handed over;
        # counted while it is there, and gone from the counts once it left.
        client = subprocess.Popen(
            [bw.program("hqconnect"), "--host", "127.0.0.2", "--port", str(self.ports[A_BRIDGE]),
             "--server", "Server A"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(client.kill)
        greeting = client.stdout.readline().decode(errors="replace")
        self.assertRegex(greeting, GREETING.pattern.replace("(\\S+)", "a"), run.logs())
        run.wait_items(lambda i: number(i, ONE_ITEMS, "CurrentConnectedClients") == 1)
        out, errors = client.communicate(b"hello\n", timeout=60)
        self.assertEqual((client.returncode, out), (0, b"hello\n"), (errors, run.logs()))
        items = run.wait_items(lambda i: number(i, ONE_ITEMS, "CurrentConnectedClients") == 0)
        for name, value in (("CurrentConnectedClients", 0), ("CurrentPendingClients", 0),
                            ("CurrentWaitingClients", 0), ("TotalSuccessfulClients", 1)):
            self.assertEqual(number(items, ONE_ITEMS, name), value, (name, items))

        # Cluster One through GetRedirectInstance: its one local instance (Server B's hatcher
        # does not run), most recently used again, with or without a resource.
        answer = f"{SERVER_A} peer-a {self.ports[A_BRIDGE]}"
        self.assertEqual(run.redirect(ONE), (0, answer), run.logs())
        self.assertEqual(run.redirect(ONE, resource="orders"), (0, answer), run.logs())

        # Cluster Two, least recently used: the first client goes to the server started ahead
        # on the first MultiBridge connection, the second launches one on the other; each is
        # pending there.
        ports = [self.ports[c] for c in C_MULTI]
        for count, port in enumerate(ports, 1):
            self.assertEqual(run.redirect(TWO), (0, f"{SERVER_C} peer-a {port}"), run.logs())
            items = run.items(category="Counters")
            self.assertEqual(number(items, TWO_ITEMS, "CurrentPendingClients"), count, items)
            self.assertEqual(number(items, TWO_ITEMS, "CurrentRunningServers"), count, items)
            self.assertEqual(number(items, TWO_ITEMS, "CurrentWaitingClients"), 0, items)
        self.assertGreater(number(items, TWO_ITEMS, "TotalWaitingTime"), 0, items)
        self.assertEqual(len(bw.hqserver_children(hatcher_pid, "c")), 2, bw.children(hatcher_pid))

        # The clients arrive at the servers' own ports: pending becomes connected.
        clients = []
        for port in ports:
            client, line = greet(port)
            self.addCleanup(client.close)
            self.assertRegex(line, GREETING.pattern.replace("(\\S+)", "c"), run.logs())
            clients.append(client)
        items = run.wait_items(lambda i: number(i, TWO_ITEMS, "CurrentConnectedClients") == 2)
        self.assertEqual(number(items, TWO_ITEMS, "CurrentPendingClients"), 0, items)
        self.assertEqual(number(items, TWO_ITEMS, "TotalSuccessfulClients"), 2, items)

        # GetListenPort: no reconnect port of an instance that is not running.
        refused = run.call("GetListenPort", B_INSTANCE)
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("lbNoReconnectPortsAvailable", refused.stderr)
        # GetResponseTime of an instance of peer-b, which does not run, cannot be asked of its
        # owner: no interface; an unknown one is refused.
        timed = run.call("GetResponseTime", B_INSTANCE)
        self.assertEqual(timed.returncode, 1, timed)
        self.assertIn("status 0x823ff906", timed.stderr)
        unknown = run.call("GetResponseTime", "nosuch_!peer")
        self.assertEqual(unknown.returncode, 1, unknown)
        self.assertIn("status 0x803fc003", unknown.stderr)
        # Ping: an id no peer has answers 0 with no output; a peer this hatcher holds no
        # connection to (peer-b does not run) is told so, and would join again.
        pinged = run.call("Ping", "nosuch")
        self.assertEqual((pinged.returncode, pinged.stdout), (0, ""), pinged)
        pinged = run.call("Ping", "A5HT0002.AZ000002_@peer-b")
        self.assertEqual((pinged.returncode, pinged.stdout), (1, ""), pinged)
        self.assertIn("status 0x823ff914", pinged.stderr)

        # The clients leave: the counts of Cluster Two are back to 0, its servers still run.
        for client in clients:
            client.close()
        items = run.wait_items(lambda i: number(i, TWO_ITEMS, "CurrentConnectedClients") == 0)
        for name, value in (("CurrentConnectedClients", 0), ("CurrentPendingClients", 0),
                            ("CurrentWaitingClients", 0), ("TotalSuccessfulClients", 2),
                            ("CurrentRunningServers", 2)):
            self.assertEqual(number(items, TWO_ITEMS, name), value, (name, items))
        launched = bw.hqserver_children(hatcher_pid, "c") + bw.hqserver_children(hatcher_pid, "a")
        self.assertEqual(len(launched), 2, bw.children(hatcher_pid))
        code, stopped = run.down()
        self.assertEqual(code, 0, (stopped, run.logs()))
        # No launched server outlives its hatcher's stop.
        for pid in launched:
            bw.wait_ended(pid)
        run.assert_clean_logs()

    def test_most_recently_used_sends_the_second_client_where_the_first_went(self):
        run = self.start("--clusters", TWO, *HATCHER_PEERS,
                         "--set", "Cluster Two balancing", "BalancingAlgorithm", "hqpickrecent")
        first = self.ports[C_MULTI[0]]
        for _ in range(2):
            self.assertEqual(run.redirect(TWO), (0, f"{SERVER_C} peer-a {first}"), run.logs())
        items = run.items(category="Counters")
        self.assertEqual(number(items, TWO_ITEMS, "CurrentPendingClients"), 2, items)
        self.assertEqual(number(items, TWO_ITEMS, "CurrentRunningServers"), 1, items)
        self.assertEqual(run.down()[0], 0, run.logs())


if __name__ == "__main__":
    harness.main()
