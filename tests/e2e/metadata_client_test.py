#!/usr/bin/env python3
"""The runtime's metadata client end to end, through hqcheckconfig (which loads the runtime and
reads a configuration as srvhatch does, without binding ports): a real metaserver on a local
socket, where the caller is the connecting user, and on a TLS port, where the caller logs in with
the password of an owner-only file (PAM through pam_pwdfile and a password file of the test's
own) and the server's certificate is checked against --metadata-ca. A server that cannot be
reached or refuses the login is named with its status, the load fails, and no password is ever
written anywhere."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metaserver  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from certificates import localhost_certificate  # noqa: E402

HQCHECKCONFIG = None
SOURCE = os.environ.get("HQ_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAMPLE = os.path.join(SOURCE, "examples", "metadata", "sample.xml")
HATCHER = "hatcher zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org\n"
PASSWORD = "metadata client 7d2e"
UNREACHABLE = "[0x803fcf91]"
CALL_FAILED = "[0x80bfc100]"


class MetadataClientCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mct")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sample = self.private("sample.xml", open(SAMPLE, encoding="utf-8").read())
        self.operator = self.private("operator", "operator-secret\n")

    def private(self, name, text, mode=0o600):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def check(self, *metadata):
        """hqcheckconfig on the metadata server: (exit status, standard output, standard error)."""
        result = subprocess.run([HQCHECKCONFIG, "--operator-password-file", self.operator,
                                 *metadata], capture_output=True, text=True, errors="replace",
                                timeout=120)
        for marker in ("LeakSanitizer", "AddressSanitizer", "runtime error:", "ThreadSanitizer"):
            self.assertNotIn(marker, result.stderr)
        return result.returncode, result.stdout, result.stderr


class LocalSocketTest(MetadataClientCase):
    def test_the_connecting_user_reads_the_configuration_until_the_server_stops(self):
        server = metaserver.start(self, {"Sample": self.sample})
        code, out, err = self.check("--metadata", server.address, "--metadata-repository", "Sample")
        self.assertEqual(code, 0, out + err)
        self.assertIn(HATCHER, out)
        self.assertTrue(server.wait_line(lambda line: f"Query from {metaserver.user()}:" in line))
        self.assertEqual(server.stop(), 0, server.text())

        code, out, err = self.check("--metadata", server.address, "--metadata-repository", "Sample")
        self.assertEqual(code, 1, out + err)
        self.assertIn("status 0x80bfc100", out)
        self.assertIn(UNREACHABLE, err)
        self.assertIn(CALL_FAILED, err)

    def test_options_that_do_not_go_together_are_a_usage_error(self):
        password = self.private("password", PASSWORD + "\n")
        cases = [
            (["--metadata", "unix:/tmp/none.sock"], "--metadata-repository"),
            (["--metadata-repository", "Sample"], "go with --metadata"),
            (["--metadata", "unix:/tmp/none.sock", "--metadata-repository", "Sample",
              "--metadata-user", "alice", "--metadata-password-file", password], "rux://"),
            (["--metadata", "rux://localhost:1", "--metadata-repository", "Sample"],
             "needs --metadata-ca"),
            (["--metadata", "ftp://localhost:1", "--metadata-repository", "Sample"],
             "unix:PATH or rux://HOST:PORT"),
            (["--metadata", "unix:/tmp/none.sock", "--metadata-repository", "Sample",
              os.path.join(SOURCE, "examples", "hatcher.ldif")], "give FILE or --metadata, not both"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = self.check(*args)
                self.assertEqual(code, 2, out + err)
                self.assertIn(message, err)


@skips.needs_pam_pwdfile
class TlsTest(MetadataClientCase):
    def setUp(self):
        super().setUp()
        self.cert, key = self.certificate("server")
        hashed = subprocess.run(["openssl", "passwd", "-6", PASSWORD], check=True,
                                capture_output=True, text=True).stdout.strip()
        passwd = self.private("passwd", f"alice:{hashed}\n")
        os.mkdir(os.path.join(self.dir, "pam.d"))
        self.private(os.path.join("pam.d", "metaserver"),
                     f"auth required pam_pwdfile.so nodelay pwdfile={passwd}\n"
                     "account required pam_permit.so\n", 0o644)
        port = harness.free_ports(1)[0]
        self.server = metaserver.start(
            self, {"Sample": self.sample}, "--pam-confdir", os.path.join(self.dir, "pam.d"),
            access="grant read-metadata alice KvtREP:Sample\n", tls=(port, self.cert, key))

    def certificate(self, name):
        return localhost_certificate(self.dir, name)

    def over_tls(self, password_file, ca=None):
        return self.check("--metadata", self.server.address, "--metadata-repository", "Sample",
                          "--metadata-ca", ca or self.cert, "--metadata-user", "alice",
                          "--metadata-password-file", password_file)

    def assert_nothing_reached_the_server(self):
        """Nothing of a refused attempt reached the server: an attempt after it that logs in and
        queries leaves the only login and query the server logged (those of the refused attempt
        would have come first)."""
        code, out, err = self.over_tls(self.private("later-password", PASSWORD + "\n"))
        self.assertEqual(code, 0, out + err)
        self.server.wait_line(lambda line: "Query from alice:" in line)
        reached = [line for line in self.server.lines
                   if "Query from" in line or "login of user" in line]
        self.assertEqual(len(reached), 1, self.server.text())

    def test_the_login_reads_the_configuration_and_a_refused_one_is_named(self):
        code, out, err = self.over_tls(self.private("password", PASSWORD + "\n"))
        self.assertEqual(code, 0, out + err)
        self.assertIn(HATCHER, out)
        self.assertTrue(self.server.wait_line(lambda line: "Query from alice:" in line))

        code, out, err = self.over_tls(self.private("wrong", "not-it-5521\n"))
        self.assertEqual(code, 1, out + err)
        self.assertIn(UNREACHABLE, err)
        self.assertTrue(self.server.wait_line(lambda line: "login of user alice" in line))
        for text in (out, err, self.server.text()):
            self.assertNotIn(PASSWORD, text)
            self.assertNotIn("not-it-5521", text)

    def test_a_certificate_the_ca_file_does_not_vouch_for_is_refused(self):
        other, _ = self.certificate("other")
        code, out, err = self.over_tls(self.private("password", PASSWORD + "\n"), ca=other)
        self.assertEqual(code, 1, out + err)
        self.assertIn(UNREACHABLE, err)
        self.assertIn("TLS with localhost failed", err)
        self.assert_nothing_reached_the_server()

    def test_a_password_file_others_may_read_is_refused_before_anything_is_sent(self):
        code, out, err = self.over_tls(self.private("open", PASSWORD + "\n", 0o644))
        self.assertEqual(code, 2, out + err)
        self.assertIn("group or others", err)
        self.assert_nothing_reached_the_server()


def use_hqcheckconfig(args):
    global HQCHECKCONFIG
    HQCHECKCONFIG = os.path.join(os.path.dirname(args.srvhatch), "hqcheckconfig")


if __name__ == "__main__":
    harness.main(prepare=use_hqcheckconfig)
