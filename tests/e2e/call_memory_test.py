#!/usr/bin/env python3
"""The memory of remote calls in flight is bounded by --call-memory-limit: a caller that is no
administrator pipelines calls larger than a connection's share of the bound on several
connections at once. Each such call is refused with HQ_E_RUX_MEMORY_BOUND, its connection stays
and answers an ordinary call afterwards, srvhatch stays up and serves hqcall, and its resident
memory grows by less than the bound plus a generous margin while the calls pour in."""

import os
import signal
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hqcall_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402

MEMORY_BOUND = 0x803FCFD3
LIMIT_MIB = 16           # a connection's share: 4 MiB
CALL_UNITS = 3 << 20     # UTF-16 units: 6 MiB of argument per call, beyond a connection's share
CALLS_EACH = 16
PEERS = 4                # 384 MiB sent in all
MARGIN_MIB = 128         # frames being read, buffers, the allocator's own


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


class RssWatch:
    """The highest resident size of a process seen while it runs, looked at every few ms."""

    def __init__(self, pid):
        self.pid, self.done = pid, threading.Event()
        self.base = self.highest = resident_kib(pid)
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.wait(0.005):
            self.highest = max(self.highest, resident_kib(self.pid))

    def grown_mib(self):
        """Stops watching: how far the highest size seen is above the first."""
        self.done.set()
        self.thread.join()
        return (self.highest - self.base) / 1024


def send_large_calls(peer, admin):
    """Refresh with a string argument beyond a connection's share, request ids 100 and on."""
    call = rw.call(admin, rw.HATCHER_ADMINISTRATION, 3, bytes([10]) + rw.text("x" * CALL_UNITS),
                   1)
    for i in range(CALLS_EACH):
        peer.send(call[:8] + struct.pack("<I", 100 + i) + call[12:])


class CallMemoryTest(hqcall_test.HqcallCase):
    def setUp(self):
        super().setUp()
        # The address sanitizer keeps freed blocks in a quarantine of its own (256 MiB): that is
        # not memory the calls hold, so it is kept small here.
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=f"{sanitizer}:quarantine_size_mb=4".lstrip(":"))
        self.hatcher = self.serve("# nobody administers\n",
                                  extra=("--call-memory-limit", str(LIMIT_MIB)), env=env)

    def administration(self):
        peer = rw.Peer.local(self.socket, timeout=60)
        self.addCleanup(peer.close)
        root, _ = peer.session()
        peer.send(rw.query(root, rw.HATCHER_ADMINISTRATION, request=1))
        kind, request, body = peer.read_frame()
        self.assertEqual((kind, request), (rw.REPLY, 1), body)
        return peer, rw.reference_of(body)

    def test_pipelined_large_calls_are_refused_and_memory_stays_bounded(self):
        peers = [self.administration() for _ in range(PEERS)]
        watch = RssWatch(self.hatcher.process.pid)
        senders = [threading.Thread(target=send_large_calls, args=pair, daemon=True)
                   for pair in peers]
        for sender in senders:
            sender.start()
        for peer, _ in peers:
            answers = [peer.read_frame() for _ in range(CALLS_EACH)]
            self.assertEqual([(kind, request, rw.error_of(body)) for kind, request, body in answers],
                             [(rw.ERROR, 100 + i, MEMORY_BOUND) for i in range(CALLS_EACH)])
        for sender in senders:
            sender.join()
        self.assertLess(watch.grown_mib(), LIMIT_MIB + MARGIN_MIB, self.hatcher.text())

        # Each connection still answers an ordinary call: Refresh, which a caller that is no
        # administrator is refused by its reply's status, not by the transport.
        for peer, admin in peers:
            peer.send(rw.call(admin, rw.HATCHER_ADMINISTRATION, 3, request=200))
            kind, request, body = peer.read_frame()
            self.assertEqual((kind, request), (rw.REPLY, 200), body)
            self.assertNotEqual(rw.reply_status(body), MEMORY_BOUND)
        answer = self.call("Refresh")
        self.assertEqual(answer.returncode, 1, answer)
        self.assertIsNone(self.hatcher.process.poll())
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())


if __name__ == "__main__":
    harness.main()
