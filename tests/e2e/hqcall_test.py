#!/usr/bin/env python3
"""hqcall against a real srvhatch over its local socket (--rux-socket): the access file decides
who administers, so Refresh answers 6 and leaves a WARN line naming the caller until the file
names the caller an administrator, then answers 0 and the ports follow the rewritten
configuration; StopServer as an administrator ends srvhatch with status 0 after its reply; a
method that fails answers its status and no outputs; usage and connection errors exit with 2
and say why."""

import os
import pwd
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

USER = pwd.getpwuid(os.geteuid()).pw_name


def hqcall_path():
    """hqcall is built beside srvhatch."""
    return os.path.join(os.path.dirname(harness.SRVHATCH), "hqcall")


def hqcall(*args, timeout=60):
    return subprocess.run([hqcall_path(), *args], capture_output=True, text=True, timeout=timeout)


class HqcallCase(harness.HatcherCase):
    """srvhatch with a local socket and an access file of the test's own."""

    def serve(self, access, servers=(), extra=(), env=None):
        self.operator, self.uuid = harness.free_ports(2)
        self.config = self.write(harness.ldif("localhost", self.operator, self.uuid, list(servers)))
        self.access = self.write(access, "rux-access", 0o600)
        self.socket = os.path.join(self.dir.name, "rux.sock")
        env = dict(os.environ if env is None else env, HQ_RUX_ACCESS=self.access)
        hatcher = self.start(self.config, "--rux-socket", self.socket, *extra, env=env)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        return hatcher

    def replace_access(self, text):
        """Writes the access file anew beside the old one and renames it over it."""
        fresh = self.write(text, "rux-access.new", 0o600)
        os.rename(fresh, self.access)

    def call(self, *args):
        return hqcall("--socket", self.socket, *args)


class HqcallTest(HqcallCase):
    def test_refresh_is_for_administrators_and_moves_the_ports(self):
        kept, dropped, added = harness.free_ports(3)
        hatcher = self.serve("admin somebody-else\n", [kept, dropped])
        self.write(harness.ldif("localhost", self.operator, self.uuid, [kept, added]))

        refused = self.call("Refresh")
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("status 0x00000006", refused.stderr)
        self.assertEqual(refused.stdout, "")
        audit = lambda: [line for line in hatcher.lines  # noqa: E731
                         if "WARN" in line and "caller not authorized" in line]
        wait_for(audit, "the WARN line of the refused caller", detail=hatcher.text)
        self.assertIn("Refresh", audit()[0])
        self.assertIn(USER, audit()[0])
        self.assertTrue(harness.accepting(dropped))
        self.assertFalse(harness.accepting(added))

        self.replace_access(f"admin {USER}\n")
        done = self.call("Refresh")
        self.assertEqual(done.returncode, 0, (done, hatcher.text()))
        self.assertEqual(done.stdout, "")
        for port in (self.operator, self.uuid, kept, added):
            self.assertTrue(harness.accepting(port), f"port {port}\n{hatcher.text()}")
        self.assertFalse(harness.accepting(dropped))
        self.assertEqual(len(audit()), 1, hatcher.text())

        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_stop_server_ends_srvhatch_after_the_reply(self):
        hatcher = self.serve(f"admin {USER}\n")
        stopped = self.call("StopServer")
        self.assertEqual(stopped.returncode, 0, (stopped, hatcher.text()))
        self.assert_clean(hatcher, hatcher.finish())
        self.assertFalse(harness.accepting(self.operator))
        self.assertFalse(os.path.lexists(self.socket))

    def test_a_non_administrator_cannot_stop_it(self):
        hatcher = self.serve("# nobody administers\n")
        refused = self.call("StopServer")
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("status 0x00000006", refused.stderr)
        self.assertIsNone(hatcher.process.poll())
        self.assertTrue(harness.accepting(self.operator))
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_a_failing_method_answers_its_status_and_no_outputs(self):
        hatcher = self.serve("# nobody administers\n")
        for args, status in ((("GetPersistentServerAdmin", "component"),
                              "status 0x803fc004 (HQ_E_NOT_SUPPORTED)"),
                             (("GetRedirectInstance", "cluster", "a,b\\,c"),
                              "status 0x80bfc309 (SHTC_E_NO_LB_PROCESSOR)")):
            with self.subTest(args=args):
                answer = self.call(*args)
                self.assertEqual(answer.returncode, 1, answer)
                self.assertIn(status, answer.stderr)
                self.assertEqual(answer.stdout, "")
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_usage_and_connection_errors_exit_with_2(self):
        absent = os.path.join(self.dir.name, "absent.sock")
        cases = [
            ((), "METHOD is required"),
            (("--socket", absent, "Refresh"),
             f"cannot connect to {absent}: No such file or directory (srvhatch makes and serves "
             f"this socket when started with --rux-socket {absent}"),
            (("--socket", absent, "NoSuchMethod"), "no method NoSuchMethod"),
            (("--socket", absent, "AddLoadBalancer"), "names several methods"),
            (("--socket", absent, "KillSpawnedServer", "not-a-uuid"),
             "argument 1 (serverID: uuid): not a 36-character UUID"),
            (("--socket", absent, "Refresh", "extra"), "Refresh takes 0 arguments, not 1"),
            (("--socket", absent, "--user", "u", "--password-file", "f", "Refresh"),
             "a password is sent only over TLS"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = hqcall(*args)
                self.assertEqual(result.returncode, 2, result)
                self.assertIn(message, result.stderr)

    def test_list_shows_the_described_interfaces(self):
        listing = hqcall("--list")
        self.assertEqual(listing.returncode, 0, listing)
        self.assertIn("HatcherAdministration_1_0 F2AAE3C0-1834-4D07-B83B-1287487083B8\n"
                      "  Refresh()  [administrative]\n", listing.stdout)
        self.assertIn("  KillSpawnedServer(serverID: uuid)  [administrative]\n", listing.stdout)
        self.assertNotIn("  StartServer(", listing.stdout)  # in-process only
        only = hqcall("--list", "--interface", "HatcherAdministration_1_1")
        self.assertEqual(only.stdout.splitlines()[0],
                         "HatcherAdministration_1_1 57CCF9E0-4A9E-4B72-BC5A-3A8CB8938883"
                         " extends HatcherAdministration_1_0")
        self.assertEqual(hqcall("--list", "--interface", "Nothing").returncode, 2)


if __name__ == "__main__":
    harness.main()
