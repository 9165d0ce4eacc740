#!/usr/bin/env python3
"""Log rotation end to end: srvhatch on the sample configuration logs to a file while clients
keep launching servers through the workspace1 Bridge port. SIGHUP reopens the file; the file is
renamed, as a rotation does, and SIGHUP again: srvhatch goes on serving every client, the new
file receives the lines logged from then on (the old one keeps its own), and SIGTERM still ends
it with status 0. Without a log file, SIGHUP only says there is no file to reopen."""

import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

REOPENED = "SIGHUP: the log file {} is reopened"
MOST_LAUNCHES = 200  # the traffic's bound, whatever happens to the test


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Traffic:
    """Clients launching workspace1 servers one after another on a thread of their own, until
    stopped or MOST_LAUNCHES; each result is kept."""

    def __init__(self, case, port):
        self.case, self.port = case, port
        self.results = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set() and len(self.results) < MOST_LAUNCHES:
            self.results.append(self.case.connect(self.port, "--server", "workspace1"))

    def count(self):
        return len(self.results)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=120)
        return self.results


class LogRotationTest(bridge_launch_test.LaunchCase):
    def test_sighup_during_launches_follows_a_renamed_log_file(self):
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        log = os.path.join(self.dir.name, "srvhatch.log")
        rotated = log + ".1"
        hatcher = bw.start_sample(self, extra=(*root, "--log-file", log), workspace_login=True)
        traffic = Traffic(self, self.ports[2])
        self.addCleanup(traffic.stop)
        wait_for(traffic.count, "a first launch", detail=hatcher.text)

        hatcher.process.send_signal(signal.SIGHUP)
        wait_for(lambda: REOPENED.format(log) in read(log), "the first reopen's line",
                 detail=lambda: read(log))
        os.rename(log, rotated)
        launched = traffic.count()
        hatcher.process.send_signal(signal.SIGHUP)
        wait_for(lambda: REOPENED.format(log) in read(log), "the reopen's line in the new file",
                 detail=lambda: read(rotated))
        # Clients launched after the rotation are served and logged in the new file.
        wait_for(traffic.count, "launches after the rotation",
                 until=lambda count: count >= launched + 3, detail=hatcher.text)
        wait_for(lambda: len(read(log).splitlines()) > 1, "lines after the reopen's in the new file",
                 detail=lambda: read(log))

        results = traffic.stop()
        self.assertIsNone(hatcher.process.poll(), hatcher.text())
        for done in results:
            self.assertEqual(done.returncode, 0, (done, hatcher.text(), read(rotated), read(log)))
            self.assertIsNotNone(bw.greeting_pid(done.stdout), done.stdout)
        old, new = read(rotated), read(log)
        self.assertEqual(old.count(REOPENED.format(log)), 1, old)
        self.assertEqual(new.count(REOPENED.format(log)), 1, new)
        self.stop(hatcher)
        self.assertIn("srvhatch: signal 15, stopping", hatcher.text())

    def test_sighup_with_the_log_on_standard_error_reopens_nothing(self):
        hatcher = bw.start_sample(self)
        hatcher.process.send_signal(signal.SIGHUP)
        wait_for(lambda: "there is no log file to reopen" in hatcher.text(),
                 "the line that no file is reopened", detail=hatcher.text)
        self.assertIsNone(hatcher.process.poll(), hatcher.text())
        self.assertTrue(harness.accepting(self.ports[2]), hatcher.text())
        self.stop(hatcher)


if __name__ == "__main__":
    harness.main()
