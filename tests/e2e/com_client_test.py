#!/usr/bin/env python3
"""hqcomclient end to end on the sample configuration (examples/hatcher.ldif, ports chosen at run
time): the component is made through the COM class factory, which opens the configuration's
ports; ListDefinedServers called by name through IDispatch prints the sample's servers; a name no
interface has answers DISP_E_UNKNOWNNAME, and arguments that do not fit exit with 2; with --events a client launched through hqconnect
shows as ServerStart and ServerEnd lines; SIGINT makes the last Release end the component, its
ports close and hqcomclient exits with 0, with nothing reported by the sanitizers."""

import os
import pwd
import re
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

WAIT_SECONDS = 60
REGISTERED = re.compile(r"hqserver registered \{?([0-9A-Fa-f-]{36})\}? with ")


class ComClient:
    """One hqcomclient; its output and standard error are collected as they come."""

    def __init__(self, case, *args):
        env = dict(os.environ, SRVHATCH_OPERATOR_PASSWORD=bw.OPERATOR_PASSWORD,
                   HQ_RUX_ACCESS=case.access)
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        self.process = subprocess.Popen(
            [bw.program("hqcomclient"), "--ldif", case.config, "--log-level", "info", *root, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            errors="replace", env=env)
        case.addCleanup(self.stop)
        self.lines, self.errors = [], []
        self.readers = [threading.Thread(target=self._read, args=(stream, into), daemon=True)
                        for stream, into in ((self.process.stdout, self.lines),
                                             (self.process.stderr, self.errors))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def text(self):
        return "\n".join(self.lines + ["--- standard error:"] + self.errors)

    def finish(self, seconds=harness.START_SECONDS):
        code = self.process.wait(timeout=seconds)
        for reader in self.readers:
            reader.join(timeout=5)
        return code

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self.readers:
            reader.join(timeout=5)
        self.process.stdout.close()
        self.process.stderr.close()


class ComClientTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.ports = harness.free_ports(4)
        self.config = bw.sample_config(self, self.ports, workspace_login=True)
        user = pwd.getpwuid(os.geteuid()).pw_name
        self.access = self.write(f"admin {user}\n", "rux-access", 0o600)

    def assert_clean(self, client, code, expected=0):
        self.assertEqual(code, expected, client.text())
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, client.text())
        for port in self.ports:
            self.assertFalse(harness.accepting(port), f"port {port}\n{client.text()}")

    def test_a_method_by_name_prints_its_output_and_the_last_release_ends_the_component(self):
        client = ComClient(self, "ListDefinedServers", "")
        self.assert_clean(client, client.finish())
        for server in ("workspace1", "procsvc1"):
            self.assertIn(server, "\n".join(client.lines), client.text())

    def test_a_name_no_interface_has_is_dispatchs_unknown_name(self):
        cases = ((("NoSuchMethod",), 1, "hqcomclient: NoSuchMethod: hresult 0x80020006"),
                 (("ListDefinedServers",), 2,
                  "hqcomclient: ListDefinedServers: takes 1 arguments, not 0"))
        for args, code, line in cases:
            with self.subTest(args=args):
                client = ComClient(self, *args)
                self.assert_clean(client, client.finish(), expected=code)
                self.assertIn(line, client.errors, client.text())
                self.assertEqual(client.lines, [])

    def test_a_launch_through_hqconnect_reaches_the_com_sink(self):
        client = ComClient(self, "--events")
        wait_for(lambda: "subscribed" in client.lines, "the COM sink's subscription",
                 detail=client.text)
        for port in self.ports:
            self.assertTrue(harness.accepting(port), f"port {port}\n{client.text()}")

        connect = subprocess.Popen(
            [bw.program("hqconnect"), "--host", "127.0.0.1", "--port", str(self.ports[2]),
             "--server", "workspace1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(connect.kill)
        pid = bw.greeting_pid(connect.stdout.readline())
        self.assertIsNotNone(pid, client.text())
        server_id = wait_for(lambda: [found.group(1).upper()
                                      for found in map(REGISTERED.search, client.errors) if found],
                             "the server's registration", detail=client.text)[0]
        wait_for(lambda: f"ServerStart {server_id}" in client.lines, "ServerStart at the sink",
                 detail=client.text)
        rest, errors = connect.communicate(b"hello\n", timeout=WAIT_SECONDS)
        self.assertEqual((connect.returncode, rest), (0, b"hello\n"), errors)
        wait_for(lambda: f"ServerEnd {server_id}" in client.lines, "ServerEnd at the sink",
                 detail=client.text)

        client.process.send_signal(signal.SIGINT)
        self.assert_clean(client, client.finish())


if __name__ == "__main__":
    harness.main()
