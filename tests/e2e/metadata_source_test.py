#!/usr/bin/env python3
"""srvhatch configured from a metadata server: the sample configuration served by a metaserver
opens the same ports as the same file given with --ldif and loaded into a directory for --ldap,
and hqcheckconfig lists the same servers from the file and from the metaserver; a load that
fails stops the start naming its status (the server refuses the query, nothing is found, the
server is gone or refuses the caller, a name the query cannot carry), with the queries the
metaserver received showing when the load asked again and when it did not; a logical server
launched on the grid gains the servers of the metaserver it did not know, without listeners; a
hatcher asked to update its host name records it in the repository file for itself and its
server of the logical server, or does not start."""

import os
import re
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import metaserver  # noqa: E402
import slapd  # noqa: E402
import srvhatch_test as harness  # noqa: E402

SOURCE_DIR = os.environ.get("HQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
SAMPLE_LDIF = os.path.join(SOURCE_DIR, "examples", "hatcher.ldif")
SAMPLE_REPOSITORY = os.path.join(SOURCE_DIR, "examples", "metadata", "sample.xml")
OPERATOR_PASSWORD = "e2e-metadata-operator"
PORT_LINE = re.compile(r"^zel(Operator|UUID)?Port: (\d+)$", re.M)
OPERATOR_ANSWER = b"Operator conversation established\r\n\r\n"

# The two forms of the query by host (126 and 91 units up to the alternatives after localhost).
BY_MACHINE_GROUP = ("<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][SoftwareTrees/Tree"
                    "[@TreeType='MachineGroup']/Members/Machine[@Name='localhost'")
BY_ASSOCIATED_MACHINE = ("<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][AssociatedMachine/"
                         "Machine[@Name='localhost'")
BY_ID = "<XMLSelect search=\"*[@Id='"
# The logical-server query of LS.grid up to the Templates' LogicalServer element, with the
# exclusion of the one server the hatcher knows.
GRID_QUERY = ("<XMLSelect search=\"*[@Id='LS.grid']\"/><Templates><LogicalServer Name=\"\" "
              "ClassIdentifier=\"\" UsageVersion=\"\"><InitProcesses/>"
              "<UsingComponents search=\"*[not(@Id? 'SV.first')]\"/><Properties/>"
              "</LogicalServer>")

# Statuses of a load that fails. The runtime hands out the metadata interface without connecting
# (no interface, 0x80bfc107, would take a runtime that knows no metadata server), so a metaserver
# that is gone, or refuses the caller, fails the query's call.
CALL_FAILED = "0x80bfc100"
RETURN_CODE = "0x80bfc102"
UNREADABLE = "0x80bfc103"
NOT_FOUND = "0x80bfc104"
UNSAFE_NAME = "0x80bfc105"
UPDATE_NEEDS_NAME = "0x80bfc253"
NO_LOGICAL_SERVER = "0x80bfc254"
NO_MATCH = "0x80bfc256"
PERMISSION_DENIED = "0x803fe10c"
HATCHER_ID = "zelHatcherCn=e2e,ou=hatchers,dc=example,dc=org"
SERVER_ID = "zelServerCn=server0,ou=servers,dc=example,dc=org"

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


def comparable(listing):
    """hqcheckconfig's listing without what a repository cannot hold (environment variables,
    which hqrepo names and leaves out)."""
    return [line for line in listing.splitlines() if not line.startswith("      environment:")]


class MetadataCase(harness.HatcherCase):
    """Files written privately, metaservers, srvhatch and hqcheckconfig on each source."""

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
        return target

    def serve(self, repositories, **kw):
        return metaserver.start(self, repositories, **kw)

    @staticmethod
    def metadata_args(server, repository="Sample"):
        return ["--metadata", server.address, "--metadata-repository", repository]

    def start_hatcher(self, source, *extra):
        return self.start(source, "--operator-password-file", self.operator_password_file(),
                          *extra)

    def assert_start_fails(self, source, extra, status):
        """srvhatch on `source` does not start and its last line names `status`: its standard
        error."""
        hatcher = self.start_hatcher(source, *extra)
        self.assertEqual(hatcher.finish(), 1, hatcher.text())
        text = hatcher.text()
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, text)
        last = text.rstrip("\n").splitlines()[-1]
        self.assertTrue(last.startswith(
            f"srvhatch: the Server Hatcher did not start (status {status})"), text)
        return text

    def stop_cleanly(self, hatcher):
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def check_config(self, *args):
        """hqcheckconfig's exit status, standard output and standard error."""
        result = subprocess.run([HQCHECKCONFIG, "--operator-password-file",
                                 self.operator_password_file(), *args],
                                capture_output=True, text=True, errors="replace", timeout=120)
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, result.stderr)
        return result.returncode, result.stdout, result.stderr


class ThreeSourcesTest(MetadataCase):
    """The sample, with its ports moved to ports free now, in a file, a directory and a
    metaserver."""

    @classmethod
    def setUpClass(cls):
        ldif_text = read(SAMPLE_LDIF)
        found = PORT_LINE.findall(ldif_text)
        cls.ports = dict(zip([int(p) for _, p in found], harness.free_ports(len(found))))
        cls.operator = cls.ports[int(next(p for kind, p in found if kind == "Operator"))]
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
        answer to the password."""
        hatcher = self.start_hatcher(source)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        open_ports = {p for p in self.ports.values() if harness.accepting(p)}
        login = (harness.operator_login(self.operator, OPERATOR_PASSWORD)
                 if self.operator in open_ports else b"")
        self.stop_cleanly(hatcher)
        self.assertNotIn(OPERATOR_PASSWORD, hatcher.text())
        return open_ports, login

    def test_the_three_sources_open_the_same_ports(self):
        server = self.serve({"Sample": self.repository})
        from_file = self.serve_and_stop(self.ldif)
        self.assertEqual(from_file, (set(self.ports.values()), OPERATOR_ANSWER))
        self.assertEqual(self.serve_and_stop(self.ldap_args()), from_file)
        self.assertEqual(self.serve_and_stop(self.metadata_args(server)), from_file)
        # Found by this machine's names, in the machine group form: one query.
        queries = server.queries("Sample")
        self.assertEqual([q[:len(BY_MACHINE_GROUP)] for q in queries], [BY_MACHINE_GROUP],
                         server.text())

    def test_hqcheckconfig_lists_the_same_servers_from_the_file_and_the_metaserver(self):
        server = self.serve({"Sample": self.repository})
        code, from_file, err = self.check_config(self.ldif)
        self.assertEqual(code, 0, from_file + err)
        code, from_metadata, err = self.check_config(*self.metadata_args(server))
        self.assertEqual(code, 0, from_metadata + err)
        self.assertEqual(comparable(from_metadata), comparable(from_file))
        self.assertIn("2 server(s) admitted", from_metadata)


class HostNameUpdateTest(MetadataCase):
    """--update-host-name: the repository file gains this host's name for the hatcher and its
    server of logical server Pool, written by the metaserver whole; a refusal stops the start
    and leaves the file as it was."""

    def setUp(self):
        super().setUp()
        operator, uuid, self.bridge = harness.free_ports(3)
        here = read(self.import_ldif(harness.ldif("localhost", operator, uuid, [self.bridge]),
                                     "here"))
        pool = (f'  <LogicalServer Id="LS.pool" Name="Pool">\n'
                f'    <UsingComponents><Ref Id="{SERVER_ID}"/></UsingComponents>\n'
                f'  </LogicalServer>\n</Repository>')
        self.repository = self.private(here.replace("</Repository>", pool, 1), "pool.xml")
        who = metaserver.user()
        self.writer = metaserver.grants(["Sample"]) + f"grant write-metadata {who} KvtREP:Sample\n"

    def host_names(self):
        """The HostName attributes of the hatcher and the server as the file holds them."""
        text = read(self.repository)
        found = {}
        for key, ident in (("hatcher", HATCHER_ID), ("server", SERVER_ID)):
            element = re.search(r'<ServerComponent Id="' + re.escape(ident) + r'"[^>]*>', text)
            host = re.search(r' HostName="([^"]*)"', element.group(0)) if element else None
            found[key] = host.group(1) if host else None
        return found

    def test_the_hatcher_and_its_server_get_this_hosts_name(self):
        server = self.serve({"Sample": self.repository}, access=self.writer)
        hatcher = self.start_hatcher(self.metadata_args(server), "--name", "e2e",
                                     "--update-host-name", "Pool/SERVER0")
        self.assertTrue(hatcher.wait_ready(), hatcher.text() + server.text())
        self.assertTrue(harness.accepting(self.bridge))
        self.stop_cleanly(hatcher)
        host = socket.gethostname()
        self.assertEqual(self.host_names(), {"hatcher": host, "server": host})
        self.assertEqual(os.stat(self.repository).st_mode & 0o777, 0o600)
        self.assertIn("Repository Sample updated in", server.text())

    def test_a_refused_update_stops_the_start_and_leaves_the_file(self):
        before = read(self.repository)
        cases = [
            # name, access file, srvhatch's options, status
            ("no write grant", None, ["--name", "e2e", "--update-host-name", "Pool"],
             PERMISSION_DENIED),
            ("no name", self.writer, ["--update-host-name", "Pool"], UPDATE_NEEDS_NAME),
            ("no such logical server", self.writer, ["--name", "e2e", "--update-host-name", "Gone"],
             NO_LOGICAL_SERVER),
            ("no such server", self.writer, ["--name", "e2e", "--update-host-name", "Pool/other"],
             NO_MATCH),
        ]
        for name, access, extra, status in cases:
            with self.subTest(name):
                server = self.serve({"Sample": self.repository}, access=access)
                self.assert_start_fails(self.metadata_args(server), extra, status)
                self.assertEqual(read(self.repository), before)
                self.assertFalse(harness.accepting(self.bridge))
                server.kill()


class FailureTest(MetadataCase):
    """A load that fails: srvhatch exits with status 1 naming the load's status, and the
    queries the metaserver received show whether the load asked again."""

    def setUp(self):
        super().setUp()
        operator, uuid, self.bridge = harness.free_ports(3)
        self.here = self.import_ldif(
            harness.ldif("localhost", operator, uuid, [self.bridge]), "here")
        self.elsewhere = self.import_ldif(
            harness.ldif("host.that.is.elsewhere.invalid", operator, uuid, [self.bridge]),
            "elsewhere")
        # A truth value that does not read: the reader refuses the whole answer.
        hatcher = 'PublicType="Hatcher.Rux">'
        self.assertIn(hatcher, read(self.here))
        self.unreadable = self.private(read(self.here).replace(
            hatcher, hatcher + '<Property Name="NetMac" Value="perhaps"/>', 1), "unreadable.xml")

    def test_each_failure_and_whether_it_is_asked_again(self):
        absent = metaserver.grants(["Sample", "Absent"])  # "Absent" may be read, but is not held
        nobody = metaserver.grants(["Other"])
        unsafe = ["e2e' or @Name='x", 'a"b', "a<b", "a&b", "a]b"]
        cases = [
            # name, repository file, access file, metaserver stopped first, repository asked,
            # srvhatch's options, status, the queries received (their beginnings)
            ("refused by host", "here", absent, False, "Absent", [], RETURN_CODE,
             [BY_MACHINE_GROUP]),
            ("refused by name", "here", absent, False, "Absent", ["--name", "e2e"], RETURN_CODE,
             [by_name("e2e")]),
            ("nothing found by host", "elsewhere", None, False, "Sample", [], NOT_FOUND,
             [BY_MACHINE_GROUP, BY_ASSOCIATED_MACHINE]),
            ("nothing found by name", "here", None, False, "Sample", ["--name", "absent"],
             NOT_FOUND, [by_name("absent")]),
            ("unreadable answer by name", "unreadable", None, False, "Sample", ["--name", "e2e"],
             UNREADABLE, [by_name("e2e")]),
            ("metaserver stopped", "here", None, True, "Sample", [], CALL_FAILED, []),
            ("caller not granted", "here", nobody, False, "Sample", [], CALL_FAILED, []),
        ] + [(f"unsafe name {name}", "here", None, False, "Sample", ["--name", name], UNSAFE_NAME,
              []) for name in unsafe]
        for name, repository, access, stopped, asked, extra, status, beginnings in cases:
            with self.subTest(name):
                server = self.serve({"Sample": getattr(self, repository)}, access=access)
                if stopped:
                    self.assertEqual(server.stop(), 0, server.text())
                text = self.assert_start_fails(self.metadata_args(server, asked), extra, status)
                self.assertIn(f"[{status}]", text)
                queries = server.queries()
                self.assertEqual([q[:len(b)] for q, b in zip(queries, beginnings)], beginnings)
                self.assertEqual(len(queries), len(beginnings), server.text())
                if len(queries) == 2:  # the second form changed the prefix only
                    self.assertEqual(queries[1][91:], queries[0][126:])
                if status == UNSAFE_NAME:
                    self.assertIn(extra[1], text)
                if stopped:
                    self.assertIn(server.socket, text)  # where the server was looked for
                self.assertFalse(harness.accepting(self.bridge))
                server.kill()

    def test_the_hatcher_found_by_name_serves(self):
        server = self.serve({"Sample": self.here})
        hatcher = self.start_hatcher(self.metadata_args(server), "--name", "e2e")
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertTrue(harness.accepting(self.bridge))
        self.stop_cleanly(hatcher)
        queries = server.queries("Sample")
        self.assertEqual([q[:len(by_name("e2e"))] for q in queries], [by_name("e2e")])


def grid_repository(operator, bank_port, first_port, grid_port, extension):
    """A hatcher whose one server belongs to a logical server that launches on the grid, and a
    second server of that logical server that the hatcher does not use. The logical server names
    the grid algorithm and leaves GridLaunch to its Extensions (`extension`: the GridLaunch
    Value, "" for an extension without one, None for no extension). It is no cluster (no
    load-balancing transformation), so srvhatch serves it without the load-balancing processor.
    The hatcher has a port bank and the logical server an application server (GridApp), which a
    grid server's launch service needs (GRID_SETTINGS describes GridApp to the grid extension)."""
    extensions = extension_object = ""
    if extension is not None:
        value = f' Value="{extension}"' if extension else ""
        extensions = '<Extensions><Ref Id="EX.grid"/></Extensions>'
        extension_object = f'<Extension Id="EX.grid" Name="GridLaunch"{value}/>'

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
            '<SourceConnections><Ref Id="CN.operator"/><Ref Id="CN.bank"/></SourceConnections>'
            '<SoftwareTrees><Ref Id="MG"/></SoftwareTrees></ServerComponent>'
            f'<TCPIPConnection Id="CN.operator" HostName="localhost" Port="{operator}" '
            'ApplicationProtocol="Operator"/>'
            f'<TCPIPConnection Id="CN.bank" HostName="localhost" Port="{bank_port}" '
            'ApplicationProtocol="PortBank"/>'
            '<ServerContext Id="SC.grid" Name="GridApp">'
            '<UsingComponents><Ref Id="LS.grid"/></UsingComponents></ServerContext>'
            '<Tree Id="MG" TreeType="MachineGroup">'
            '<Members><Ref Id="M.localhost"/></Members></Tree>'
            '<Machine Id="M.localhost" Name="localhost"/>'
            '<LogicalServer Id="LS.grid" Name="GridCluster">'
            '<Property Name="BalancingAlgorithm" Value="hqpickgrid"/>'
            '<UsingComponents><Ref Id="SV.first"/><Ref Id="SV.grid"/></UsingComponents>'
            f'{extensions}</LogicalServer>{extension_object}'
            + server("first", first_port, True) + server("grid", grid_port, False)
            + "</Repository>\n")


class GridTest(MetadataCase):
    """A logical server launched on the grid gains, at the load, the servers of the logical
    server that the hatcher's own definition did not bring, without a listener of their own."""

    def defined_servers(self, socket_path):
        """(server, logical server) of each defined server, from ListDefinedServers."""
        result = subprocess.run([HQCALL, "--socket", socket_path, "ListDefinedServers", ""],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return sorted((row["serverComponents"], row["logicalServers"])
                      for row in admin_test.table(result.stdout))

    def test_the_extension_decides_and_the_query_adds_servers_without_listeners(self):
        cases = [
            # GridLaunch Value (None: no extension), servers defined, the DEBUG line's end
            ("True", ["first", "grid"], "enabling grid launch based on value of True"),
            ("1", ["first", "grid"], "enabling grid launch based on value of 1"),
            ("Yes", ["first", "grid"], "enabling grid launch based on value of Yes"),
            ("sometimes", ["first"], "disabling grid launch based on value of sometimes"),
            ("", ["first"], "disabling grid launch based on no value found."),
            (None, ["first"], None),
        ]
        for extension, servers, debug_line in cases:
            with self.subTest(extension=extension):
                operator, bank, first, grid = harness.free_ports(4)
                path = self.private(grid_repository(operator, bank, first, grid, extension),
                                    f"grid-{extension}.xml")
                settings = self.private("[appserver GridApp]\nkind = slurm\n",
                                        f"grid-{extension}.conf")
                server = self.serve({"Grid": path})
                socket_path = os.path.join(self.dir.name, f"rux-{extension}.sock")
                hatcher = self.start_hatcher(self.metadata_args(server, "Grid"),
                                             "--name", "gridhatcher", "--rux-socket", socket_path,
                                             "--grid-settings", settings, "--log-level", "debug")
                self.assertTrue(hatcher.wait_ready(), hatcher.text())
                # Every server, the one found by the grid query too, is the logical server's.
                self.assertEqual(self.defined_servers(socket_path),
                                 [(name, "GridCluster") for name in servers])
                self.assertTrue(harness.accepting(first))
                self.assertFalse(harness.accepting(grid), "a server the grid query found listens")
                asked = [q for q in server.queries("Grid") if q.startswith(BY_ID)]
                self.assertEqual([q[:len(GRID_QUERY)] for q in asked],
                                 [GRID_QUERY] if "grid" in servers else [], server.text())
                # The line's text, without the source file that ends it.
                found = re.findall(r"Found GridLaunch Extension variable, (.*?)(?: \[[^\]\s]+:\d+\])?$",
                                   hatcher.text(), re.MULTILINE)
                self.assertEqual(found,
                                 [debug_line] if debug_line else [])
                self.stop_cleanly(hatcher)
                self.assertEqual(server.stop(), 0, server.text())


def use_tools(args):
    global HQCHECKCONFIG, HQREPO, HQCALL
    folder = os.path.dirname(os.path.abspath(args.srvhatch))
    HQCHECKCONFIG = os.path.join(folder, "hqcheckconfig")
    HQREPO = os.path.join(folder, "hqrepo")
    HQCALL = os.path.join(folder, "hqcall")


if __name__ == "__main__":
    harness.main(prepare=use_tools)
