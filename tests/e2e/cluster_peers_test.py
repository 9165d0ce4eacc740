#!/usr/bin/env python3
"""Several hatchers balancing one cluster end to end: examples/clusters/peers through hqcluster,
each srvhatch a machine of its own (127.0.0.2, ...) serving TLS with a certificate of the run's
own authority and taking the peer login hqpeer through a private PAM configuration (pam_pwdfile
over a password file made for the run), and hqlbpeer speaking to them as a peer: the rig itself
(the login over TLS only, a hatcher's view of the star, one hatcher stopped, continued and
killed), and the star (hatchers started together end with one parent, "ActivePeers" N-1 on it
and "LoadBalancingParent" naming it on every child; a killed parent gives one star again)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from cluster_peers import CLUSTER, ITEMS, KILL_BOUND, START_BOUND, PeersRun, peer_name  # noqa: E402
from skips import needs_pam_pwdfile  # noqa: E402
from waiting import wait_for  # noqa: E402


@needs_pam_pwdfile
class ClusterPeersRigTest(harness.HatcherCase):
    """The rig itself: hatchers on TLS with the peer login, the probe's login, one hatcher
    stopped, continued and killed, and a hatcher's view of the star."""

    def test_the_hatchers_take_the_peer_login_over_tls_only(self):
        run = PeersRun(self, 3)
        names = [h["peerName"] for h in run.state()["hatchers"]]
        self.assertEqual(names, [peer_name(i) for i in (1, 2, 3)])
        for index in run.alive:
            asked = run.probe(index, "id")
            self.assertEqual((asked.returncode, asked.stdout.strip()), (0, names[index]),
                             asked.stderr + run.logs())
        wrong = os.path.join(run.dir, "wrong-password")
        with open(wrong, "w", encoding="utf-8") as f:
            f.write("not the password\n")
        os.chmod(wrong, 0o600)
        refused = run.probe(0, "id", password_file=wrong)
        self.assertEqual(refused.returncode, 2, refused)
        self.assertIn("0x803fcfd0", refused.stderr)
        with open(run.state()["peers"]["passwordFile"], encoding="utf-8") as f:
            password = f.read().strip()
        self.assertEqual(run.down()[0], 0, run.logs())
        self.assertNotIn(password, run.logs())
        run.assert_clean_logs()

    def test_a_hatchers_view_names_every_peer_and_one_parent_first(self):
        run = PeersRun(self, 3)
        # A hatcher that is changing its role for a moment shows neither a parent nor its own
        # counters: asked again.
        done = wait_for(lambda: cluster_run.run("peers", "--dir", run.dir, "--hatcher", "1",
                                                "--cluster", CLUSTER),
                        "Hatcher 2's view of the star", until=lambda done: done.returncode == 0,
                        detail=run.logs)
        lines = [line.split("\t") for line in done.stdout.splitlines()]
        marks = [line for line in lines if line[0] in ("*", "-")]
        self.assertEqual(marks[0][0], "*", lines)
        self.assertEqual(sorted(name for _, name in marks), [peer_name(i) for i in (1, 2, 3)])
        self.assertEqual([mark for mark, _ in marks].count("*"), 1, lines)
        self.assertEqual(run.down()[0], 0, run.logs())

    def test_one_hatcher_is_stopped_continued_and_killed(self):
        run = PeersRun(self, 3)
        pid = run.hatcher(2)["pid"]

        def state():
            with open(f"/proc/{pid}/stat", encoding="ascii") as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        run.signal("stop", 2)
        wait_for(lambda: state() == "T", "Hatcher 3 stopped")
        run.signal("cont", 2)
        self.assertNotEqual(state(), "T")
        run.signal("kill", 2)
        self.assertFalse(os.path.exists(f"/proc/{pid}/stat"))
        self.assertNotEqual(cluster_run.run("kill", "--dir", run.dir, "--hatcher", "2").returncode,
                            0)
        code, stopped = run.down()
        self.assertEqual(stopped.get("Hatcher 3"), "-9", stopped)
        self.assertEqual((stopped.get("Hatcher 1"), stopped.get("Hatcher 2")), ("0", "0"),
                         stopped)


@needs_pam_pwdfile
class ClusterPeersStarTest(harness.HatcherCase):
    def test_hatchers_started_together_end_with_one_parent(self):
        for count in (3, 5):
            with self.subTest(hatchers=count):
                run = PeersRun(self, count)
                parent = run.wait_star(START_BOUND)
                for index in run.alive:
                    information = run.items(index, "Information")
                    if index == parent:
                        self.assertNotIn(ITEMS + "LoadBalancingParent", information)
                    else:
                        # The parent's peer id: its definition's name, machine and port.
                        named = run.hatcher(parent)
                        self.assertTrue(information.get(ITEMS + "LoadBalancingParent", "")
                                        .startswith(f"{named['name']}@{named['machine']}:"),
                                        information)
                self.assertEqual(run.down()[0], 0, run.logs())
                run.assert_clean_logs()

    def test_a_killed_parent_gives_one_parent_again(self):
        run = PeersRun(self, 3)
        parent = run.wait_star(START_BOUND)
        run.signal("kill", parent)
        again = run.wait_star(KILL_BOUND)
        self.assertNotEqual(again, parent)
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
