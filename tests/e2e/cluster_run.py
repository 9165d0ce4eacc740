"""Runs of examples/clusters through hqcluster for end-to-end tests: `up` in a private folder,
`down` by the test's cleanup whatever the outcome, and what a run leaves to read (state.json,
the logs, the metaserver's received queries, hqcluster's listings)."""

import json
import os
import re
import subprocess
import tempfile

import srvhatch_test as harness
from waiting import WAIT_SECONDS, wait_for

QUERY_LINE = re.compile(r" TRACE Metaserver \[\d+\] Query from (.*?): repository=(.*?) type=(.*?) options=(.*)$")
COMMAND_SECONDS = 600


def hqcluster():
    return os.path.join(os.path.dirname(os.path.abspath(harness.SRVHATCH)), "hqcluster")


def run(*args):
    return subprocess.run([hqcluster(), *args], capture_output=True, text=True, errors="replace",
                          timeout=COMMAND_SECONDS)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class ClusterRun:
    """One `hqcluster up` in a folder of its own (short: it holds the local sockets)."""

    def __init__(self, case, example, *extra, env=None):
        self.case = case
        self.dir = tempfile.mkdtemp(prefix="hqc")
        self.up = subprocess.run([hqcluster(), "up", "--example", example, "--dir", self.dir,
                                  *extra], capture_output=True, text=True, errors="replace",
                                 timeout=COMMAND_SECONDS, env=env)
        case.addCleanup(self._cleanup)

    def _cleanup(self):
        if os.path.exists(os.path.join(self.dir, "state.json")):
            run("down", "--dir", self.dir)
        subprocess.run(["rm", "-rf", self.dir], check=False)

    def state(self):
        with open(os.path.join(self.dir, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def hatcher_log(self, index=0):
        return read(self.state()["hatchers"][index]["log"])

    def metaserver_log(self):
        return read(self.state()["metaserver"]["log"])

    def queries(self):
        """(type, options text) of every query the metaserver received, in order."""
        found = []
        for line in self.metaserver_log().splitlines():
            match = QUERY_LINE.search(line)
            if match:
                found.append((match.group(3), match.group(4)))
        return found

    def assert_up(self):
        self.case.assertEqual(self.up.returncode, 0, self.up.stderr + self.logs())

    def logs(self):
        try:
            state = self.state()
        except FileNotFoundError:
            return ""
        paths = [h["log"] for h in state["hatchers"]]
        if state.get("metaserver"):
            paths.append(state["metaserver"]["log"])
        return "".join(f"\n--- {p}\n{read(p)}" for p in paths if os.path.exists(p))

    def items(self, index=0, category=None):
        """name -> value of the hatcher's items (of one category)."""
        args = ["items", "--dir", self.dir, "--hatcher", str(index)]
        if category:
            args += ["--category", category]
        listed = run(*args)
        self.case.assertEqual(listed.returncode, 0, listed.stderr + self.logs())
        return dict(line.split("\t", 1) for line in listed.stdout.splitlines())

    def down(self):
        """hqcluster down: (exit status, name -> the process's exit status text)."""
        stopped = run("down", "--dir", self.dir)
        return stopped.returncode, dict(line.split("\t", 1) for line in stopped.stdout.splitlines())

    def assert_down(self):
        """hqcluster down, every process ended with status 0; a failure names each one's end."""
        status, ended = self.down()
        self.case.assertEqual(status, 0, f"{ended}" + self.logs())

    def assert_clean_logs(self):
        for marker in harness.SANITIZER_MARKERS:
            self.case.assertNotIn(marker, self.logs())

    def redirect(self, cluster, resource=None, index=0):
        """hqcluster redirect: (exit status, its one line)."""
        args = ["redirect", "--dir", self.dir, "--hatcher", str(index), "--cluster", cluster]
        if resource is not None:
            args += ["--resource", resource]
        done = run(*args)
        return done.returncode, done.stdout.strip() or done.stderr.strip()

    def call(self, *args, index=0):
        """hqcluster call: the finished process."""
        return run("call", "--dir", self.dir, "--hatcher", str(index), "--", *args)

    def admin(self, action, *args, cluster, index=0, user=None, password_file=None):
        """hqcluster admin ACTION ARGS on hatcher index (as user over TLS when given): (exit
        status, standard output lines, standard error)."""
        login = ["--user", user, "--password-file", password_file] if user else []
        done = run("admin", "--dir", self.dir, "--hatcher", str(index), "--cluster", cluster,
                   *login, action, *args)
        return done.returncode, done.stdout.splitlines(), done.stderr

    def wait_items(self, condition, category="Counters", seconds=WAIT_SECONDS, index=0):
        """The items once condition(items) holds."""
        return wait_for(lambda: self.items(index, category),
                        f"hatcher {index}'s {category} items to meet the test's condition", seconds,
                        until=condition, detail=self.logs)
