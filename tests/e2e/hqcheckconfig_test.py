#!/usr/bin/env python3
"""hqcheckconfig end to end: its exit status says whether the file builds, never 0 for a file the
hatcher would refuse or for a listing that could not be written whole, and 3 for a file the
hatcher would serve only in part (lines skipped, records dropped), each listed with its line
unless --allow-dropped; refusals name the line and attribute; the chosen hatcher shows this machine's name; service names resolve through the
system's services database."""

import base64
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

HQCHECKCONFIG = None

HATCHER = (
    "dn: zelHatcherCn=check,ou=hatchers,dc=example,dc=org\n"
    "objectClass: zelHatcher\n"
    "zelHatcherCn: check\n"
    "zelMachineDNSName: localhost\n"
    "zelLogicalName: WS\n"
    "zelOperatorPort: 18571\n"
    "zelOperatorPassword: check-operator\n"
    "\n")


def server(*lines):
    """A server record (its first line is line 9 of the file) ending with the given lines."""
    return ("dn: zelServerCn=s1,ou=servers,dc=example,dc=org\n"
            "objectClass: zelServer\n"
            "zelServerCn: s1\n"
            "zelMachineDNSName: localhost\n"
            "zelLogicalName: WS\n"
            "zelProtocol: Bridge\n"
            + "".join(line + "\n" for line in lines))


def b64(data):
    return base64.b64encode(data).decode()


class CheckConfigTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def check(self, content, *options, stdout=subprocess.PIPE):
        path = os.path.join(self.dir.name, "hatcher.ldif")
        with open(path, "wb") as f:
            f.write(content)
        result = subprocess.run([HQCHECKCONFIG, *options, path], stdout=stdout,
                                stderr=subprocess.PIPE, timeout=60)
        out = result.stdout.decode(errors="replace") if result.stdout is not None else ""
        err = result.stderr.decode(errors="replace")
        for marker in ("LeakSanitizer", "AddressSanitizer", "runtime error:"):
            self.assertNotIn(marker, err)
        return result.returncode, out, err

    def test_exit_status_and_what_refusals_name(self):
        nul = b"/bin/true\0--evil"
        cases = [
            # name, file, exit status, texts in stdout, texts in stderr
            ("a file that builds", HATCHER + server("zelPort: 18591", "zelCommand: /bin/true"), 0,
             ["port 18591: Bridge", "command: /bin/true", "1 server(s) admitted"], []),
            ("NUL written in a value",
             (HATCHER + server("zelPort: 18591")).encode() + b"zelCommand: " + nul + b"\n", 1,
             ["does not build"], ["[0x803fcfe3]", "Line 16", "zelCommand"]),
            ("NUL in a base64 value",
             HATCHER + server("zelPort: 18591", "zelCommand:: " + b64(nul)), 1,
             ["does not build"], ["[0x803fcfe3]", "Line 16", "zelCommand"]),
            ("base64 that does not decode",
             HATCHER + server("zelPort: 18591", "zelCommand:: abc"), 1,
             ["does not build"], ["[0x803fcfe4]", "Line 16", "zelCommand"]),
            ("bytes that are not UTF-8",
             (HATCHER + server("zelPort: 18591")).encode() + b"zelCommand: /bin/caf\xe9\n", 1,
             ["does not build"], ["[0x803fcf42]", "Line 16"]),
            ("server port 0 is left out", HATCHER + server("zelPort: 0", "zelCommand: /bin/true"), 3,
             ["0 server(s) admitted"],
             ["[0x80bfc106]", "server zelServerCn=s1,ou=servers,dc=example,dc=org is left out"]),
            ("a login that names no login record leaves its server out",
             HATCHER + server("zelPort: 18591", "zelCommand: /bin/true",
                              "zelMultiUserObject: zelLoginCn=nosuch,ou=logins,dc=example,dc=org"), 3,
             ["0 server(s) admitted"], ["zelLoginCn=nosuch", "s1,ou=servers,dc=example,dc=org is left out"]),
            ("a typo in the hatcher record names its line",
             HATCHER.replace("zelOperatorPort: 18571", "zelOperatorPort: 1857l")
             + server("zelPort: 18591", "zelCommand: /bin/true"), 1,
             ["does not build"],
             ["No Server Hatcher definition names this machine",
              "The hatcher record beginning on line 1 of the configuration file was dropped: "
              "line 6: attribute zelOperatorPort is not valid"]),
            ("a lost blank line after the hatcher record",
             HATCHER.rstrip("\n") + "\n" + server("zelPort: 18591", "zelCommand: /bin/true"), 1,
             ["does not build"],
             ["The hatcher record beginning on line 1 of the configuration file was dropped: "
              "line 8: a second dn"]),
            ("a command that is not an executable file",
             HATCHER + server("zelPort: 18591", "zelCommand: /nonexistent/hqserver --kind x"), 0,
             ["1 server(s) admitted"],
             ["warning: server s1: its command's program /nonexistent/hqserver is not an executable "
              "file (No such file or directory)"]),
            ("a line feed in a value prints escaped",
             HATCHER + server("zelPort: 18591", "zelCommand:: " + b64(b"/bin/true\nport 1: Bridge")), 0,
             ["command: /bin/true\\nport 1: Bridge\n"], []),
            ("a service name resolves through the services database",
             HATCHER + server("zelService: http", "zelCommand: /bin/true"), 0,
             ["port 80: Bridge", "1 server(s) admitted"], []),
            ("a service name the database does not hold",
             HATCHER + server("zelService: no-such-service-e2e", "zelCommand: /bin/true"), 3,
             ["0 server(s) admitted"], ["[0x80bfc244]", "s1", "no-such-service-e2e", "zelService"]),
        ]
        for name, content, status, out_texts, err_texts in cases:
            with self.subTest(name):
                content = content.encode() if isinstance(content, str) else content
                code, out, err = self.check(content)
                self.assertEqual(code, status, out + err)
                for text in out_texts:
                    self.assertIn(text, out)
                for text in err_texts:
                    self.assertIn(text, err)

    def test_a_file_served_only_in_part_exits_3_naming_each_line(self):
        good = server("zelPort: 18591", "zelCommand: /bin/true")
        cases = [
            # name, file, texts in stdout, lines dropped or skipped as listed on stderr
            ("a port that is not a number", HATCHER + server("zelPort: abc", "zelCommand: /bin/true"),
             ["0 server(s) admitted"],
             ["line 15: attribute zelPort is not valid",
              "line 9: the record beginning here is not valid and is dropped"]),
            ("a line without a colon", HATCHER + good + "no colon on this line\n",
             ["1 server(s) admitted"], ["line 17: the line has no colon and is skipped"]),
            ("an attribute the configuration does not know",
             HATCHER + server("zelPort: 18591", "zelNoSuchThing: 1", "zelCommand: /bin/true"),
             ["0 server(s) admitted"],
             ["line 16: attribute zelNoSuchThing is not valid",
              "line 9: the record beginning here is not valid and is dropped"]),
            ("an attribute without a value",
             HATCHER + server("zelPort: 18591", "zelCommand:"), ["0 server(s) admitted"],
             ["line 16: attribute zelCommand has no value",
              "line 9: the record beginning here is not valid and is dropped"]),
            ("a record without an objectClass",
             HATCHER + good + "\ndn: zelServerCn=s2,ou=servers,dc=example,dc=org\nzelServerCn: s2\n",
             ["1 server(s) admitted"],
             ["line 18: the record beginning here has no objectClass and is dropped"]),
            ("records after two blank lines", HATCHER + good + "\n\n" + good.replace("s1", "s2"),
             ["1 server(s) admitted"],
             ["line 18: two blank lines end the file; what follows is not read"]),
        ]
        for name, content, out_texts, dropped in cases:
            with self.subTest(name):
                code, out, err = self.check(content.encode())
                self.assertEqual(code, 3, out + err)
                for text in out_texts:
                    self.assertIn(text, out)
                listed = [line[len("hqcheckconfig: "):] for line in err.splitlines()
                          if line.startswith("hqcheckconfig: line ")]
                self.assertEqual(sorted(listed), sorted(dropped), err)
                self.assertIn(f"hqcheckconfig: {len(dropped)} line(s) or record(s)", err)
                code, out, err = self.check(content.encode(), "--allow-dropped")
                self.assertEqual(code, 0, out + err)
                self.assertIn(dropped[0], err)

    def test_the_operator_password_comes_from_the_environment_as_srvhatch_takes_it(self):
        content = (HATCHER.replace("zelOperatorPassword: check-operator\n", "")
                   + server("zelPort: 18591", "zelCommand: /bin/true")).encode()
        code, out, err = self.check(content)
        self.assertEqual(code, 1, out + err)
        self.assertIn("SRVHATCH_OPERATOR_PASSWORD", err)
        os.environ["SRVHATCH_OPERATOR_PASSWORD"] = "from-the-environment"
        self.addCleanup(os.environ.pop, "SRVHATCH_OPERATOR_PASSWORD", None)
        code, out, err = self.check(content)
        self.assertEqual(code, 0, out + err)
        self.assertIn("operator password: ********", out)

    def test_the_chosen_hatcher_shows_this_machines_name(self):
        code, out, err = self.check((HATCHER + server("zelPort: 18591", "zelCommand: /bin/true")).encode())
        self.assertEqual(code, 0, out + err)
        self.assertIn(f"  host: {socket.gethostname()}\n", out)

    def test_a_listing_that_cannot_be_written_whole_is_a_failure(self):
        with open("/dev/full", "wb") as full:
            code, _, err = self.check((HATCHER + server("zelPort: 18591")).encode(),
                                      stdout=full)
        self.assertEqual(code, 1, err)
        self.assertIn("could not be written", err)


def use_hqcheckconfig(args):
    global HQCHECKCONFIG
    HQCHECKCONFIG = args.hqcheckconfig or os.path.join(os.path.dirname(args.srvhatch), "hqcheckconfig")


if __name__ == "__main__":
    harness.main(lambda parser: parser.add_argument(
        "--hqcheckconfig", help="the hqcheckconfig tool (default: beside srvhatch)"), use_hqcheckconfig)
