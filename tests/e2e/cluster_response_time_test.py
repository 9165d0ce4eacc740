#!/usr/bin/env python3
"""GetResponseTime end to end:

- examples/clusters/basic on one hatcher (Cluster Two, its peers made hatchers): the server
  started ahead on the first MultiBridge connection echoes a client's lines, and GetResponseTime
  of its running instance answers their mean time in milliseconds, read from the figures the
  server's runtime keeps, through the hatcher that launched it;
- examples/clusters/peers on one hatcher (TLS, a peer login): a caller who is neither a peer of
  the cluster nor an administrator is refused with 0x80bfd100, the cluster's peer login is
  answered."""

import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_peers  # noqa: E402
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from skips import needs_pam_pwdfile  # noqa: E402
from waiting import wait_for  # noqa: E402

TWO_ITEMS = "LogicalServer.Cluster Two."
C_MULTI = "A5CN0014.AZ000013"
# Instance ids: connection "_!" peer "_@" machine.
C_INSTANCE = f"{C_MULTI}_!A5HT0001.AZ000001_@peer-a"
HATCHER_PEERS = ("--set", "Cluster Two balancing", "PeerObject", "Hatcher")
# A launched server registers with its hatcher over remote calls once it has started.
REGISTERED_BOUND = 120
LINES = 20


def echo(port, count):
    """A client of the server's own port: its greeting, then count lines each echoed back."""
    with socket.create_connection(("127.0.0.2", port), timeout=30) as client:
        reader = client.makefile("rb")
        greeting = reader.readline()
        for i in range(count):
            line = f"line {i}\n".encode()
            client.sendall(line)
            if reader.readline() != line:
                return greeting, i
        return greeting, count


def response_time(run, instance):
    """hqcluster call GetResponseTime: (exit status, the number or None, standard error)."""
    done = run.call("GetResponseTime", instance)
    try:
        return done.returncode, float(done.stdout), done.stderr
    except ValueError:
        return done.returncode, None, done.stderr


class RunningInstanceTest(harness.HatcherCase):
    def test_a_running_instance_answers_its_servers_mean_call_time(self):
        run = cluster_run.ClusterRun(self, "basic", "--hatchers", "1", "--clusters",
                                     "A5LS0002.AW000002", "--log-level", "debug", *HATCHER_PEERS)
        run.assert_up()
        port = run.state()["hatchers"][0]["ports"][C_MULTI]
        run.wait_items(lambda i: float(i[TWO_ITEMS + "CurrentRunningServers"]) == 1)
        # Before any call the server's figures are there but hold nothing: 0.
        code, answered, errors = wait_for(
            lambda: response_time(run, C_INSTANCE), "the started server's figures",
            REGISTERED_BOUND, until=lambda answer: answer[0] == 0, detail=run.logs)
        self.assertEqual(answered, 0.0, errors)

        greeting, echoed = echo(port, LINES)
        self.assertTrue(greeting.startswith(b"hqserver c"), greeting)
        self.assertEqual(echoed, LINES, run.logs())
        # Each echoed line is one call of the server: their mean is a positive number of
        # milliseconds, well below the seconds a line may take on a loaded machine.
        code, answered, errors = response_time(run, C_INSTANCE)
        self.assertEqual(code, 0, errors)
        self.assertGreater(answered, 0.0)
        self.assertLess(answered, 60000.0)
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()


@needs_pam_pwdfile
class CallerCheckTest(harness.HatcherCase):
    def test_a_caller_neither_peer_nor_administrator_is_refused(self):
        run = cluster_peers.PeersRun(self, 1)
        state = run.state()
        hatcher = state["hatchers"][0]
        port = next(p for c, p in hatcher["ports"].items() if c.startswith("A5CN030"))
        other = run.add_account("mallory", "not a peer 41")

        def call(user, password_file):
            return subprocess.run(
                [bw.program("hqcall"), "--host", hatcher["address"], "--port", str(port), "--tls",
                 "--ca", state["peers"]["ca"], "--user", user, "--password-file", password_file,
                 "GetResponseTime", cluster_peers.instance_id(1)],
                capture_output=True, text=True, errors="replace", timeout=120)

        refused = call("mallory", other)
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("0x80bfd100", refused.stderr)
        # The cluster's peer login is answered: the instance runs no server, 0.
        peer = call(state["peers"]["login"], state["peers"]["passwordFile"])
        self.assertEqual((peer.returncode, float(peer.stdout or "nan")), (0, 0.0), peer)
        self.assertEqual(run.down()[0], 0, run.logs())


if __name__ == "__main__":
    harness.main()
