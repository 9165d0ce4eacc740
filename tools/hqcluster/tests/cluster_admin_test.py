#!/usr/bin/env python3
"""hqcluster admin's side of the calls: which hqcall calls each action makes, how the caller
reaches the hatcher, and what it makes of hqcall's answers, against a stand-in hqcall that
answers what the test says."""

import contextlib
import importlib.util
import io
import os
import stat
import sys
import tempfile
import textwrap
import unittest

APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app")
sys.path.insert(0, APP)
import cluster_admin  # noqa: E402

CLUSTER = "A5LS0001.AW000001"
MEMBER = "5C1A0E7B-96F4-4E0B-9D4A-13B0F7A1C2D3"
SESSION = "0E9D3C11-2B6A-4F0E-8C1D-7A5B3E2F1D00"
REPOSITORY = """<Repository>
  <ServerComponent Id="A5HT0301.AZ000301" Name="Hatcher 1" PublicType="Hatcher.Rux">
    <SourceConnections><Ref Id="A5CN0302.AZ000301"/><Ref Id="A5CN0301.AZ000301"/></SourceConnections>
  </ServerComponent>
  <TCPIPConnection Id="A5CN0302.AZ000301" HostName="peer-1" Port="40001" ApplicationProtocol="Operator"/>
  <TCPIPConnection Id="A5CN0301.AZ000301" HostName="peer-1" Port="40002" ApplicationProtocol="LoadBalance"/>
</Repository>
"""


def load_main():
    spec = importlib.util.spec_from_file_location("hqcluster_main", os.path.join(APP, "__main__.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class CallsTest(unittest.TestCase):
    def test_each_action_chains_its_calls_and_skips_the_objects_handed_out(self):
        object_first = ["GetClusterInstance", CLUSTER, "--then"]
        cases = [
            ("running", [], ["GetRunningInstances", CLUSTER], 0),
            ("stop", [], object_first + ["StopCluster"], 1),
            ("cluster", ["GetClusterServersState"], object_first + ["GetClusterServersState"], 1),
            ("server", [MEMBER, "UseCategory", "Information", "", "--then", "GetItems", "value"],
             object_first + ["UseClusterServer", MEMBER, "--then", "UseCategory", "Information",
                             "", "--then", "GetItems", "value"], 2),
            ("session", [MEMBER, SESSION, "EndSession"],
             object_first + ["UseClusterSession", MEMBER, SESSION, "--then", "EndSession"], 2),
        ]
        for action, arguments, method, skipped in cases:
            with self.subTest(action=action):
                self.assertEqual(cluster_admin.calls(CLUSTER, action, arguments),
                                 (method, skipped))

    def test_missing_or_extra_arguments_are_refused(self):
        for action, arguments in (("running", ["x"]), ("stop", ["x"]), ("cluster", []),
                                  ("server", [MEMBER]), ("session", [MEMBER, SESSION]),
                                  ("reboot", [])):
            with self.subTest(action=action, arguments=arguments):
                with self.assertRaises(cluster_admin.AdminError):
                    cluster_admin.calls(CLUSTER, action, arguments)


class AnswersTest(unittest.TestCase):
    def test_member_uuids_are_read_from_their_column(self):
        text = ("running                                       uuids\n"
                f"A5CN0011.AZ000011_!A5HT0001.AZ000001_@peer-a  {MEMBER}\n"
                f"A5CN0012.AZ000012_!A5HT0002.AZ000002_@peer-b  {SESSION}\n")
        self.assertEqual(cluster_admin.member_uuids(text), [MEMBER, SESSION])
        self.assertEqual(cluster_admin.member_uuids("running  uuids\n"), [])
        self.assertEqual(cluster_admin.member_uuids(""), [])
        with self.assertRaises(cluster_admin.AdminError):
            cluster_admin.member_uuids("something else\n")

    def test_the_objects_handed_out_on_the_way_are_not_the_answer(self):
        text = ("reference 3 E2790CB7-4F68-4125-BA95-7D25073EF1DD\n"
                "reference 4 573F79F7-D2D2-4DA7-B9CB-BDAACF317236\ntrue\n")
        self.assertEqual(cluster_admin.answer_lines(text, 2), ["true"])
        self.assertEqual(cluster_admin.answer_lines(text, 1)[1:], ["true"])
        with self.assertRaises(cluster_admin.AdminError):
            cluster_admin.answer_lines("true\n", 1)

    def test_a_refused_call_gives_its_status_and_trouble_gives_none(self):
        cases = [
            (1, "hqcall: status 0x803fe601 (HQ_E_CLUSTER_ADMIN_601)\n", 0x803FE601),
            (1, "hqcall: status 0xffffffff; exception ruxServerNotRunning X code 0x80047069\n",
             0xFFFFFFFF),
            (1, "hqcall: GetClusterInstance returned no reference for --then\n", None),
            (2, "hqcall: the session was refused: status 0x803fe0cc\n", None),
        ]
        for code, stderr, status in cases:
            with self.subTest(stderr=stderr):
                self.assertEqual(cluster_admin.refused_status(code, stderr), status)


class EndpointTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hqcadmin")
        self.addCleanup(lambda: __import__("shutil").rmtree(self.dir))
        self.repository = os.path.join(self.dir, "repository.xml")
        with open(self.repository, "w", encoding="utf-8") as f:
            f.write(REPOSITORY)
        self.hatcher = {"name": "Hatcher 1", "address": "127.0.0.2",
                        "socket": os.path.join(self.dir, "hatcher-0.sock")}

    def test_the_local_socket_without_a_login(self):
        state = {"repository": self.repository}
        self.assertEqual(cluster_admin.endpoint(state, self.hatcher),
                         ["--socket", self.hatcher["socket"]])

    def test_a_login_goes_over_tls_to_the_load_balance_port(self):
        state = {"repository": self.repository, "peers": {"ca": "/run/ca.pem"}}
        self.assertEqual(
            cluster_admin.endpoint(state, self.hatcher, "bob", "bob-password"),
            ["--host", "127.0.0.2", "--port", "40002", "--tls", "--ca", "/run/ca.pem",
             "--user", "bob", "--password-file", os.path.abspath("bob-password")])

    def test_a_half_login_or_a_login_without_tls_is_refused(self):
        with_ca = {"repository": self.repository, "peers": {"ca": "/run/ca.pem"}}
        for state, user, password in ((with_ca, "bob", None), (with_ca, None, "f"),
                                      ({"repository": self.repository}, "bob", "f")):
            with self.subTest(user=user, password=password, tls="peers" in state):
                with self.assertRaises(cluster_admin.AdminError):
                    cluster_admin.endpoint(state, self.hatcher, user, password)


class RunTest(unittest.TestCase):
    """run() against a stand-in hqcall that records its arguments and answers as told."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hqcadmin")
        self.addCleanup(lambda: __import__("shutil").rmtree(self.dir))
        self.hqcall = os.path.join(self.dir, "hqcall")
        self.args_file = os.path.join(self.dir, "args")

    def answer(self, code, stdout="", stderr=""):
        with open(self.hqcall, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(f"""\
                #!{sys.executable}
                import sys
                open({self.args_file!r}, "w").write("\\n".join(sys.argv[1:]))
                sys.stdout.write({stdout!r})
                sys.stderr.write({stderr!r})
                sys.exit({code})
                """))
        os.chmod(self.hqcall, stat.S_IRWXU)

    def called(self):
        with open(self.args_file, encoding="utf-8") as f:
            return f.read().split("\n")

    def test_running_prints_the_uuids_alone(self):
        self.answer(0, f"running  uuids\nA_!B_@c  {MEMBER}\n")
        self.assertEqual(cluster_admin.run(self.hqcall, ["--socket", "s"], "running", [], CLUSTER),
                         (0, [MEMBER], ""))
        self.assertEqual(self.called(), ["--socket", "s", "GetRunningInstances", CLUSTER])

    def test_a_member_method_prints_its_answer_or_its_status(self):
        self.answer(0, "reference 3 X\nreference 4 Y\nfalse\n")
        self.assertEqual(cluster_admin.run(self.hqcall, [], "server", [MEMBER, "IsAdministrator"],
                                           CLUSTER), (0, ["false"], ""))
        self.answer(1, "reference 3 X\n", "hqcall: status 0x803fe604 (HQ_E_CLUSTER_SERVER_NO_ADMIN)\n")
        code, lines, errors = cluster_admin.run(self.hqcall, [], "server",
                                                [MEMBER, "PauseServer"], CLUSTER)
        self.assertEqual((code, lines), (1, ["status 0x803fe604"]))
        self.assertIn("HQ_E_CLUSTER_SERVER_NO_ADMIN", errors)

    def test_connection_trouble_is_exit_2(self):
        self.answer(2, "", "hqcall: cannot connect\n")
        self.assertEqual(cluster_admin.run(self.hqcall, [], "stop", [], CLUSTER),
                         (2, [], "hqcluster: hqcall: hqcall: cannot connect"))


class UpTest(unittest.TestCase):
    def test_an_example_without_a_peer_login_runs_one_hatcher(self):
        main = load_main()
        for example in ("basic", "broken"):
            with self.subTest(example=example), tempfile.TemporaryDirectory() as folder:
                args = main.parser().parse_args(["up", "--example", example, "--dir", folder,
                                                 "--hatchers", "2"])
                with self.assertRaises(SystemExit) as refused:
                    main.prepare(args, folder)
                self.assertEqual(str(refused.exception),
                                 f"hqcluster: the example {example} sets up no peer login, so its "
                                 "hatchers cannot reach each other as peers; it runs one hatcher "
                                 "(--hatchers 1). The peers example runs several.")
                self.assertEqual(os.listdir(folder), [])


class CommandLineTest(unittest.TestCase):
    def test_an_action_keeps_hqcall_arguments_as_given(self):
        args = load_main().parser().parse_args(
            ["admin", "--dir", "d", "--hatcher", "1", "--cluster", CLUSTER, "server", MEMBER,
             "UseCategory", "Information", "", "--then", "GetItems", "value"])
        self.assertEqual((args.command, args.hatcher, args.cluster, args.action, args.arguments),
                         ("admin", 1, CLUSTER, "server",
                          [MEMBER, "UseCategory", "Information", "", "--then", "GetItems",
                           "value"]))
        self.assertIsNone(args.user)

    def test_a_wrong_option_is_one_line_and_a_hint_and_comes_before_a_missing_command(self):
        main = load_main()
        for words, reason in ((["--bogus"], "unknown option --bogus"),
                              (["down", "--dir", "d", "--bogus"], "unknown option --bogus"),
                              ([], "a command is needed: up, down")):
            with self.subTest(words=words), self.assertRaises(SystemExit) as ended, \
                    contextlib.redirect_stderr(io.StringIO()) as said:
                main.parse(words)
            self.assertEqual(ended.exception.code, 2)
            lines = said.getvalue().splitlines()
            self.assertTrue(lines[0].startswith("hqcluster: " + reason), lines)
            self.assertEqual(lines[1:], ["Try 'hqcluster --help' for more information."])


class PortsTest(unittest.TestCase):
    def test_each_connection_is_named_by_the_hatcher_or_server_it_belongs_to(self):
        main = load_main()
        repository = main.cluster_example.Repository(
            os.path.join(APP, "..", "..", "..", "examples", "metadata", "clusters.xml"))
        owners = repository.connection_owners()
        hatcher = repository.hatcher("Hatcher A")
        for connection_id in repository.ports_of(hatcher):
            self.assertTrue(owners[connection_id][0], connection_id)
        self.assertIn(("Hatcher A", "LoadBalance"), owners.values())
        self.assertIn(("Server A", "Bridge"), owners.values())


if __name__ == "__main__":
    unittest.main()
