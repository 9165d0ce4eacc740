#!/usr/bin/env python3
"""The threads that run remote calls are bounded for the whole process and for each caller
(--call-threads): a caller that is no administrator opens 100 connections and on each pipelines
calls and reads none of the answers, so that srvhatch's answers fill the socket and 8 calls of each
connection wait to send theirs (slow calls: they hold a thread until the send time-out). srvhatch
takes on no more of them at once than the caller's share and refuses the others as busy, its
thread count stays under the bound --help gives (the caller's share, one reading thread per
connection, and its own threads), its other ports answer meanwhile, its threads go back once the
callers close, and it exits 0 at SIGTERM. Run as root, srvhatch is put in a pids control group
whose task limit is below what a thread for every slow call would take, so that a thread it
could not start would show (it used to end the process)."""

import os
import signal
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_memory_test  # noqa: E402
import hqcall_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

BUSY = 0x803FCFB9
SERVER_INFORMATION = uuid.UUID("C417A083-3C57-48CB-A506-778C2BBF33EE")
IS_ADMINISTRATOR = 5
CALL_THREADS = 32
CALLER_SHARE = 8       # a quarter of CALL_THREADS, never fewer than 8
CONNECTIONS = 100
CALLS_EACH = 8
FILL = 600             # answers that fill a local socket's send buffer (each costs a buffer)
SLACK = 80             # threads that come and go: a call ending, a reading handed on, an opening
ROOM = 100             # the task limit above the bound: far below a thread for each slow call
CGROUP = "/sys/fs/cgroup/pids"


def threads_of(pid):
    return call_memory_test.status_number(pid, "Threads")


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
        """Tasks still in the group go back to the root group first."""
        try:
            with open(os.path.join(self.path, "cgroup.procs")) as procs:
                left = procs.read().split()
            for pid in left:
                with open(os.path.join(CGROUP, "cgroup.procs"), "w") as root:
                    root.write(pid)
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

    def server_information(self):
        peer = rw.Peer.local(self.socket, timeout=30)
        self.addCleanup(peer.close)
        root, _ = peer.session()
        peer.send(rw.query(root, SERVER_INFORMATION, request=1))
        kind, request, body = peer.read_frame()
        self.assertEqual((kind, request), (rw.REPLY, 1), body)
        return peer, rw.reference_of(body)

    def highest_threads(self, settle=2.0):
        """The most threads srvhatch had, looked at until the count stayed the same `settle` s."""
        highest = last = threads_of(self.pid)
        steady_since = time.monotonic()
        deadline = steady_since + 60
        while time.monotonic() - steady_since < settle and time.monotonic() < deadline:
            time.sleep(0.05)
            now = threads_of(self.pid)
            highest = max(highest, now)
            if now != last:
                last, steady_since = now, time.monotonic()
        return highest

    def test_one_callers_slow_calls_take_its_share_of_threads_and_no_more(self):
        idle = threads_of(self.pid)
        bound = idle + CONNECTIONS + CALLER_SHARE + SLACK
        if task_limit_possible():
            # Far below what a thread for each slow call would take (about 900 more).
            limit = TaskLimit(self.pid, bound + ROOM)
            self.addCleanup(limit.remove)
        peers = [self.server_information() for _ in range(CONNECTIONS)]
        started = time.monotonic()
        for peer, info in peers:
            calls = b"".join(rw.call(info, SERVER_INFORMATION, IS_ADMINISTRATOR, request=100 + i)
                             for i in range(FILL + CALLS_EACH))
            peer.send(calls)
        held = self.highest_threads()
        print(f"threads idle {idle}, with {CONNECTIONS} connections of unread answers {held} "
              f"(bound {bound}) after {time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertLess(held, bound, self.hatcher.text())
        self.assertIsNone(self.hatcher.process.poll(), self.hatcher.text())
        # The other ports still serve.
        self.assertTrue(harness.accepting(self.operator))
        self.assertTrue(harness.accepting(self.uuid))

        # Every call was answered (the method's answer, or busy). Every connection is read at
        # once: one left unread for the send time-out would be ended, as it should.
        kinds = [None] * len(peers)

        def drain(index, peer):
            kinds[index] = [peer.read_frame() for _ in range(FILL + CALLS_EACH)]

        readers = [threading.Thread(target=drain, args=(i, peer), daemon=True)
                   for i, (peer, _) in enumerate(peers)]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        busy = 0
        for frames in kinds:
            self.assertIsNotNone(frames, "a connection ended before all its answers came")
            for kind, request, body in frames:
                self.assertIn(kind, (rw.REPLY, rw.ERROR), (kind, request, body))
                busy += kind == rw.ERROR and rw.error_of(body) == BUSY
        self.assertGreater(busy, 0)
        for peer, _ in peers:
            peer.close()
        # A call of a new connection is served, and the threads go back (idle ones end after 2 s).
        answer = self.call("Refresh")
        self.assertEqual(answer.returncode, 1, (answer, self.hatcher.text()))
        wait_for(lambda: threads_of(self.pid) <= idle + 4, "the call threads to go back",
                 seconds=20, detail=lambda: f"{threads_of(self.pid)} threads, idle {idle}")
        print(f"{busy} calls refused as busy; {time.monotonic() - started:.1f} s in all",
              file=sys.stderr)
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())


if __name__ == "__main__":
    harness.main()
