#!/usr/bin/env python3
"""The threads that run remote calls are bounded for the whole process and for each caller
(--call-threads): a caller that is no administrator opens 100 connections and makes 8 calls on
each that srvhatch cannot finish soon (AddLoadBalancer with a LoadBalance reference of the
caller's own, which srvhatch calls back and the caller never answers). srvhatch takes on no more
of them than the caller's share and refuses the others as busy at once; its thread count stays
under the bound --help gives (the caller's share, one reading thread per connection, and its own
threads); its other ports answer meanwhile, its threads go back once the callers close, and it
exits 0 at SIGTERM. Run as root, srvhatch is put in a pids control group whose task limit is below
what a thread for every call would take, so that a thread it could not start would show."""

import os
import signal
import struct
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hqcall_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

BUSY = 0x803FCFB9
LOAD_BALANCE = uuid.UUID("EB9520D2-657A-11D5-8861-00C04F48BC53")
ADD_LOAD_BALANCER = 3
INTERFACE_ARG = 16
CALL_THREADS = 32
CALLER_SHARE = 8       # a quarter of CALL_THREADS, never fewer than 8
CONNECTIONS = 100
CALLS_EACH = 8
SLACK = 24             # threads that come and go: the opening of a connection, the reaper, timers
CGROUP = "/sys/fs/cgroup/pids"


def threads_of(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError(f"no thread count for {pid}")


def own_load_balance():
    """An interface argument: a reference this caller exports (export 1, sent by its exporter),
    which srvhatch calls."""
    return bytes([INTERFACE_ARG, 0]) + struct.pack("<I", 1) + rw.guid(LOAD_BALANCE)


class TaskLimit:
    """A pids control group with a task limit of its own, for one process (root only)."""

    def __init__(self, pid, most):
        self.path = os.path.join(CGROUP, f"hq-e2e-call-threads-{os.getpid()}")
        os.mkdir(self.path)
        with open(os.path.join(self.path, "pids.max"), "w") as limit:
            limit.write(str(most))
        with open(os.path.join(self.path, "cgroup.procs"), "w") as procs:
            procs.write(str(pid))

    def remove(self):
        """After the process ended; a group still holding tasks is left to the system."""
        try:
            os.rmdir(self.path)
        except OSError:
            pass


def task_limit_possible():
    return os.geteuid() == 0 and os.access(CGROUP, os.W_OK)


class CallThreadsTest(hqcall_test.HqcallCase):
    def setUp(self):
        super().setUp()
        self.hatcher = self.serve("# nobody administers\n",
                                  extra=("--call-threads", str(CALL_THREADS)))
        self.pid = self.hatcher.process.pid

    def load_balance(self):
        peer = rw.Peer.local(self.socket, timeout=30)
        self.addCleanup(peer.close)
        root, _ = peer.session()
        peer.send(rw.query(root, LOAD_BALANCE, request=1))
        kind, request, body = peer.read_frame()
        self.assertEqual((kind, request), (rw.REPLY, 1), body)
        return peer, rw.reference_of(body)

    def test_one_callers_slow_calls_take_its_share_of_threads_and_no_more(self):
        idle = threads_of(self.pid)
        bound = idle + CONNECTIONS + CALLER_SHARE + SLACK
        limit = None
        if task_limit_possible():
            # Below what a thread for each call would take (about 900 more).
            limit = TaskLimit(self.pid, bound + 8)
            self.addCleanup(limit.remove)
        peers = [self.load_balance() for _ in range(CONNECTIONS)]
        started = time.monotonic()
        for peer, lb in peers:
            for i in range(CALLS_EACH):
                peer.send(rw.call(lb, LOAD_BALANCE, ADD_LOAD_BALANCER, own_load_balance(), 1,
                                  request=100 + i))
        # Every call is either refused at once as busy, or taken on: srvhatch then calls the
        # caller's reference back, and the call waits for an answer that never comes.
        refused = taken = 0
        for peer, _ in peers:
            for _ in range(CALLS_EACH):
                kind, request, body = peer.read_frame()
                if kind == rw.ERROR:
                    self.assertEqual(rw.error_of(body), BUSY, (request, body))
                    refused += 1
                else:
                    self.assertEqual(kind, rw.CALL, (kind, request, body))
                    taken += 1
        self.assertEqual(refused + taken, CONNECTIONS * CALLS_EACH)
        self.assertLessEqual(taken, CALLER_SHARE)
        self.assertGreater(taken, 0)
        held = threads_of(self.pid)
        self.assertLess(held, bound, self.hatcher.text())
        print(f"threads idle {idle}, with {CONNECTIONS} connections x {CALLS_EACH} slow calls "
              f"{held} (bound {bound}), answered in {time.monotonic() - started:.1f} s",
              file=sys.stderr)

        # The other ports still serve.
        self.assertTrue(harness.accepting(self.operator))
        self.assertTrue(harness.accepting(self.uuid))
        for peer, _ in peers:
            peer.close()
        # A call of another connection is served once the slow ones are gone, and the threads
        # they held go back (idle ones end after 2 s).
        wait_for(lambda: self.call("Refresh").returncode == 1, "an hqcall served again",
                 detail=self.hatcher.text)
        wait_for(lambda: threads_of(self.pid) <= idle + 4, "the call threads to go back",
                 seconds=20, detail=lambda: f"{threads_of(self.pid)} threads, idle {idle}")
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())


if __name__ == "__main__":
    harness.main()
