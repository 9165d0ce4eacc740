#!/usr/bin/env python3
"""A burst of Bridge clients against a cluster whose server runs at most a few processes at once
(examples/clusters/basic, Cluster One on one hatcher, Server A given LBMaxServers 5 and the
cluster a short time-out). Each client's session is short: it reads its server's greeting, sends
one line and ends. Clients that wait for capacity hold no thread of the hatcher, so the launched
servers' Connect Back and registration go on beside them: every client is placed as capacity
frees or refused with the cluster's time-out status once its time is up, none later than its
time-out and a margin; no launched server stays behind or counts as failed; and the next client
is placed, the cluster usable at once."""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

CLUSTER_ONE = "A5LS0001.AW000001"
A_BRIDGE = "A5CN0011.AZ000011"
ITEMS = "LogicalServer.Cluster One."
CLIENTS = 300
CAP = 5
TIMEOUT_MS = 3000
# What the time-out may be exceeded by: the last look, the refusal's way back, and a machine of
# two cores under the address checker running the burst's launches beside it.
MARGIN_SECONDS = 30
SERVER_UNAVAILABLE = 0x823FF900  # the cluster's time-out refusal


def session(port):
    """("placed", pid) once the greeting and the echoed line came, ("refused", status), or
    ("wrong", what came or the error), with the seconds the client took."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.2", port), timeout=TIMEOUT_MS / 1000 + MARGIN_SECONDS) as sock:
            sock.sendall(bw.request(server="Server A"))
            first = bw.read_exact(sock, 1)
            if first[0] == bw.REFUSAL:
                status, _ = bw.read_refusal(sock)
                return ("refused", status), time.monotonic() - started
            received = first
            while b"\n" not in received:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                received += chunk
            sock.sendall(b"hello\n")
            sock.shutdown(socket.SHUT_WR)
            while chunk := sock.recv(4096):
                received += chunk
            pid = bw.greeting_pid(received)
            if pid is None or received != b"hqserver a %d\nhello\n" % pid:
                return ("wrong", received), time.monotonic() - started
            return ("placed", pid), time.monotonic() - started
    except (OSError, EOFError, struct.error) as error:
        return ("wrong", error), time.monotonic() - started


class ClusterCapBurstTest(harness.HatcherCase):
    def test_a_burst_against_a_cap_is_placed_or_refused_in_time_and_leaves_the_cluster_usable(self):
        run = cluster_run.ClusterRun(
            self, "basic", "--hatchers", "1", "--clusters", CLUSTER_ONE,
            "--set", "Server A", "LBMaxServers", str(CAP),
            "--set", "Cluster One balancing", "LBClusterTimeout", str(TIMEOUT_MS))
        run.assert_up()
        hatcher = run.state()["hatchers"][0]
        port = hatcher["ports"][A_BRIDGE]

        results = [None] * CLIENTS
        go = threading.Barrier(CLIENTS)

        def client(index):
            go.wait()
            results[index] = session(port)

        threads = [threading.Thread(target=client, args=(i,)) for i in range(CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        outcomes = [outcome for outcome, _ in results]
        placed = [o for o in outcomes if o[0] == "placed"]
        refused = [o for o in outcomes if o[0] == "refused"]
        wrong = [o for o in outcomes if o[0] not in ("placed", "refused")]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} of {CLIENTS} clients went wrong" + run.logs()[-6000:])
        self.assertEqual({status for _, status in refused} - {SERVER_UNAVAILABLE}, set(), refused[:5])
        self.assertGreaterEqual(len(placed), CAP, (len(placed), len(refused)))
        late = [seconds for _, seconds in results if seconds > TIMEOUT_MS / 1000 + MARGIN_SECONDS]
        self.assertEqual(late, [], "clients answered after their time-out and the margin")

        # No launched server stays behind, and none counts as failed: each served its client.
        wait_for(lambda: bw.hqserver_children(hatcher["pid"], "a"), "every launched server to end",
                 until=lambda pids: not pids, detail=run.logs)
        items = run.wait_items(lambda i: i["SRVHATCH.ServersRunning"] == "0"
                               and float(i[ITEMS + "CurrentPendingClients"]) == 0)
        self.assertEqual((items["SRVHATCH.ServersLaunched"], items["SRVHATCH.ServersFailed"]),
                         (str(len(placed)), "0"), items)
        self.assertEqual(float(items[ITEMS + "TotalTimedOutClients"]), len(refused), items)

        # The cluster takes the next client as if no burst had been.
        (outcome, _), _ = session(port)
        self.assertEqual(outcome, "placed", run.logs()[-6000:])
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
