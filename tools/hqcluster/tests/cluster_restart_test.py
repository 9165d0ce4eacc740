#!/usr/bin/env python3
"""hqcluster restart: an ended hatcher is started again with the command and environment `up`
gave it, its earlier log kept; a running one is not. The hatcher is a stand-in program that says
what it was given and serves until it is stopped."""

import argparse
import contextlib
import importlib.util
import io
import os
import signal
import sys
import tempfile
import textwrap
import unittest

APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app")
sys.path.insert(0, APP)
import cluster_processes  # noqa: E402
import cluster_state  # noqa: E402

STAND_IN = textwrap.dedent("""\
    #!/usr/bin/env python3
    import os, signal, sys
    print("given", " ".join(sys.argv[1:]), os.environ.get("HQ_HOSTS_FILE"), flush=True)
    print("srvhatch: serving", flush=True)
    signal.pause()
    """)


def load_main():
    spec = importlib.util.spec_from_file_location("hqcluster_main", os.path.join(APP, "__main__.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class RestartTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        program = os.path.join(self.dir, "srvhatch")
        with open(program, "w", encoding="utf-8") as f:
            f.write(STAND_IN)
        os.chmod(program, 0o755)
        self.log = os.path.join(self.dir, "hatcher-0.log")
        command = [program, "--name", "Hatcher A", "--host-name", "peer-a"]
        env = dict(os.environ, HQ_HOSTS_FILE=os.path.join(self.dir, "hosts"))
        pid = cluster_processes.start(command, self.log, env)
        self.addCleanup(lambda: cluster_processes.stop(self.state()["hatchers"][0]["pid"], self.log))
        self.assertTrue(cluster_processes.wait_line(self.log, "srvhatch: serving"), read(self.log))
        cluster_state.write(self.dir, {"hatchers": [{
            "name": "Hatcher A", "pid": pid, "address": "127.0.0.2", "socket": "hatcher-0.sock",
            "log": self.log, "command": command, "env": env}]})
        self.given = f"given --name Hatcher A --host-name peer-a {env['HQ_HOSTS_FILE']}\n"
        self.main = load_main()

    def state(self):
        return cluster_state.read(self.dir)

    def restart(self):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = self.main.restart(argparse.Namespace(dir=self.dir, hatcher=0))
        return code, out.getvalue(), err.getvalue()

    def test_a_running_hatcher_is_not_started_again(self):
        before = self.state()["hatchers"][0]["pid"]
        code, _, err = self.restart()
        self.assertEqual(code, 1)
        self.assertIn("Hatcher A runs", err)
        self.assertEqual(self.state()["hatchers"][0]["pid"], before)

    def test_an_ended_hatcher_starts_again_as_it_was_started_and_keeps_its_log(self):
        first = self.state()["hatchers"][0]["pid"]
        for run in (1, 2):
            with self.subTest(run=run):
                os.kill(self.state()["hatchers"][0]["pid"], signal.SIGKILL)
                self.assertEqual(cluster_processes.wait_ended(self.log), -signal.SIGKILL)
                code, out, err = self.restart()
                self.assertEqual(code, 0, err)
                pid = self.state()["hatchers"][0]["pid"]
                self.assertNotEqual(pid, first)
                self.assertEqual(out, f"Hatcher A\t{pid}\t127.0.0.2\thatcher-0.sock\n")
                self.assertIsNone(cluster_processes.exit_status(self.log))
                self.assertEqual(read(self.log), self.given + "srvhatch: serving\n")
                self.assertEqual(read(f"{self.log}.{run}"), self.given + "srvhatch: serving\n")


if __name__ == "__main__":
    unittest.main()
