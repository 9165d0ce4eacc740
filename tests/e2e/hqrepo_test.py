#!/usr/bin/env python3
"""hqrepo end to end: the sample configuration imports to the example repository and back, the
files it writes are its owner's only and replace the target only when whole, and every failure
has its exit status and a line that says why."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

HQREPO = None
SOURCE = os.environ.get("HQ_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAMPLE_LDIF = os.path.join(SOURCE, "examples", "hatcher.ldif")
SAMPLE_XML = os.path.join(SOURCE, "examples", "metadata", "sample.xml")


def hqrepo(*args):
    done = subprocess.run([HQREPO, *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class HqrepoTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def test_sample_imports_to_the_example_and_exports_back(self):
        code, _, err = hqrepo("import", SAMPLE_LDIF, "-n", "Sample", "-o", self.path("sample.xml"))
        self.assertEqual(code, 0, err)
        self.assertEqual(read(self.path("sample.xml")), read(SAMPLE_XML))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("sample.xml")).st_mode), 0o600)
        self.assertIn("hqrepo: zelLogicalName: 4 values left out", err)
        code, _, err = hqrepo("export", SAMPLE_XML, "-o", self.path("sample.ldif"))
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("sample.ldif")).st_mode), 0o600)
        code, _, err = hqrepo("import", self.path("sample.ldif"), "-n", "Sample", "-o", self.path("again.xml"))
        self.assertEqual(code, 0, err)
        self.assertEqual(read(self.path("again.xml")), read(SAMPLE_XML))

    def test_usage(self):
        code, out, _ = hqrepo("--help")
        self.assertEqual(code, 0)
        self.assertIn("usage: hqrepo import LDIF -n NAME -o FILE", out)
        for args, reason in [((), "a command is needed"),
                             (("import", SAMPLE_LDIF, "-o", "x"), "-n NAME is missing"),
                             (("export", SAMPLE_XML), "-o FILE is missing"),
                             (("copy", "a"), "unknown command")]:
            code, out, err = hqrepo(*args)
            self.assertEqual(code, 2, args)
            self.assertEqual(out, "")
            self.assertIn(reason, err)

    def test_failures_name_their_cause_and_leave_the_target_alone(self):
        target = self.write("target", "kept\n")
        twice = "dn: cn=a\nobjectClass: zelServer\n\ndn: cn=a\nobjectClass: zelServer\n\n"
        broken = '<Repository Name="R"><ServerComponent Id="a"><UsingComponents><Ref Id="b"/>'
        bomb = ('<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>'
                '<Repository Name="R"><Machine Id="m" Name="&b;"/></Repository>')
        cases = [
            (("import", self.path("missing.ldif"), "-n", "R", "-o", target), "missing.ldif"),
            (("import", self.write("twice.ldif", twice), "-n", "R", "-o", target), "names two records"),
            (("import", self.write("control.ldif", "dn: cn=c\nobjectClass: zelServer\nzelCommand:: AWE=\n\n"),
              "-n", "R", "-o", target), "control.ldif"),
            (("import", self.write("none.ldif", "dn: cn=b\nobjectClass: zelNothing\n\n"), "-n", "R", "-o", target),
             "no hatcher, server or login record"),
            (("export", self.write("broken.xml", broken), "-o", target), "broken.xml"),
            (("export", self.write("bomb.xml", bomb), "-o", target), "bomb.xml"),
            (("export", SAMPLE_XML, "-o", self.path("no/such/folder/x.ldif")), "x.ldif"),
        ]
        for args, named in cases:
            code, _, err = hqrepo(*args)
            self.assertEqual(code, 1, (args, err))
            self.assertIn(named, err)
            self.assertEqual(read(target), "kept\n")
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         sorted(["target", "twice.ldif", "control.ldif", "none.ldif", "broken.xml", "bomb.xml"]))

    def test_names_a_query_cannot_carry_are_escaped_in_ids_only(self):
        ldif = ("dn: zelServerCn=o'brien,o=x\nobjectClass: zelServer\nzelServerCn: o'brien\n"
                "zelProtocol: Bridge\nzelPort: 18591\n\n")
        code, _, err = hqrepo("import", self.write("quote.ldif", ldif), "-n", "R", "-o", self.path("q.xml"))
        self.assertEqual(code, 0, err)
        xml = read(self.path("q.xml"))
        self.assertIn('Id="zelServerCn=o%27brien,o=x" Name="o\'brien"', xml)
        code, _, err = hqrepo("export", self.path("q.xml"), "-o", self.path("q.ldif"))
        self.assertEqual(code, 0, err)
        self.assertIn("dn: zelServerCn=o'brien,o=x\n", read(self.path("q.ldif")))


def use_hqrepo(args):
    global HQREPO
    HQREPO = args.hqrepo or os.path.join(os.path.dirname(args.srvhatch), "hqrepo")


if __name__ == "__main__":
    harness.main(lambda parser: parser.add_argument(
        "--hqrepo", help="the hqrepo tool (default: beside srvhatch)"), use_hqrepo)
