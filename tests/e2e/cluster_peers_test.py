#!/usr/bin/env python3
"""Several hatchers balancing one cluster end to end: examples/clusters/peers through hqcluster,
each srvhatch a machine of its own (127.0.0.2, ...) serving TLS with a certificate of the run's
own authority and taking the peer login hqpeer through a private PAM configuration (pam_pwdfile
over a password file made for the run), and hqlbpeer speaking to them as a peer: the rig itself
(the login over TLS only, a hatcher's view of the star, one hatcher stopped, continued and
killed), and the star (hatchers started together end with one parent, "ActivePeers" N-1 on it
and "LoadBalancingParent" naming it on every child; a killed parent gives one star again)."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402

CLUSTER = "A5LS0301.AW000301"
PAM_PWDFILE = [os.path.join(d, "pam_pwdfile.so")
               for d in ("/lib/x86_64-linux-gnu/security", "/usr/lib/x86_64-linux-gnu/security",
                         "/lib/security", "/usr/lib/security")]
ITEMS = "LogicalServer.Peer Cluster."
# The bounds this rig states. A simultaneous start settles through the health check, which runs
# at once after the first disconnect and again within 60 s. A lost parent is noticed at the next
# ping (60 s apart) or call time-out (30 s), and the star merges within a health round (60 s).
START_BOUND = 150
KILL_BOUND = 240


def peer_name(i):
    """Hatcher i's name as a peer (i from 1): its id "_@" its machine."""
    return f"A5HT030{i}.AZ00030{i}_@peer-{i}"


class PeersRun(cluster_run.ClusterRun):
    """hqcluster up of the peers example: `hatchers` started of `defined` (default as many) in
    the repository."""

    def __init__(self, case, hatchers, defined=None):
        extra = ["--hatchers", str(hatchers), "--defined", str(defined or hatchers),
                 "--log-level", "debug"]
        super().__init__(case, "peers", *extra)
        self.assert_up()
        self.alive = list(range(hatchers))

    def hatcher(self, index):
        return self.state()["hatchers"][index]

    def signal(self, command, index):
        done = cluster_run.run(command, "--dir", self.dir, "--hatcher", str(index))
        self.case.assertEqual(done.returncode, 0, done.stderr)
        if command == "kill":
            self.alive.remove(index)

    def view(self, index):
        """Hatcher index's star: (parent peer name, ActivePeers or None), or None when it
        cannot say."""
        done = cluster_run.run("peers", "--dir", self.dir, "--hatcher", str(index), "--cluster",
                               CLUSTER)
        if done.returncode != 0:
            return None
        lines = dict(line.split("\t", 1) for line in done.stdout.splitlines() if "\t" in line)
        active = lines.get("active-peers")
        return lines.get("*"), None if active is None else int(active)

    def star(self):
        """The one parent of the running hatchers, when they form one star: every child names
        it and it counts every other running hatcher as its peer; else None."""
        views = {i: self.view(i) for i in self.alive}
        if any(v is None for v in views.values()):
            return None
        parents = {v[0] for v in views.values()}
        if len(parents) != 1:
            return None
        parent = parents.pop()
        on_parent = [i for i in self.alive if self.hatcher(i)["peerName"] == parent]
        if len(on_parent) != 1 or views[on_parent[0]][1] != len(self.alive) - 1:
            return None
        return on_parent[0]

    def wait_star(self, seconds):
        """(the parent's index, seconds it took), or fails the test with every view."""
        began = time.monotonic()
        while time.monotonic() - began < seconds:
            parent = self.star()
            if parent is not None:
                return parent, time.monotonic() - began
            time.sleep(1)
        self.case.fail(f"no one star within {seconds} s: "
                       f"{ {i: self.view(i) for i in self.alive} }" + self.logs())

    def probe(self, index, *args, user=None, password_file=None, timeout=120):
        """hqlbpeer on hatcher index's LoadBalance port over TLS, logged in as the peer login
        (or as `user`): the finished process."""
        state = self.state()
        hatcher = state["hatchers"][index]
        port = next(p for c, p in hatcher["ports"].items() if c.startswith("A5CN030"))
        return subprocess.run(
            [bw.program("hqlbpeer"), "--host", hatcher["address"], "--port", str(port), "--tls",
             "--ca", state["peers"]["ca"], "--user", user or state["peers"]["login"],
             "--password-file", password_file or state["peers"]["passwordFile"], *args],
            capture_output=True, text=True, errors="replace", timeout=timeout)


@unittest.skipUnless(any(map(os.path.exists, PAM_PWDFILE)), "pam_pwdfile is not installed")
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
        deadline = time.monotonic() + 30
        while True:
            done = cluster_run.run("peers", "--dir", run.dir, "--hatcher", "1", "--cluster",
                                   CLUSTER)
            if done.returncode == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(done.returncode, 0, done.stderr + run.logs())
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
        deadline = time.monotonic() + 10
        while state() != "T" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(state(), "T")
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


@unittest.skipUnless(any(map(os.path.exists, PAM_PWDFILE)), "pam_pwdfile is not installed")
class ClusterPeersStarTest(harness.HatcherCase):
    def test_hatchers_started_together_end_with_one_parent(self):
        for count in (3, 5):
            with self.subTest(hatchers=count):
                run = PeersRun(self, count)
                parent, _ = run.wait_star(START_BOUND)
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
        parent, _ = run.wait_star(START_BOUND)
        run.signal("kill", parent)
        again, _ = run.wait_star(KILL_BOUND)
        self.assertNotEqual(again, parent)
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
