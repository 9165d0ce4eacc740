#!/usr/bin/env python3
"""hqcluster's side of an example with a Slurm grid, without starting one: what the run's
repository keeps of a grid-launched cluster, the instances `redirect` names on its grid nodes (and
the call it makes), and what the hatchers are given."""

import os
import sys
import tempfile
import unittest

APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app")
sys.path.insert(0, APP)
import cluster_example  # noqa: E402
import cluster_grid  # noqa: E402


def repository(extension):
    """A hatcher on machine h, one server on h and the nodes n1 and n2, its logical server with
    the GridLaunch extension `extension` (None: none), listed by the application server App; a
    second application server lists another logical server only."""
    extensions = ""
    if extension is not None:
        extensions = '<Extensions><Ref Id="EX"/></Extensions>'
    return f"""<Repository Name="G">
  <Machine Id="MH" Name="h"/><Machine Id="M1" Name="n1"/><Machine Id="M2" Name="n2"/>
  <Tree Id="TH" TreeType="MachineGroup"><Members><Ref Id="MH"/></Members></Tree>
  <Tree Id="TN" TreeType="MachineGroup"><Members><Ref Id="M1"/><Ref Id="M2"/></Members></Tree>
  <ServerComponent Id="HA" Name="Hatcher" PublicType="Hatcher.Rux">
    <SoftwareTrees><Ref Id="TH"/></SoftwareTrees></ServerComponent>
  <ServerContext Id="SC" Name="App"><UsingComponents><Ref Id="LS"/></UsingComponents></ServerContext>
  <ServerContext Id="SO" Name="Other"><UsingComponents><Ref Id="LO"/></UsingComponents></ServerContext>
  <LogicalServer Id="LS" Name="Grid"><InitProcesses><Ref Id="TF"/></InitProcesses>
    <UsingComponents><Ref Id="SV"/></UsingComponents>{extensions}</LogicalServer>
  <LogicalServer Id="LO" Name="Other"/>
  <Extension Id="EX" Name="GridLaunch" Value="{extension or ''}"/>
  <Transformation Id="TF" Name="b" TransformRole="Load Balancing">
    <Property Name="BalancingAlgorithm" Value="hqpickgrid"/></Transformation>
  <ServerComponent Id="SV" Name="Server"><UsingComponents><Ref Id="HA"/></UsingComponents>
    <SourceConnections><Ref Id="CN"/></SourceConnections>
    <SoftwareTrees><Ref Id="TH"/><Ref Id="TN"/></SoftwareTrees></ServerComponent>
  <TCPIPConnection Id="CN" HostName="h" Port="1" ApplicationProtocol="Bridge"/>
</Repository>
"""


class GridRepositoryTest(unittest.TestCase):
    def load(self, extension):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "r.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(repository(extension))
        return cluster_example.Repository(path)

    def test_the_application_server_of_a_kept_cluster_stays(self):
        kept = self.load("True")
        kept.keep(["Hatcher"], ["LS"])
        self.assertIn("SC", kept.objects)
        self.assertNotIn("SO", kept.objects)
        self.assertNotIn("LO", kept.objects)

    def test_a_grid_launched_server_has_an_instance_on_each_node(self):
        cases = [("True", ["h", "n1", "n2"]), ("yes", ["h", "n1", "n2"]), ("1", ["h", "n1", "n2"]),
                 ("sometimes", ["h"]), (None, ["h"])]
        for extension, machines in cases:
            with self.subTest(extension=extension):
                self.assertEqual(self.load(extension).instance_ids("LS"),
                                 [f"CN_!HA_@{m}" for m in machines])

    def test_a_client_names_every_instance_available_in_one_argument(self):
        available = "CN_!HA_@h,CN_!HA_@n1,CN_!HA_@n2"
        kept = self.load("True")
        self.assertEqual(kept.redirect_arguments("LS"), ["GetRedirectInstance", "LS", available])
        self.assertEqual(kept.redirect_arguments("LS", "R"),
                         ["GetRedirectInstanceByResource", "LS", "R", available])


class GridHatcherTest(unittest.TestCase):
    def test_the_hatchers_get_the_settings_and_the_cluster_of_a_grid_run_only(self):
        self.assertEqual(cluster_grid.hatcher_arguments({}), ([], {}))
        self.assertEqual(cluster_grid.stop(APP, {}), 0)
        self.assertFalse(cluster_grid.running({}))
        state = {"grid": {"settings": "/d/grid.conf", "conf": "/t/slurm.conf"}}
        self.assertEqual(cluster_grid.hatcher_arguments(state),
                         (["--grid-settings", "/d/grid.conf"], {"SLURM_CONF": "/t/slurm.conf"}))

    def test_a_grid_runs_until_its_record_is_gone(self):
        with tempfile.TemporaryDirectory() as folder:
            state = {"grid": {"dir": folder}}
            self.assertFalse(cluster_grid.running(state))
            open(os.path.join(folder, "slurm.json"), "w").close()
            self.assertTrue(cluster_grid.running(state))


if __name__ == "__main__":
    unittest.main()
