#!/usr/bin/env python3
"""The peer entries of a hatcher as another hatcher meets them, end to end through hqlbpeer on the
peers example: what a join is answered (the negotiation table), who may call the peer entries (the
caller check), what each peer message does to the parent's counters (the opcode table), what a
peer that speaks only the first LoadBalance version is sent, and messages that must be refused.
Two hatchers of three defined run; the probe plays Hatcher 3 (peer-3), which no process runs."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from cluster_peers import (CLUSTER, INVALID_ARG, MESSAGE_INVALID, NOT_AUTHORIZED,  # noqa: E402
                           START_BOUND, PeersRun, answer_status, instance_id, message,
                           peer_name)
from skips import needs_pam_pwdfile  # noqa: E402
from waiting import wait_for  # noqa: E402

PROCESS_SHUTDOWN = "ProcessShutdown"
# The probe's instance and its UUID as its INITINFO and REGISTERED messages carry it.
PROBE_UUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
COUNTERS = ("CurrentConnectedClients", "CurrentPendingClients", "TotalSuccessfulClients",
            "CurrentRunningServers", "ActivePeers")


def initinfo(state=0, current=0, pending=0, total=0):
    """The Data of an INITINFO: the whole state of the probe's instance."""
    return (f"<Data><State>{state}</State><FailedTO>0000000000000000</FailedTO>"
            f"<UUID>{PROBE_UUID}</UUID><CurrConnections>{current}</CurrConnections>"
            f"<PendConnections>{pending}</PendConnections>"
            f"<TotalConnections>{total}</TotalConnections></Data>")


class SharedRun(unittest.TestCase):
    """The case a run shared by a whole test class reports to: its cleanups are the class's."""

    def __init__(self, owner):
        super().__init__()
        self._owner = owner

    def addCleanup(self, function, *args, **kwargs):  # noqa: N802 (unittest's name)
        self._owner.addClassCleanup(function, *args, **kwargs)


class ProbeCase(harness.HatcherCase):
    """One run of two hatchers for the whole class (a start takes about a minute); each test
    finds the star again, since a test may move the parent role."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = PeersRun(SharedRun(cls), 2, defined=3)

    def setUp(self):
        super().setUp()
        self.run_.case = self
        self.parent = self.run_.wait_star(START_BOUND)
        self.child = 1 - self.parent

    def join(self, index, version=2, name=None, hold=0, cluster=CLUSTER, **login):
        """hqlbpeer join on hatcher index as peer `name` (default Hatcher 3)."""
        args = ["join", str(version)] + ([cluster] if version else [])
        args += ["--name", name if name is not None else peer_name(3), "--hold", str(hold)]
        return self.run_.probe(index, *args, timeout=hold + 120, **login)

    def holding_join(self, version):
        """hqlbpeer joined to the parent as Hatcher 3 and answering its calls until killed (at
        the end of the test) or until the hatcher ends the session: the running process, its
        answer line read."""
        joining = subprocess.Popen(
            [bw.program("hqlbpeer"), *self.login(self.parent), "join", str(version),
             *([CLUSTER] if version else []), "--name", peer_name(3), "--hold", "600"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def stop():
            if joining.poll() is None:
                joining.kill()
                joining.communicate()
        self.addCleanup(stop)
        first = joining.stdout.readline()
        self.assertTrue(first.startswith("answer status 0x00000000"), first)
        return joining

    def login(self, index, user=None, password_file=None):
        """The connection options of hqlbpeer and hqcall on hatcher index's LoadBalance port."""
        state = self.run_.state()
        hatcher = state["hatchers"][index]
        port = next(p for c, p in hatcher["ports"].items() if c.startswith("A5CN030"))
        return ["--host", hatcher["address"], "--port", str(port), "--tls", "--ca",
                state["peers"]["ca"], "--user", user or state["peers"]["login"],
                "--password-file", password_file or state["peers"]["passwordFile"]]

    def counters(self):
        found = self.run_.counters(self.parent)
        return {name: found.get(name, 0.0) for name in COUNTERS}


@needs_pam_pwdfile
class ClusterPeersProbeTest(ProbeCase):

    def test_the_negotiation_table(self):
        run = self.run_
        parent_name = run.hatcher(self.parent)["peerName"]
        parent, child = self.parent, self.child
        # (callee, version, caller's name, cluster) -> the answer and the parent's ActivePeers
        # after: the parent links a peer of the cluster once, whatever the version; a child sends
        # the caller to its parent (ProcessShutdown with the parent's name); a caller that is no
        # peer of the cluster links nothing; an unknown cluster is an invalid argument.
        rows = [
            (parent, 2, peer_name(3), CLUSTER, 0, 2),
            (parent, 2, peer_name(3), CLUSTER, 0, 2),  # not linked twice
            (parent, 1, peer_name(3), CLUSTER, 0, 2),
            (child, 2, peer_name(3), CLUSTER, PROCESS_SHUTDOWN, 2),
            (parent, 2, "A5HT0999.AZ000999_@elsewhere", CLUSTER, INVALID_ARG, 2),
            (parent, 2, peer_name(3), "A5LS0999.AW000999", INVALID_ARG, 2),
            (parent, 0, "A5HT0999.AZ000999_@elsewhere", None, NOT_AUTHORIZED, 2),
        ]
        for callee, version, name, cluster, answer, active in rows:
            with self.subTest(callee=callee, version=version, name=name, cluster=cluster):
                done = self.join(callee, version, name=name, cluster=cluster)
                if answer == PROCESS_SHUTDOWN:
                    self.assertIn(PROCESS_SHUTDOWN, done.stdout)
                    self.assertIn(parent_name, done.stdout)
                else:
                    self.assertEqual(answer_status(done), answer, done.stdout + done.stderr)
                self.assertEqual(run.counters(self.parent)["ActivePeers"], active)

    def test_the_caller_check_table(self):
        run = self.run_
        other = run.add_account("mallory", "not a peer 41")
        mallory = {"user": "mallory", "password_file": other}
        parent_name = run.hatcher(self.parent)["peerName"]
        # (opcode, data) of ServerChanged from the probe's peer, sent as another account and as
        # the cluster's, which is answered 0: the opcodes that disconnect, rename, reset or
        # refresh are the other's to send no more than any opcode is. The reset names the parent
        # itself, which keeps the role; the rename is one the parent has heard of.
        rows = [
            (14, ""),
            (18, "<Data><OldHost>peer-3</OldHost></Data>"),
            (20, f"<Data><NewParent>{parent_name}</NewParent></Data>"),
            (21, ""),
            (6, ""),
        ]
        for opcode, data in rows:
            with self.subTest(opcode=opcode):
                text = message(peer_name(3), opcode, data=data)
                self.assertEqual(run.send(self.parent, text, **mallory), NOT_AUTHORIZED)
                self.assertEqual(run.send(self.parent, text), 0, run.logs())
        # The joins in both forms and the remote start, as the other account. (A caller without
        # credentials gets no session over TCP at all: the hello is refused before any call.)
        for version in (2, 0):
            with self.subTest(join=version):
                refused = self.join(self.parent, version, **mallory)
                self.assertEqual(answer_status(refused), NOT_AUTHORIZED, refused.stdout)
        start = subprocess.run([bw.program("hqcall"), *self.login(self.parent, **mallory),
                                "HtcStartServer", instance_id(1), "0"],
                               capture_output=True, text=True, errors="replace", timeout=120)
        self.assertEqual(start.returncode, 1, start)
        self.assertIn("0x80bfd100", start.stderr)

    def test_the_opcode_table(self):
        run = self.run_
        self.holding_join(2)
        # (state of the probe's instance before, opcode, data) -> the changes of the parent's
        # cluster counters and peers. INITINFO first sets the state the rows begin from.
        rows = [
            ("any", 3, initinfo(), None),
            ("idle, no clients", 6, "", {"CurrentConnectedClients": 1,
                                         "TotalSuccessfulClients": 1}),
            ("one client", 4, "", {"CurrentConnectedClients": -1}),
            ("no client", 4, "", {}),  # never below 0
            ("no client", 1, "", {"CurrentPendingClients": 1}),
            ("one pending", 6, "", {"CurrentPendingClients": -1, "CurrentConnectedClients": 1,
                                    "TotalSuccessfulClients": 1}),
            ("one client", 1, "", {"CurrentPendingClients": 1}),
            ("one client, one pending", 11, "<Data>1</Data>", {"CurrentPendingClients": -1}),
            ("one client", 10, "", {"CurrentRunningServers": 1}),
            ("running, one client", 8, "", {}),
            ("stopping, one client", 5, "", {"CurrentConnectedClients": -1,
                                             "CurrentRunningServers": -1}),
            ("cleared", 19, f"<Data><UUID>{PROBE_UUID}</UUID></Data>",
             {"CurrentRunningServers": 1}),
            ("registered", 19, f"<Data><UUID>{PROBE_UUID}</UUID></Data>", {}),  # once
            ("running", 3, initinfo(2, current=2, pending=1, total=5),
             {"CurrentConnectedClients": 2, "CurrentPendingClients": 1}),
            # A state sent twice counts once; an idle state takes back the clients it held
            # (the running server is taken back by CLEAR, PROCESSENDED or a per-client
            # CLIENTREMOVED only).
            ("two clients, one pending", 3, initinfo(2, current=2, pending=1, total=5), {}),
            ("two clients, one pending", 3, initinfo(), {"CurrentConnectedClients": -2,
                                                        "CurrentPendingClients": -1}),
            ("idle, running", 5, "", {"CurrentRunningServers": -1}),
            # The sender leaves: its disconnect is queued and the parent counts one peer less.
            ("joined", 14, "", {"ActivePeers": -1}),
        ]
        for before, opcode, data, changes in rows:
            with self.subTest(before=before, opcode=opcode):
                was = self.counters()
                status = run.send(self.parent, message(peer_name(3), opcode, data=data))
                self.assertEqual(status, 0, run.logs())
                if changes is None:
                    continue
                expected = {k: float(v) for k, v in changes.items()}

                def changed():
                    now = self.counters()
                    return {k: now[k] - was[k] for k in COUNTERS if now[k] != was[k]}
                wait_for(changed, f"the parent's counters to change by {expected} from {was}",
                         until=lambda found: found == expected)

    def test_hostile_messages_are_refused_with_no_memory_error(self):
        run = self.run_
        hostile = [
            # An entity and a DTD.
            '<?xml version="1.0"?><!DOCTYPE Server [<!ENTITY x "6">]><Server><PeerID>'
            + peer_name(3) + f'</PeerID><ClusterID>{CLUSTER}</ClusterID><Opcode>&x;</Opcode>'
            '</Server>',
            # A UUID shorter than 36 characters.
            message(peer_name(3), 17, data="<Data><UUID>0123</UUID></Data>"),
            # A resource that is no XML.
            message(peer_name(3), 7, data="<Data><Resource>a</Resource></Data><Opcode>5"),
            "not xml at all",
            "<Server>" * 5000,
        ]
        for text in hostile:
            with self.subTest(text=text[:40]):
                self.assertEqual(run.send(self.parent, text), MESSAGE_INVALID, run.logs())
        run.assert_clean_logs()


@needs_pam_pwdfile
class ClusterPeersVersionZeroTest(ProbeCase):
    """A peer that speaks only the first LoadBalance version: it is sent the HatcherID form, and
    the opcodes that form has no template for stop at the sender with 0x803fc003."""

    def test_a_v0_peer_gets_the_hatcher_id_form(self):
        run = self.run_
        joining = self.holding_join(0)
        # The probe's instance runs, and a client may go only there: the parent tells the
        # owner, in the form a v0 peer reads.
        self.assertEqual(run.send(self.parent, message(peer_name(3), 10)), 0, run.logs())
        placed = run.call("GetRedirectInstance", CLUSTER, instance_id(3), index=self.parent)
        self.assertEqual(placed.returncode, 0, placed.stderr + run.logs())
        self.assertIn("peer-3", placed.stdout)
        down = run.down()
        out, _ = joining.communicate(timeout=120)
        self.assertIn("<HatcherID>", out)
        self.assertNotIn("<PeerID>", out)
        # Leaving, the parent cannot send opcode 14 to a v0 peer: refused before it crosses.
        self.assertIn(f"A message to a peer failed: {peer_name(3)}: 0x803fc003",
                      run.hatcher_log(self.parent))
        self.assertEqual(down[0], 0, run.logs())
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
