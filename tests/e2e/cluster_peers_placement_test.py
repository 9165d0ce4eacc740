#!/usr/bin/env python3
"""Clients placed through the children of a star of hatchers (examples/clusters/peers through
hqcluster): a child asks its parent, the parent tells the owning hatcher, and the owner reports
its client's arrival and leaving back to the parent, which keeps the counts of the whole
cluster. A client placed through a child is counted on the parent and leaves no count behind;
after churn through the children the parent's cluster counters, and the counts it holds of each
machine and instance (read from its trace of them), equal what really ran."""

import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from cluster_peers import CLUSTER, ITEMS, START_BOUND, PeersRun  # noqa: E402
from skips import needs_pam_pwdfile  # noqa: E402

# The parent's trace of the counts it holds: each change of a machine's count, and each instance
# its algorithm looks at while it chooses.
MACHINE_COUNT = re.compile(r"Host (\S+) (current|pending) count \w+(?: \(\w+\))? to (\d+)")
PLACED_ON = re.compile(r"the client goes to server .* on host (\S+), port")
INSTANCE_COUNT = re.compile(r"Connection \((\S+)\) (\S+):\d+ currently has \d+ clients\. "
                            r"\(C:(\d+);P:(\d+)\)")


class Client:
    """A Bridge client sent by the cluster to a hatcher's port: its request says it cannot
    follow a redirect, as a client that was already told where to go, so the hatcher serves it
    there; the served server speaks first."""

    def __init__(self, address, port, server):
        self.sock = socket.create_connection((address, port), timeout=60)
        self.sock.sendall(bw.request(server=server, no_redirect=True))
        self.greeting = b""
        while not self.greeting.endswith(b"\n"):
            chunk = self.sock.recv(1)
            if not chunk:
                break
            self.greeting += chunk

    def talk(self, text):
        """Sends text, ends the sending side: what the server answered until it closed."""
        self.sock.sendall(text)
        self.sock.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := self.sock.recv(4096):
            answer += chunk
        self.close()
        return answer

    def close(self):
        self.sock.close()


def machine_counts(log):
    """machine -> {"current": N, "pending": N}: the last count of each the log traced."""
    counts = {}
    for machine, kind, value in MACHINE_COUNT.findall(log):
        counts.setdefault(machine.lower(), {"current": 0, "pending": 0})[kind] = int(value)
    return counts


def instance_counts(log):
    """instance -> (current, pending): the first count of each the log shows."""
    counts = {}
    for instance, _, current, pending in INSTANCE_COUNT.findall(log):
        counts.setdefault(instance, (int(current), int(pending)))
    return counts


@needs_pam_pwdfile
class ClusterPeersPlacementTest(harness.HatcherCase):
    def start(self):
        # A Bridge connection takes one client at a time, so that the clients of one round go to
        # several hatchers' connections.
        one_each = [(f"Peer Server {i}", "LBMaxServers", "1") for i in (1, 2, 3)]
        run = PeersRun(self, 3, log_level="trace", sets=one_each)
        parent = run.wait_star(START_BOUND)
        return run, parent

    def place_through(self, run, child):
        """A client placed by a child (GetRedirectInstance on it) and served where it was sent."""
        code, line = run.redirect(CLUSTER, index=child)
        self.assertEqual(code, 0, line + run.logs())
        chosen, host, port = line.split()
        owner = next(h for h in run.state()["hatchers"] if h["machine"] == host)
        client = Client(owner["address"], int(port), f"Peer Server {chosen[7]}")
        self.addCleanup(client.close)
        self.assertTrue(client.greeting.startswith(b"hqserver a"),
                        client.greeting.decode(errors="replace") + run.logs())
        return client

    def test_a_client_placed_through_a_child_is_counted_on_the_parent(self):
        run, parent = self.start()
        child = next(i for i in run.alive if i != parent)
        client = self.place_through(run, child)
        counted = run.wait_items(lambda i: float(i.get(ITEMS + "CurrentConnectedClients", 0)) == 1,
                                 index=parent)
        self.assertEqual(float(counted[ITEMS + "CurrentPendingClients"]), 0, run.logs())
        self.assertEqual(client.talk(b"hello\n"), b"hello\n")
        left = run.wait_items(lambda i: float(i.get(ITEMS + "CurrentConnectedClients", 1)) == 0,
                              index=parent)
        for name, value in (("CurrentConnectedClients", 0), ("CurrentPendingClients", 0),
                            ("CurrentWaitingClients", 0), ("TotalSuccessfulClients", 1)):
            self.assertEqual(float(left[ITEMS + name]), value, (name, left, run.logs()))
        run.assert_down()
        run.assert_clean_logs()

    def test_after_churn_through_children_the_parents_counts_are_the_truth(self):
        run, parent = self.start()
        children = [i for i in run.alive if i != parent]
        rounds = 12
        for n in range(rounds):
            clients = [self.place_through(run, children[(n + k) % len(children)])
                       for k in range(2)]
            # A server counts its client in on its own: a client that leaves before that would
            # never have been counted at all.
            run.wait_items(
                lambda i: float(i.get(ITEMS + "CurrentConnectedClients", 0)) == len(clients),
                index=parent)
            for client in clients:
                self.assertEqual(client.talk(b"x\n"), b"x\n")
        settled = run.wait_items(
            lambda i: float(i.get(ITEMS + "TotalSuccessfulClients", 0)) == 2 * rounds
            and float(i.get(ITEMS + "CurrentConnectedClients", 1)) == 0,
            index=parent, seconds=60)
        truth = {"CurrentConnectedClients": 0, "CurrentPendingClients": 0,
                 "CurrentWaitingClients": 0, "TotalSuccessfulClients": 2 * rounds,
                 "TotalTimedOutClients": 0}
        self.assertEqual({k: float(settled[ITEMS + k]) for k in truth},
                         {k: float(v) for k, v in truth.items()}, run.logs())
        # Bridge servers end with their client: none runs, and the parent counts none.
        running = sum(len(bw.children(h["pid"])) for h in run.state()["hatchers"])
        self.assertEqual(float(settled[ITEMS + "CurrentRunningServers"]), running, settled)
        # The parent sent clients to other hatchers' connections too, and told each owner.
        log = run.hatcher_log(parent)
        self.assertGreater(len(set(PLACED_ON.findall(log))), 1, log)
        # Every machine the parent counted a client on is back at 0.
        machines = machine_counts(log)
        self.assertTrue(machines, "the parent traced no machine count")
        for machine, counts in machines.items():
            self.assertEqual(counts, {"current": 0, "pending": 0}, (machine, machines))
        # The parent's instances as its algorithm sees them: three more placements, each passing
        # over the instances the ones before it took (a Bridge server takes one client), show
        # every instance as the churn left it.
        seen = len(run.hatcher_log(parent))
        for _ in run.alive:
            code, line = run.redirect(CLUSTER, index=children[0])
            self.assertEqual(code, 0, line + run.logs())
        instances = instance_counts(run.hatcher_log(parent)[seen:])
        self.assertEqual(len(instances), len(run.alive), instances)
        self.assertEqual(set(instances.values()), {(0, 0)}, instances)
        run.assert_down()
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
