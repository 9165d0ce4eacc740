#!/usr/bin/env python3
"""What `cmake --install` lays out, installed into a private DESTDIR: the programs in bin/ (no
test programs, no build generators, no test modules), the modules with their shared libraries in
lib/srvhatch/, the examples (the systemd unit and the logrotate file among them) and the
documentation in share/. Every installed program keeps the command-line conventions: -h and
--help print its usage, --version its version, and a wrong option one line and a hint, each with
its status. The installed srvhatch finds its modules without HQ_MODULE_DIR and serves.

Run with --table to print the programs' table (status and first line of each case) instead."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from waiting import WAIT_SECONDS, wait_for  # noqa: E402

BUILD = None
PREFIX = "/usr/local"
PROGRAMS = {"srvhatch", "metaserver", "hqserver", "hqcall", "hqcheckconfig", "hqcomclient",
            "hqconnect", "hqlbpeer", "hqqueue", "hqrepo", "hquuid"}
# hqcluster runs the examples with the source tree's test broker and grid: it stays in the build.
BUILT_ONLY = {"hqcluster"}
WRONG = "--no-such-option"
# Each case: the arguments, the exit status, and what the first line of the output that matters
# (standard output for 0, standard error else) must match; {p} is the program's name.
CASES = (
    (("--help",), 0, r"usage: {p} "),
    (("-h",), 0, r"usage: {p} "),
    (("--version",), 0, r"{p} \(Server Hatcher\) \d+\.\d+\.\d+$"),
    ((WRONG,), 2, r"{p}: unknown option " + WRONG + "$"),
)


def programs(root):
    """(name, path) of every program: the installed ones, then those of the build alone."""
    return [(name, os.path.join(root, "bin", name)) for name in sorted(PROGRAMS)] + \
        [(name, os.path.join(BUILD, "bin", name)) for name in sorted(BUILT_ONLY)]


def install(destdir):
    done = subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], capture_output=True,
                          text=True, env=dict(os.environ, DESTDIR=destdir))
    if done.returncode != 0:
        raise AssertionError(done.stdout + done.stderr)
    return destdir + PREFIX


def run(program, *args):
    """Exit status, first line of the output that matters, and the whole of both outputs."""
    done = subprocess.run([program, *args], capture_output=True, text=True, timeout=WAIT_SECONDS,
                          stdin=subprocess.DEVNULL)
    shown = done.stdout if done.returncode == 0 else done.stderr
    return done.returncode, (shown.splitlines() or [""])[0], done.stdout, done.stderr


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.root = install(cls.dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def test_the_layout_holds_what_is_shipped_and_nothing_of_the_build(self):
        self.assertEqual(set(os.listdir(self.path("bin"))), PROGRAMS)
        modules = set(os.listdir(self.path("lib", "srvhatch")))
        for shipped in ("libhqhatcher.so", "libhqbalancer.so", "libhqruxsam.so", "libhostkernel.so",
                        "libhqcom.so", "libhqpickrecent.so"):
            self.assertIn(shipped, modules)
        for test_module in ("libhqsample1.so", "libhqsample2.so", "libhqpicktest.so"):
            self.assertNotIn(test_module, modules)
        for shipped in (("srvhatch", "examples", "hatcher.ldif"),
                        ("srvhatch", "examples", "systemd", "srvhatch.service"),
                        ("srvhatch", "examples", "logrotate", "srvhatch"),
                        ("srvhatch", "examples", "clusters", "basic"),
                        ("doc", "srvhatch", "operating.md"), ("doc", "srvhatch", "README.md")):
            self.assertTrue(os.path.exists(self.path("share", *shipped)), shipped)
        self.assertFalse(os.path.exists(self.path("share", "srvhatch", "examples", "hqserver")))

    def test_the_unit_file_is_hardened(self):
        """The shipped unit keeps systemd's exposure rating at 4.5 or below."""
        if not shutil.which("systemd-analyze"):
            self.skipTest("no systemd-analyze")
        unit = self.path("share", "srvhatch", "examples", "systemd", "srvhatch.service")
        done = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--threshold=45",
                               "--no-pager", unit], capture_output=True, text=True,
                              timeout=WAIT_SECONDS)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_every_program_keeps_the_command_line_conventions(self):
        for name, program in programs(self.root):
            for args, status, first in CASES:
                with self.subTest(program=name, args=args):
                    code, line, out, err = run(program, *args)
                    self.assertEqual(code, status, out + err)
                    self.assertRegex(line, "^" + first.format(p=name))
                    if status:
                        self.assertEqual(out, "")
                        self.assertEqual(err.splitlines()[1:], [f"Try '{name} --help' for more information."])

    def test_the_installed_srvhatch_finds_its_modules_and_serves(self):
        operator, uuid = harness.free_ports(2)
        config = os.path.join(self.dir.name, "hatcher.ldif")
        with open(config, "w", encoding="utf-8") as f:
            f.write(harness.ldif("localhost", operator, uuid, []))
        env = {k: v for k, v in os.environ.items() if k != "HQ_MODULE_DIR"}
        env["SRVHATCH_OPERATOR_PASSWORD"] = "e2e-operator"
        hatcher = harness.CollectedProcess([self.path("bin", "srvhatch"), "--ldif", config], "stderr",
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, errors="replace", env=env)
        self.addCleanup(hatcher.stop)
        text = lambda: "".join(hatcher.lines)  # noqa: E731
        wait_for(lambda: "srvhatch: serving" in text() or hatcher.process.poll() is not None,
                 "the installed srvhatch to serve or end", detail=text)
        self.assertTrue(harness.accepting(operator), text())
        hatcher.process.send_signal(signal.SIGTERM)
        self.assertEqual(hatcher.finish(), 0, text())


def print_table():
    """The programs' table in Markdown: the status and first line of each case."""
    with tempfile.TemporaryDirectory() as destdir:
        root = install(destdir)
        print("| program | " + " | ".join(" ".join(args) for args, _, _ in CASES) + " |")
        print("|---" * (len(CASES) + 1) + "|")
        for name, program in programs(root):
            cells = []
            for args, _, _ in CASES:
                code, line, _, _ = run(program, *args)
                cells.append(f"{code}: `{line}`")
            print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree to install from")
    parser.add_argument("--table", action="store_true")
    args, rest = parser.parse_known_args()
    BUILD = args.build
    if args.table:
        print_table()
        sys.exit(0)
    sys.exit(0 if unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result.wasSuccessful()
             else 1)
