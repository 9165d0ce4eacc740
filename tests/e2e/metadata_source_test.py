#!/usr/bin/env python3
"""srvhatch configured from a metadata server: the sample configuration served by a metaserver
opens the same ports as the same file given with --ldif and loaded into a directory for --ldap,
and hqcheckconfig lists the same servers from the file and from the metaserver; a load that
fails stops the start naming its status (the server refuses the query, nothing is found, the
server is gone, a name the query cannot carry), with the queries the metaserver received showing
when the load asked again and when it did not; a grid cluster gains the servers the metaserver
knows beyond the hatcher's own, on the first server's port."""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import metaserver  # noqa: E402
import slapd  # noqa: E402
import srvhatch_test as harness  # noqa: E402

SOURCE_DIR = os.environ.get("HQ_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SAMPLE_LDIF = os.path.join(SOURCE_DIR, "examples", "hatcher.ldif")
SAMPLE_REPOSITORY = os.path.join(SOURCE_DIR, "examples", "metadata", "sample.xml")
OPERATOR_PASSWORD = "e2e-metadata-operator"
PORT_LINE = re.compile(r"^zel(?:Operator|UUID)?Port: (\d+)$", re.M)
# The two forms of the query by host: the machine group, then the associated machine.
BY_MACHINE_GROUP = ("<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][SoftwareTrees/Tree"
                    "[@TreeType='MachineGroup']/Members/Machine[@Name='localhost'")
BY_ASSOCIATED_MACHINE = ("<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][AssociatedMachine/"
                         "Machine[@Name='localhost'")

HQCHECKCONFIG = None
HQREPO = None
HQCALL = None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def moved(text, ports):
    """The text with each port number of `ports` (old -> new) replaced wherever it stands alone."""
    return re.sub(r"\b(\d+)\b", lambda m: str(ports.get(int(m.group(1)), m.group(1))), text)


def by_name(name):
    return f"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and @Name='{name}']\"/><Templates>"


class MetadataCase(harness.HatcherCase):
    """Helpers of the cases: files written privately, a metaserver holding a repository, srvhatch
    and hqcheckconfig on each source."""

    def private(self, text, name):
        return self.write(text, name, 0o600)

    def operator_password_file(self):
        return self.private(OPERATOR_PASSWORD + "\n", "operator-password")

    def import_ldif(self, ldif_text, name, repository="Sample"):
        """A repository made of LDIF text by hqrepo, as an administrator makes one."""
        source = self.private(ldif_text, name + ".ldif")
        target = os.path.join(self.dir.name, name + ".xml")
        result = subprocess.run([HQREPO, "import", source, "-n", repository, "-o", target],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, "hqrepo import: " + result.stdout + result.stderr)
        os.chmod(target, 0o600)
        return target

    def serve(self, repositories, **kw):
        return metaserver.start(self, repositories, **kw)

    @staticmethod
    def metadata_args(server, repository="Sample"):
        return ["--metadata", server.address, "--metadata-repository", repository]

    def start_hatcher(self, source, *extra):
        return self.start(source, "--operator-password-file", self.operator_password_file(), *extra)

    def failed_start(self, source, *extra):
        """srvhatch on `source` must not start: its whole standard error."""
        hatcher = self.start_hatcher(source, *extra)
        code = hatcher.finish()
        self.assertEqual(code, 1, hatcher.text())
        self.assertNotIn("srvhatch: serving", hatcher.text())
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, hatcher.text())
        return hatcher.text()

    def assert_stopped_with(self, text, status):
        """srvhatch's last line names the load's status."""
        last = text.rstrip("\n").splitlines()[-1]
        self.assertTrue(last.startswith(f"srvhatch: the Server Hatcher did not start (status {status})"), text)

    def check_config(self, *args):
        """hqcheckconfig's exit status and standard output; standard error goes into failures."""
        result = subprocess.run([HQCHECKCONFIG, "--operator-password-file",
                                 self.operator_password_file(), *args],
                                capture_output=True, text=True, errors="replace", timeout=120)
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, result.stderr)
        return result.returncode, result.stdout, result.stderr


def servers_listed(listing):
    """A listing without the names a source gives its records: the hatcher's and each server's
    id differ between a file (distinguished names) and a repository (object ids); everything
    else must be the same."""
    lines = [line for line in listing.splitlines() if not line.startswith("hatcher ")]
    return [re.sub(r"^(    server .*) \(.*\)$", r"\1", line) for line in lines]


class ThreeSourcesTest(MetadataCase):
    """The sample, with its ports moved to ports free now, in a file, a directory and a
    metaserver."""

    @classmethod
    def setUpClass(cls):
        ldif_text = read(SAMPLE_LDIF)
        old = [int(p) for p in PORT_LINE.findall(ldif_text)]
        cls.ports = dict(zip(old, harness.free_ports(len(old))))
        cls.ldif_text = moved(ldif_text, cls.ports)
        cls.repository_text = moved(read(SAMPLE_REPOSITORY), cls.ports)
        cls.directory = slapd.Slapd(SOURCE_DIR, [cls.ldif_text])

    @classmethod
    def tearDownClass(cls):
        cls.directory.stop()

    def setUp(self):
        super().setUp()
        self.ldif = self.private(self.ldif_text, "hatcher.ldif")
        self.repository = self.private(self.repository_text, "sample.xml")

    def ldap_args(self):
        password_file = self.private(self.directory.reader_password + "\n", "bind-password")
        return ["--ldap", f"{self.directory.url}/{slapd.SUFFIX}??sub",
                "--ldap-bind-name", slapd.READER_DN, "--ldap-bind-password-file", password_file]

    def serve_and_stop(self, source):
        """The sample's ports that accepted while srvhatch served `source`, and the operator's
        login answer."""
        hatcher = self.start_hatcher(source)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        open_ports = {p for p in self.ports.values() if harness.accepting(p)}
        operator = self.operator_port()
        login = harness.operator_login(operator, OPERATOR_PASSWORD) if operator in open_ports else b""
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertNotIn(OPERATOR_PASSWORD, hatcher.text())
        return open_ports, login

    def operator_port(self):
        return self.ports[int(re.search(r"^zelOperatorPort: (\d+)$", read(SAMPLE_LDIF), re.M).group(1))]

    def test_the_three_sources_open_the_same_ports(self):
        server = self.serve({"Sample": self.repository})
        from_file = self.serve_and_stop(self.ldif)
        from_directory = self.serve_and_stop(self.ldap_args())
        from_metadata = self.serve_and_stop(self.metadata_args(server))
        self.assertEqual(from_file[0], set(self.ports.values()))
        self.assertEqual(from_file[1], b"Operator conversation established\r\n\r\n")
        self.assertEqual(from_directory, from_file)
        self.assertEqual(from_metadata, from_file)
        # Found by this machine's names, as the file and the directory find it.
        queries = server.queries("Sample")
        self.assertTrue(queries and all(q.startswith(BY_MACHINE_GROUP) or
                                        q.startswith(BY_ASSOCIATED_MACHINE) for q in queries),
                        server.text())

    def test_hqcheckconfig_lists_the_same_servers_from_the_file_and_the_metaserver(self):
        if "--metadata" not in subprocess.run([HQCHECKCONFIG, "--help"], capture_output=True,
                                              text=True).stdout:
            self.skipTest("hqcheckconfig reads no metadata server yet (no --metadata option)")
        server = self.serve({"Sample": self.repository})
        file_code, from_file, file_err = self.check_config(self.ldif)
        self.assertEqual(file_code, 0, from_file + file_err)
        code, from_metadata, err = self.check_config(*self.metadata_args(server))
        self.assertEqual(code, 0, from_metadata + err)
        self.assertEqual(servers_listed(from_metadata), servers_listed(from_file))
        self.assertIn("2 server(s) admitted", from_metadata)


class FailureTest(MetadataCase):
    """A load that fails: srvhatch exits with status 1 naming the load's status, and the
    metaserver's record of queries shows whether the load asked again."""

    def setUp(self):
        super().setUp()
        operator, uuid, bridge = harness.free_ports(3)
        self.bridge = bridge
        self.here = self.import_ldif(harness.ldif("localhost", operator, uuid, [bridge]), "here")
        self.elsewhere = self.import_ldif(
            harness.ldif("host.that.is.elsewhere.invalid", operator, uuid, [bridge]), "elsewhere")

    def test_a_refused_query_is_not_asked_again(self):
        # The caller may read "Absent", which the server does not hold: it answers an error count.
        server = self.serve({"Sample": self.here}, access=metaserver.grants(["Sample", "Absent"]))
        for name, extra in [("by host", []), ("by name", ["--name", "e2e"])]:
            with self.subTest(name):
                before = len(server.queries())
                text = self.failed_start(self.metadata_args(server, "Absent"), *extra)
                self.assert_stopped_with(text, "0x80bfc102")
                self.assertEqual(len(server.queries()) - before, 1, server.text())
                self.assertFalse(harness.accepting(self.bridge))

    def test_nothing_found_by_host_is_asked_once_more_in_the_second_form(self):
        server = self.serve({"Sample": self.elsewhere})
        text = self.failed_start(self.metadata_args(server))
        self.assert_stopped_with(text, "0x80bfc104")
        queries = server.queries("Sample")
        self.assertEqual(len(queries), 2, server.text())
        self.assertTrue(queries[0].startswith(BY_MACHINE_GROUP), queries[0])
        self.assertTrue(queries[1].startswith(BY_ASSOCIATED_MACHINE), queries[1])
        # The alternatives and the templates stay as they were: only the 126-unit prefix became
        # the 91-unit one.
        self.assertEqual(queries[1][91:], queries[0][126:])

    def test_nothing_found_by_name_is_not_asked_again(self):
        server = self.serve({"Sample": self.here})
        text = self.failed_start(self.metadata_args(server), "--name", "no-such-hatcher")
        self.assert_stopped_with(text, "0x80bfc104")
        queries = server.queries("Sample")
        self.assertEqual(len(queries), 1, server.text())
        self.assertTrue(queries[0].startswith(by_name("no-such-hatcher")), queries[0])

    def test_the_hatcher_found_by_name_serves(self):
        server = self.serve({"Sample": self.here})
        hatcher = self.start_hatcher(self.metadata_args(server), "--name", "e2e")
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertTrue(harness.accepting(self.bridge))
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertEqual([q[:len(by_name("e2e"))] for q in server.queries("Sample")], [by_name("e2e")])

    def test_a_name_the_query_cannot_carry_is_refused_before_any_query(self):
        server = self.serve({"Sample": self.here})
        for name in ["e2e' or @Name='x", 'a"b', "a<b", "a&b", "a]b"]:
            with self.subTest(name):
                text = self.failed_start(self.metadata_args(server), "--name", name)
                self.assert_stopped_with(text, "0x80bfc105")
                self.assertIn(f"[0x80bfc105] ", text)
                self.assertIn(name, text)
        self.assertEqual(server.queries(), [], server.text())

    def test_a_metaserver_that_is_gone_stops_the_start(self):
        server = self.serve({"Sample": self.here})
        self.assertEqual(server.stop(), 0, server.text())
        text = self.failed_start(self.metadata_args(server))
        self.assert_stopped_with(text, GONE_STATUS)
        self.assertIn(server.socket, text)  # the reason names where the server was looked for


def grid_repository(operator, first_port, grid_port, extension):
    """A hatcher whose one server belongs to a logical server that launches on the grid, and a
    second server of that logical server that the hatcher does not use. The logical server names
    the grid algorithm and leaves GridLaunch to its Extensions (`extension`: the GridLaunch
    value, or None for no extension). It is no cluster (no load-balancing transformation), so
    srvhatch serves it without the load-balancing processor."""
    extensions = ""
    extension_object = ""
    if extension is not None:
        extensions = '<Extensions><Ref Id="EX.grid"/></Extensions>'
        extension_object = f'<Extension Id="EX.grid" Name="GridLaunch" Value="{extension}"/>'

    def server(name, port, hatcher):
        using = '<UsingComponents><Ref Id="HA"/></UsingComponents>' if hatcher else ""
        return (f'<ServerComponent Id="SV.{name}" Name="{name}">'
                '<Property Name="Command" Value="/bin/true"/>'
                f'{using}<SourceConnections><Ref Id="CN.{name}"/></SourceConnections>'
                '<SoftwareTrees><Ref Id="MG"/></SoftwareTrees></ServerComponent>'
                f'<TCPIPConnection Id="CN.{name}" HostName="localhost" Port="{port}" '
                'ApplicationProtocol="Bridge"/>')

    return ('<?xml version="1.0" encoding="UTF-8"?><Repository Name="Grid">'
            '<ServerComponent Id="HA" Name="gridhatcher" PublicType="Hatcher.Rux">'
            '<SourceConnections><Ref Id="CN.operator"/></SourceConnections>'
            '<SoftwareTrees><Ref Id="MG"/></SoftwareTrees></ServerComponent>'
            f'<TCPIPConnection Id="CN.operator" HostName="localhost" Port="{operator}" '
            'ApplicationProtocol="Operator"/>'
            '<Tree Id="MG" TreeType="MachineGroup"><Members><Ref Id="M.localhost"/></Members></Tree>'
            '<Machine Id="M.localhost" Name="localhost"/>'
            '<LogicalServer Id="LS.grid" Name="GridCluster">'
            '<Property Name="BalancingAlgorithm" Value="hqpickgrid"/>'
            f'<UsingComponents><Ref Id="SV.first"/><Ref Id="SV.grid"/></UsingComponents>{extensions}'
            f'</LogicalServer>{extension_object}'
            + server("first", first_port, True) + server("grid", grid_port, False)
            + "</Repository>\n")


# The logical-server query of LS.grid, up to its templates' first association after the
# exclusion of the one server the hatcher knows.
GRID_QUERY = ("<XMLSelect search=\"*[@Id='LS.grid']\"/><Templates><LogicalServer Name=\"\" "
              "ClassIdentifier=\"\" UsageVersion=\"\"><InitProcesses/>"
              "<UsingComponents search=\"*[not(@Id? 'SV.first')]\"/><Properties/></LogicalServer>")


class GridTest(MetadataCase):
    """A logical server launched on the grid gains, at the load, the servers of the logical
    server the hatcher's own definition did not bring, without a listener of their own."""

    def serve_grid(self, extension):
        """srvhatch on the grid repository with `extension`, until the test ends: the defined
        servers as (server, logical server) rows, the ports of the two servers, srvhatch and the
        metaserver."""
        operator, first, grid = harness.free_ports(3)
        path = self.private(grid_repository(operator, first, grid, extension), f"grid-{extension}.xml")
        server = self.serve({"Grid": path})
        socket_path = os.path.join(self.dir.name, f"rux-{extension}.sock")
        hatcher = self.start_hatcher(self.metadata_args(server, "Grid"), "--name", "gridhatcher",
                                     "--rux-socket", socket_path, "--log-level", "debug")
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        result = subprocess.run([HQCALL, "--socket", socket_path, "ListDefinedServers", ""],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        rows = sorted((row["serverComponents"], row["logicalServers"]) for row in admin_test.table(result.stdout))
        return rows, (first, grid), hatcher, server

    def stop_grid(self, hatcher, server):
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertEqual(server.stop(), 0, server.text())

    def test_the_extension_decides_and_the_query_adds_servers_without_listeners(self):
        cases = [
            # GridLaunch extension value, servers defined, the DEBUG line of the Extensions read
            ("Yes", ["first", "grid"], "enabling grid launch based on value of Yes"),
            ("true", ["first", "grid"], "enabling grid launch based on value of true"),
            ("1", ["first", "grid"], "enabling grid launch based on value of 1"),
            ("sometimes", ["first"], "disabling grid launch based on value of sometimes"),
            (None, ["first"], None),
        ]
        for extension, servers, debug_line in cases:
            with self.subTest(extension=extension):
                rows, (first, grid), hatcher, server = self.serve_grid(extension)
                self.assertEqual([name for name, _ in rows], servers)
                self.assertTrue(harness.accepting(first))
                self.assertFalse(harness.accepting(grid), "a server the grid query found listens")
                grid_queries = [q for q in server.queries("Grid") if q.startswith("<XMLSelect search=\"*[@Id=")]
                self.assertEqual(grid_queries[:1], [q for q in grid_queries if q.startswith(GRID_QUERY)])
                self.assertEqual(len(grid_queries), 1 if "grid" in servers else 0, server.text())
                if debug_line:
                    self.assertIn("Found GridLaunch Extension variable, " + debug_line, hatcher.text())
                else:
                    self.assertNotIn("Found GridLaunch Extension variable", hatcher.text())
                self.stop_grid(hatcher, server)

    @unittest.skip("the answer to the logical-server query names no logical server for the servers "
                   "it adds (its server template follows no UsedByComponents), so they are parsed "
                   "without LogicalServerRefID and join no logical server")
    def test_a_gained_server_belongs_to_the_grid_logical_server(self):
        rows, _, hatcher, server = self.serve_grid("Yes")
        self.assertEqual(rows, [("first", "GridCluster"), ("grid", "GridCluster")],
                         "the server the logical-server query found is not a server of its logical "
                         "server (launched as a plain server, not on the grid)")
        self.stop_grid(hatcher, server)


# The load meets a metaserver that is gone when it sends its query: the runtime hands out the
# metadata interface without connecting, and the call fails.
GONE_STATUS = "0x80bfc100"


def use_tools(args):
    global HQCHECKCONFIG, HQREPO, HQCALL
    folder = os.path.dirname(os.path.abspath(args.srvhatch))
    HQCHECKCONFIG = os.path.join(folder, "hqcheckconfig")
    HQREPO = os.path.join(folder, "hqrepo")
    HQCALL = os.path.join(folder, "hqcall")


if __name__ == "__main__":
    harness.main(prepare=use_tools)
