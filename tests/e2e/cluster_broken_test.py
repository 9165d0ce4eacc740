#!/usr/bin/env python3
"""examples/clusters/broken through hqcluster: every refused cluster is logged with the status
its example names, its servers leave the configuration (the cluster was left unusable) and
publish nothing, while the good cluster beside them loads; a configuration of refused clusters
only does not start (0x823ff812, no cluster loaded)."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402

EXAMPLE = os.path.join(os.environ.get("HQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))), "examples", "clusters", "broken")
NONE_LOADED = "0x823ff812"
TOSSED = "Server {} is being tossed due to an invalid load balancing setting."


def example():
    with open(os.path.join(EXAMPLE, "example.json"), encoding="utf-8") as f:
        return json.load(f)


def servers_of(repository, cluster_id):
    """Ids of the servers a logical server of the run's repository lists."""
    import xml.etree.ElementTree as ElementTree
    root = ElementTree.parse(repository).getroot()
    for element in root:
        if element.get("Id") == cluster_id:
            return [ref.get("Id") for association in element
                    if association.tag == "UsingComponents" for ref in association]
    return []


class BrokenClusterTest(harness.HatcherCase):
    def test_each_refused_cluster_gets_its_status_and_the_good_one_loads(self):
        run = cluster_run.ClusterRun(self, "broken", "--log-level", "debug")
        run.assert_up()
        log = run.hatcher_log()
        repository = run.state()["repository"]
        names = {c.get("id"): c for c in example()["clusters"]}
        information = run.items(category="Information")
        for cluster_id, cluster in names.items():
            with self.subTest(cluster=cluster_id):
                if "status" not in cluster:
                    self.assertIn("LogicalServer.Cluster Two.LoadBalancingAlgorithm", information)
                    continue
                for status in [*cluster.get("also", []), cluster["status"]]:
                    self.assertIn(f"[{status}]", log)
                for server in servers_of(repository, cluster_id):
                    self.assertIn(TOSSED.format(server), log)
        refused = [n for n in information if n.startswith("LogicalServer.")
                   and not n.startswith("LogicalServer.Cluster Two.")]
        self.assertEqual(refused, [])
        self.assertNotIn(NONE_LOADED, log)
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()

    def test_refused_clusters_alone_do_not_start(self):
        refused = [c["id"] for c in example()["clusters"] if "status" in c]
        run = cluster_run.ClusterRun(self, "broken", "--clusters", ",".join(refused))
        self.assertEqual(run.up.returncode, 1, run.up.stderr + run.logs())
        log = run.hatcher_log()
        self.assertIn(f"the Server Hatcher did not start (status {NONE_LOADED})", log)
        self.assertEqual(run.down()[0], 1)  # the hatcher ended with status 1 already
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
