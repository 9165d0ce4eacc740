#!/usr/bin/env python3
"""GetResponseTime across the hatchers of a cluster, end to end: examples/clusters/peers with two
hatchers (TLS, a peer login), Peer Server I launched on Hatcher I for a Bridge client that has
its lines echoed. Each hatcher answers a positive mean call time for the server the other one
launched, asked by the connection instance's key (as GetRunningInstances names it) and by the
process instance's key (the connection's key, "_#" and the launched server's UUID); a caller who
is neither a peer of the cluster nor an administrator is refused at both hatchers, for either
hatcher's instance."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_peers  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from cluster_admin_test import columns  # noqa: E402
from cluster_peers_placement_test import Client  # noqa: E402
from skips import needs_pam_pwdfile  # noqa: E402
from waiting import wait_for  # noqa: E402

LINES = 20
# A launched server registers with its hatcher over remote calls after its client's hand-over,
# and its hatcher reports its process to the cluster; both on a loaded machine.
REGISTERED_BOUND = 120


def echo(client, count):
    """count lines each echoed back by the client's server: how many came back."""
    reader = client.sock.makefile("rb")
    for i in range(count):
        line = f"line {i}\n".encode()
        client.sock.sendall(line)
        if reader.readline() != line:
            return i
    return count


@needs_pam_pwdfile
class ResponseTimePeersTest(harness.HatcherCase):
    def ask(self, run, index, key, user=None, password_file=None):
        """hqcall GetResponseTime on hatcher index's LoadBalance port over TLS, as the peer login
        unless another is given: (exit status, the number or None, standard error)."""
        state = run.state()
        hatcher = state["hatchers"][index]
        port = next(p for c, p in hatcher["ports"].items() if c.startswith("A5CN030"))
        done = subprocess.run(
            [bw.program("hqcall"), "--host", hatcher["address"], "--port", str(port), "--tls",
             "--ca", state["peers"]["ca"], "--user", user or state["peers"]["login"],
             "--password-file", password_file or state["peers"]["passwordFile"],
             "GetResponseTime", key],
            capture_output=True, text=True, errors="replace", timeout=120)
        try:
            return done.returncode, float(done.stdout), done.stderr
        except ValueError:
            return done.returncode, None, done.stderr

    def process_key(self, run, index):
        """The key of the one process hatcher index launched for its Peer Server."""
        listed = run.call("ListLaunchedServers", "", index=index)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        (row,) = columns(listed.stdout.splitlines())
        return f"{cluster_peers.instance_id(index + 1)}_#{row['serverIDs'].upper()}"

    def test_each_hatcher_answers_for_the_servers_the_other_launched(self):
        run = cluster_peers.PeersRun(self, 2)
        run.wait_star(cluster_peers.START_BOUND)
        for i, hatcher in enumerate(run.state()["hatchers"], 1):
            client = Client(hatcher["address"], hatcher["ports"][f"A5CN031{i}.AZ00031{i}"],
                            f"Peer Server {i}")
            self.addCleanup(client.close)
            self.assertTrue(client.greeting.startswith(b"hqserver a"),
                            client.greeting.decode(errors="replace") + run.logs())
            self.assertEqual(echo(client, LINES), LINES, run.logs())

        for owner, other in ((0, 1), (1, 0)):
            keys = {"connection": cluster_peers.instance_id(owner + 1),
                    "process": self.process_key(run, owner)}
            for form, key in keys.items():
                with self.subTest(owner=owner, asked=other, key=form):
                    code, answered, errors = wait_for(
                        lambda: self.ask(run, other, key),
                        f"Hatcher {other + 1}'s answer for {key}", REGISTERED_BOUND,
                        until=lambda answer: answer[0] == 0 and answer[1], detail=run.logs)
                    # Each echoed line is one call of the server: a positive mean, well below
                    # the seconds a line may take on a loaded machine.
                    self.assertGreater(answered, 0.0, errors)
                    self.assertLess(answered, 60000.0)

        mallory = run.add_account("mallory", "not a peer 51")
        for index in (0, 1):
            for owner in (0, 1):
                with self.subTest(refused_at=index, owner=owner):
                    code, answered, errors = self.ask(run, index, cluster_peers.instance_id(owner + 1),
                                                      user="mallory", password_file=mallory)
                    self.assertEqual(code, 1, errors)
                    self.assertIn(f"0x{cluster_peers.NOT_AUTHORIZED:08x}", errors)
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
