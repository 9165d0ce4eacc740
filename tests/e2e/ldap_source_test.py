#!/usr/bin/env python3
"""srvhatch on a directory: the same configuration loaded into a private slapd and given to
srvhatch with --ldap opens the same ports as the LDIF file does, reads the operator password it
may read only as the bind identity (whose password comes from a private file), and a wrong bind
password stops the start with the directory's connection status."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slapd  # noqa: E402
import srvhatch_test as harness  # noqa: E402

SOURCE_DIR = os.environ.get("HQ_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


class LdapSourceTest(harness.HatcherCase):
    @classmethod
    def setUpClass(cls):
        cls.ports = harness.free_ports(5)
        operator, uuid, *bridges = cls.ports
        cls.config = harness.ldif("localhost", operator, uuid, bridges)
        cls.directory = slapd.Slapd(SOURCE_DIR, [cls.config])

    @classmethod
    def tearDownClass(cls):
        cls.directory.stop()

    def ldap_args(self, password):
        password_file = self.write(password + "\n", "bind-password", 0o600)
        return ["--ldap", f"{self.directory.url}/{slapd.SUFFIX}??sub",
                "--ldap-bind-name", slapd.READER_DN, "--ldap-bind-password-file", password_file]

    def serve_and_stop(self, source):
        """The configured ports that accepted while srvhatch served `source`."""
        hatcher = self.start(source)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        open_ports = {p for p in self.ports if harness.accepting(p)}
        login = harness.operator_login(self.ports[0], "e2e-operator")
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertNotIn(self.directory.reader_password, hatcher.text())
        return open_ports, login

    def test_directory_opens_the_same_ports_as_the_file(self):
        from_file = self.serve_and_stop(self.write(self.config))
        from_directory = self.serve_and_stop(self.ldap_args(self.directory.reader_password))
        self.assertEqual(from_file[0], set(self.ports))
        self.assertEqual(from_directory, from_file)
        self.assertEqual(from_directory[1], b"Operator conversation established\r\n\r\n")

    def test_wrong_bind_password_stops_the_start(self):
        hatcher = self.start(self.ldap_args("not-the-password"))
        code = hatcher.finish()
        self.assertNotEqual(code, 0, hatcher.text())
        self.assertIn("0x80bfc003", hatcher.text())
        self.assertNotIn("not-the-password", hatcher.text())
        self.assertNotIn("LeakSanitizer", hatcher.text())


if __name__ == "__main__":
    harness.main()
