#!/usr/bin/env python3
"""hqcluster's side of an LDIF example with a queue: the placeholders filled into its
configuration, and queue-put and queue-depth against a stand-in hqqueue that records its
arguments and environment (no broker is started)."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app")
sys.path.insert(0, APP)
import cluster_example  # noqa: E402
import cluster_ldif  # noqa: E402


class FillTest(unittest.TestCase):
    def test_each_port_name_gets_one_port_and_the_values_their_text(self):
        text = "a: ${port:operator}\nb: ${port:uuid}\nc: ${port:operator}\nd: ${bin}/x ${mq-settings}\n"
        self.assertEqual(cluster_ldif.port_names(text), ["operator", "uuid"])
        filled = cluster_ldif.fill(text, {"bin": "/b", "mq-settings": "/d/mq.conf"},
                                   {"operator": 20001, "uuid": 20002})
        self.assertEqual(filled, "a: 20001\nb: 20002\nc: 20001\nd: /b/x /d/mq.conf\n")

    def test_an_unknown_placeholder_refuses_the_file(self):
        for text in ("${home}", "${bin:x}", "${port:other}"):
            with self.subTest(text=text):
                with self.assertRaises(cluster_example.ExampleError):
                    cluster_ldif.fill(text, {"bin": "/b"}, {"operator": 1})


class QueueCommandsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.bin = os.path.join(self.dir.name, "bin")
        os.mkdir(self.bin)
        self.record = os.path.join(self.dir.name, "calls")
        # A stand-in hqqueue: records its arguments and HQ_MQ_SETTINGS, answers a depth of 7.
        stand_in = os.path.join(self.bin, "hqqueue")
        with open(stand_in, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(f"""\
                #!/usr/bin/env python3
                import json, os, sys
                with open({self.record!r}, "a") as f:
                    f.write(json.dumps([sys.argv[1:], os.environ.get("HQ_MQ_SETTINGS")]) + "\\n")
                if sys.argv[1] == "depth":
                    print(7)
                """))
        os.chmod(stand_in, stat.S_IRWXU)
        self.run_dir = os.path.join(self.dir.name, "run")
        os.mkdir(self.run_dir)

    def write_state(self, **state):
        with open(os.path.join(self.run_dir, "state.json"), "w", encoding="utf-8") as f:
            json.dump(state, f)

    def hqcluster(self, *args):
        return subprocess.run([sys.executable, APP, "--build", self.dir.name, args[0], "--dir",
                               self.run_dir, *args[1:]], capture_output=True, text=True)

    def calls(self):
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_put_and_depth_reach_the_named_queue_through_the_runs_settings(self):
        self.write_state(broker={"settings": "/run/mq.conf"},
                         queues=[{"manager": "HQTEST", "queue": "HQ.ONE"},
                                 {"manager": "HQTEST", "queue": "HQ.TWO"}])
        self.assertEqual(self.hqcluster("queue-put", "--count", "25").returncode, 0)
        self.assertEqual(self.hqcluster("queue-put", "--count", "3", "--queue", "HQ.TWO")
                         .returncode, 0)
        depth = self.hqcluster("queue-depth")
        self.assertEqual((depth.returncode, depth.stdout), (0, "7\n"))
        self.assertEqual(self.calls(), [
            [["put", "HQTEST", "HQ.ONE", "--count", "25"], "/run/mq.conf"],
            [["put", "HQTEST", "HQ.TWO", "--count", "3"], "/run/mq.conf"],
            [["depth", "HQTEST", "HQ.ONE"], "/run/mq.conf"]])

    def test_a_run_without_that_queue_says_so(self):
        cases = [
            ({"hatchers": []}, [], "the run has no message queue (its example names none)"),
            ({"broker": {"settings": "/m"}, "queues": [{"manager": "M", "queue": "Q"}]},
             ["--queue", "OTHER"], "the run has no queue 'OTHER' (it has Q)"),
        ]
        for state, extra, error in cases:
            with self.subTest(error=error):
                self.write_state(**state)
                done = self.hqcluster("queue-depth", *extra)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"hqcluster: {error}\n")
        self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main(verbosity=2)
