#!/usr/bin/env python3
"""The peers example run through hqcluster for the end-to-end tests of several hatchers: each
srvhatch a machine of its own (127.0.0.2, ...) serving TLS with a certificate of the run's own
authority and taking the peer login hqpeer through a private PAM configuration (pam_pwdfile over
a password file made for the run); a hatcher's view of the star, and hqlbpeer on its port."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_run  # noqa: E402
from waiting import wait_for  # noqa: E402

CLUSTER = "A5LS0301.AW000301"
ITEMS = "LogicalServer.Peer Cluster."
# The bounds this rig states. A simultaneous start settles through the health check, which runs
# at once after the first disconnect and again within 60 s. A lost parent is noticed at the next
# ping (60 s apart) or call time-out (30 s), and the star merges within a health round (60 s).
START_BOUND = 150
KILL_BOUND = 240
# The example's LBClusterTimeout, and what a loaded machine adds to one client's answer (a client
# here is a Python start of its own, under a sanitizer build of the hatchers).
CLIENT_SECONDS = 10
SLACK_SECONDS = 10
# The example balanced least recently used, so that every instance comes round in turn.
OLDEST_FIRST = (("Peer Cluster balancing", "BalancingAlgorithm", "hqpickoldest"),)
NOT_AUTHORIZED = 0x80bfd100
INVALID_ARG = 0x803fc003
MESSAGE_INVALID = 0x823ff803


def peer_name(i):
    """Hatcher i's name as a peer (i from 1): its id "_@" its machine."""
    return f"A5HT030{i}.AZ00030{i}_@peer-{i}"


def instance_id(i):
    """The Bridge instance of Peer Server i on Hatcher i."""
    return f"A5CN031{i}.AZ00031{i}_!{peer_name(i)}"


def server_id(i):
    """Peer Server i's definition."""
    return f"A5SV031{i}.AZ00031{i}"


def message(peer, opcode, instance=None, server=None, data="", header="PeerID"):
    """A peer message from `peer` about its instance, as the probe sends it."""
    instance = instance or instance_id(int(peer[-1]))
    server = server or server_id(int(peer[-1]))
    return (f'<?xml version="1.0"?><Server><{header}>{peer}</{header}><ClusterID>{CLUSTER}'
            f'</ClusterID><ServerID>{server}</ServerID><ConnID>{instance}</ConnID>'
            f'<Opcode>{opcode}</Opcode>{data}</Server>')


class PeersRun(cluster_run.ClusterRun):
    """hqcluster up of the peers example: `hatchers` started of `defined` (default as many) in
    the repository, each logging at `log_level`, with the properties `sets` ((object name,
    property, value), ...) set over the example's."""

    def __init__(self, case, hatchers, defined=None, env=None, log_level="debug", sets=()):
        extra = ["--hatchers", str(hatchers), "--defined", str(defined or hatchers),
                 "--log-level", log_level]
        for name, prop, value in sets:
            extra += ["--set", name, prop, value]
        super().__init__(case, "peers", *extra, env=env)
        self.assert_up()
        self.alive = list(range(hatchers))

    def hatcher(self, index):
        return self.state()["hatchers"][index]

    def signal(self, command, index):
        done = cluster_run.run(command, "--dir", self.dir, "--hatcher", str(index))
        self.case.assertEqual(done.returncode, 0, done.stderr)
        if command == "kill":
            self.alive.remove(index)

    def timed_redirect(self, index):
        """A client placed through hatcher index: (exit status, its line, seconds it took)."""
        started = time.monotonic()
        code, line = self.redirect(CLUSTER, index=index)
        return code, line, time.monotonic() - started

    def cont_and_down(self, index):
        """Continues the stopped hatcher index and stops the run: every process ended well."""
        self.signal("cont", index)
        self.alive.append(index)
        self.assert_down()
        self.assert_clean_logs()

    def counters(self, index):
        """The cluster's numeric counters on hatcher index (LastAccessStatus is a text)."""
        found = {}
        for name, value in self.items(index, "Counters").items():
            if name.startswith(ITEMS):
                try:
                    found[name[len(ITEMS):]] = float(value)
                except ValueError:
                    pass
        return found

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
        """The parent's index once the running hatchers form one star."""
        return wait_for(self.star, "one star of the running hatchers", seconds,
                        until=lambda parent: parent is not None,
                        detail=lambda: f"{ {i: self.view(i) for i in self.alive} }" + self.logs())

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

    def send(self, index, text, **login):
        """ServerChanged with `text` from the probe: the status it answered."""
        path = os.path.join(self.dir, "message.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        done = self.probe(index, "server-changed", path, **login)
        self.case.assertIn(done.returncode, (0, 1), done.stderr)
        return int(done.stdout.split()[2], 16)

    def add_account(self, user, password):
        """Another account in the run's PAM password file (not a peer of anyone)."""
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password,
                                capture_output=True, text=True, check=True).stdout.strip()
        with open(os.path.join(self.dir, "peer-passwd"), "a", encoding="utf-8") as f:
            f.write(f"{user}:{hashed}\n")
        path = os.path.join(self.dir, f"{user}-password")
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(password + "\n")
        return path


def answer_status(done):
    """The status of hqlbpeer's "answer" line."""
    first = done.stdout.splitlines()[0] if done.stdout else ""
    assert first.startswith("answer status "), (first, done.stderr)
    return int(first.split()[2], 16)


