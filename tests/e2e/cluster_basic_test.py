#!/usr/bin/env python3
"""examples/clusters/basic through hqcluster: one srvhatch loads the example's two clusters from
the metaserver (one query for both, byte-exact), logs each cluster's instances, shows the
clusters' properties and counters to a client through ServerInformation, and on SIGTERM
withdraws them and exits 0 with nothing from the sanitizers."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402

ONE = "LogicalServer.Cluster One."
TWO = "LogicalServer.Cluster Two."
INSTANCE_LINE = re.compile(r"     InstID: (\S+) Host: (\S+) Port: (\d+)")
INFORMATION_COUNTERS = ("PossibleConcurrentClientConnections", "PossibleConcurrentServers")
COUNTERS = ("ActivePeers", "CurrentRunningServers", "CurrentWaitingClients", "TotalWaitingTime",
            "TotalSuccessfulClients", "TotalTimedOutClients", "CurrentPendingClients",
            "CurrentConnectedClients")
# The last group a cluster withdraws is not logged item by item.
UNLOGGED_ON_WITHDRAW = COUNTERS
# The load balancer's own items (the core shows further items of every logical server); a ".Local"
# item is named after the figure it shows of this hatcher alone.
BALANCER_ITEMS = ("LoadBalancingAlgorithm", "ClusterTimeout", "StartSize", "LaunchTimeout",
                  "InactivityTimeout") + INFORMATION_COUNTERS + COUNTERS


def balancer_item(name):
    parts = name.split(".")
    return parts[-2 if parts[-1] == "Local" else -1] in BALANCER_ITEMS

CLUSTERS_HEAD = "<XMLSelect search=\"*[@Id='"
CLUSTERS_TAIL = (
    "][InitProcesses/Transformation[@TransformRole='Load Balancing']]\"></XMLSelect><Templates>"
    "<LogicalServer Name=\"\" ClassIdentifier=\"\" UsageVersion=\"\"><InitProcesses/>"
    "<UsingComponents/><Properties/></LogicalServer><Transformation Name=\"\" TransformRole=\"\" "
    "UsageVersion=\"\"><TransformationSources/><Properties/><DeployedComponents/></Transformation>"
    "<ServerComponent Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\">"
    "<InitProcesses/><UsingComponents/><Properties/><SourceConnections search=\"TCPIPConnection\"/>"
    "<SoftwareTrees/><TargetTransformations/></ServerComponent><TCPIPConnection Name=\"\" "
    "HostName=\"\" Port=\"\" ApplicationProtocol=\"\"><Properties/><Domain/></TCPIPConnection>"
    "<Property PropertyName=\"\" DefaultValue=\"\"><StoredConfiguration/></Property>"
    "<AuthenticationDomain Name=\"\"/><TextStore Name=\"\" TextRole=\"\" TextType=\"\" "
    "StoredText=\"\"/><Login Name=\"\" UserID=\"\" Password=\"\"/><Tree TreeType=\"\"><Members/>"
    "</Tree><Machine Name=\"\"/></Templates>")
COMPONENT_TAIL = (
    "']\"></XMLSelect><Templates><ServerComponent Name=\"\" PublicType=\"\" ClassIdentifier=\"\" "
    "ProductName=\"\" UsageVersion=\"\"><InitProcesses/><UsingComponents/><Properties/>"
    "<SourceConnections search=\"TCPIPConnection\"/><SoftwareTrees/><TargetTransformations/>"
    "</ServerComponent><Transformation Name=\"\" TransformRole=\"\" UsageVersion=\"\">"
    "<TransformationSources/><Properties/><DeployedComponents/></Transformation><TCPIPConnection "
    "Name=\"\" HostName=\"\" Port=\"\" ApplicationProtocol=\"\"><Properties/><Domain/>"
    "</TCPIPConnection><Property PropertyName=\"\" DefaultValue=\"\"><StoredConfiguration/>"
    "</Property><AuthenticationDomain Name=\"\"/><TextStore Name=\"\" TextRole=\"\" TextType=\"\" "
    "StoredText=\"\"/><Login Name=\"\" UserID=\"\" Password=\"\"/><Tree TreeType=\"\"><Members/>"
    "</Tree><Machine Name=\"\"/></Templates>")


def clusters_query(ids):
    return CLUSTERS_HEAD + "' or @Id='".join(ids) + "'" + CLUSTERS_TAIL


def cluster_queries(run):
    return [text for kind, text in run.queries()
            if kind == "LogicalServer" and text.endswith(CLUSTERS_TAIL)]


class BasicClusterTest(harness.HatcherCase):
    def test_one_hatcher_serves_both_clusters_and_withdraws_their_items_on_sigterm(self):
        # At TRACE, where the load balancer logs each item it withdraws.
        run = cluster_run.ClusterRun(self, "basic", "--hatchers", "1", "--log-level", "trace")
        run.assert_up()
        state = run.state()
        self.assertEqual([h["name"] for h in state["hatchers"]], ["Hatcher A"])
        hatcher = state["hatchers"][0]
        self.assertEqual(hatcher["address"], "127.0.0.2")
        self.assertEqual(set(state["metaserver"]), {"pid", "socket", "log"})

        # One query for the two clusters, in the text the loader builds for two ids.
        self.assertEqual(cluster_queries(run),
                         [clusters_query(["A5LS0001.AW000001", "A5LS0002.AW000002"])],
                         run.metaserver_log())
        for kind, text in run.queries():
            if kind == "ServerComponent" and text.endswith(COMPONENT_TAIL):
                component = text[len(CLUSTERS_HEAD):-len(COMPONENT_TAIL)]
                self.assertEqual(text, CLUSTERS_HEAD + component + COMPONENT_TAIL)

        log = run.hatcher_log()
        instances = INSTANCE_LINE.findall(log)
        # The balanced instances on Hatcher A: Server A's Bridge port (Cluster One) and Server C's
        # two MultiBridge ports (Cluster Two, where a MultiBridge cluster balances those alone).
        local = {hatcher["ports"][c] for c in ("A5CN0011.AZ000011", "A5CN0014.AZ000013",
                                               "A5CN0015.AZ000013")}
        listed = {int(port) for _, _, port in instances}
        self.assertLessEqual(local, listed, log)
        self.assertNotIn(hatcher["ports"]["A5CN0013.AZ000013"], listed, log)

        information = run.items(category="Information")
        counters = run.items(category="Counters")
        self.assertEqual(information[ONE + "LoadBalancingAlgorithm"], "Most Recently Used")
        self.assertEqual(information[TWO + "LoadBalancingAlgorithm"], "Least Recently Used")
        self.assertEqual(information[ONE + "ClusterTimeout"], "10")
        for cluster in (ONE, TWO):
            for name in INFORMATION_COUNTERS:
                self.assertIn(cluster + name, information)
            for name in COUNTERS:
                self.assertIn(cluster + name, counters)
        self.assertEqual(information[ONE + "Server A.StartSize"], "1")
        self.assertEqual(information[ONE + "Server A.LaunchTimeout"], "30")
        self.assertEqual(information[TWO + "Server C.LaunchTimeout"], "30")
        # Server A says LBServerShutdownAfter in the repository, Server C in the example.
        self.assertEqual(sorted(n for n in information if n.endswith(".InactivityTimeout")),
                         [ONE + "Server A.InactivityTimeout", TWO + "Server C.InactivityTimeout"])
        self.assertEqual(information[TWO + "Server C.StartSize"], "1")
        published = [n for n in {**information, **counters}
                     if n.startswith("LogicalServer.") and balancer_item(n)]

        code, stopped = run.down()
        self.assertEqual(code, 0, (stopped, run.logs()))
        self.assertEqual(stopped, {"Hatcher A": "0", "metaserver": "0"})
        run.assert_clean_logs()
        log = run.hatcher_log()
        for name in published:
            if name.rsplit(".", 1)[1] not in UNLOGGED_ON_WITHDRAW:
                self.assertIn(f"Removing item {name}", log)

    def test_one_cluster_is_asked_for_by_its_id_alone(self):
        run = cluster_run.ClusterRun(self, "basic", "--clusters", "A5LS0002.AW000002")
        run.assert_up()
        self.assertEqual(cluster_queries(run), [clusters_query(["A5LS0002.AW000002"])],
                         run.metaserver_log())
        listed = cluster_run.run("clusters", "--dir", run.dir)
        self.assertEqual(listed.stdout, "A5LS0002.AW000002\tCluster Two\thqpickoldest\n")
        self.assertEqual(run.down()[0], 0, run.logs())


if __name__ == "__main__":
    harness.main()
