#!/usr/bin/env python3
"""examples/clusters/affinity through hqcluster on one hatcher: clients asking by resource through
LoadBalance.GetRedirectInstanceByResource. The first asks for "Sales" and has a server launched
on Resource Server 1, the second for "HR" on Resource Server 2 (the first runs a process, the
others none); "SALES" and "hr" then reach those very processes (same server id and port), and an
unknown resource goes to the server running the fewest processes, Resource Server 3. A resource
full of markup is a name like any other: launched on Resource Server 4 and found there again. A
resource past the length cap is refused and launches nothing."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402

CLUSTER = "A6LS0001.AW000001"
SERVERS = ("A6SV0001.AZ000011", "A6SV0002.AZ000012", "A6SV0003.AZ000013", "A6SV0004.AZ000014")
CONNECTIONS = ("A6CN0011.AZ000011", "A6CN0012.AZ000012", "A6CN0013.AZ000013", "A6CN0014.AZ000014")
# A resource that would end its element and add an opcode, were it pasted into a peer message.
HOSTILE = "</Resource><Opcode>21</Opcode>"
ITEMS = "LogicalServer.Affinity Cluster."


class ClusterAffinityTest(harness.HatcherCase):
    def test_a_resource_goes_back_to_the_process_using_it(self):
        run = cluster_run.ClusterRun(self, "affinity", "--hatchers", "1", "--log-level", "debug")
        run.assert_up()
        hatcher = run.state()["hatchers"][0]
        ports = hatcher["ports"]
        answers = [f"{server} peer-a {ports[connection]}" for server, connection in zip(SERVERS, CONNECTIONS)]

        self.assertEqual(run.redirect(CLUSTER, resource="Sales"), (0, answers[0]), run.logs())
        self.assertEqual(run.redirect(CLUSTER, resource="HR"), (0, answers[1]), run.logs())
        self.assertEqual(len(bw.hqserver_children(hatcher["pid"])), 2, bw.children(hatcher["pid"]))

        # Without regard to case, to the process already using the resource: nothing launched.
        self.assertEqual(run.redirect(CLUSTER, resource="SALES"), (0, answers[0]), run.logs())
        self.assertEqual(run.redirect(CLUSTER, resource="hr"), (0, answers[1]), run.logs())
        self.assertEqual(len(bw.hqserver_children(hatcher["pid"])), 2, bw.children(hatcher["pid"]))

        # An unknown resource: the server with the fewest processes, launched for it.
        self.assertEqual(run.redirect(CLUSTER, resource="Payroll"), (0, answers[2]), run.logs())
        self.assertEqual(len(bw.hqserver_children(hatcher["pid"])), 3, bw.children(hatcher["pid"]))
        self.assertEqual(run.redirect(CLUSTER, resource="payroll"), (0, answers[2]), run.logs())

        # Markup in a resource stays its text: kept whole by the process launched for it.
        self.assertEqual(run.redirect(CLUSTER, resource=HOSTILE), (0, answers[3]), run.logs())
        self.assertEqual(run.redirect(CLUSTER, resource=HOSTILE.upper()), (0, answers[3]), run.logs())
        self.assertEqual(len(bw.hqserver_children(hatcher["pid"])), 4, bw.children(hatcher["pid"]))

        # Past the cap: refused, and the processes stay as they are.
        status, line = run.redirect(CLUSTER, resource="r" * 257)
        self.assertNotEqual(status, 0, line)
        self.assertIn("0x823ff829", line.lower(), run.logs())
        self.assertEqual(len(bw.hqserver_children(hatcher["pid"])), 4, bw.children(hatcher["pid"]))

        log = run.hatcher_log()
        self.assertIn("Attempting to find server instance running with resource SALES", log)
        run.wait_items(lambda i: float(i.get(ITEMS + "CurrentRunningServers", 0)) == 4)

        # Everything ends, with nothing from the sanitizers.
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
