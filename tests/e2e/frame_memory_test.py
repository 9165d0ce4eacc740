#!/usr/bin/env python3
"""A call frame counts against --call-memory-limit from its header on, not once it is whole: 64
connections each send the header of a call frame of 16 MiB and all of its body but the last byte,
under --call-memory-limit 64. srvhatch takes room for as many as fit and refuses the others at
once with HQ_E_RUX_MEMORY_BOUND (before their bodies come, which it reads and drops); the frames
that never end are ended with their connections at the first-message time-out. Its resident
memory grows by little more than the bound at its highest, and a call of another connection is
answered while the frames are held."""

import os
import select
import signal
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_memory_test  # noqa: E402
import hqcall_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

MEMORY_BOUND = call_memory_test.MEMORY_BOUND
LIMIT_MIB = 64
CONNECTIONS = 64
BODY = (16 << 20) - 64     # the largest body a frame may have is 16 MiB
FRAME_SECONDS = 3          # --first-message-timeout: also how long a frame may take
GROWTH_MIB = 100           # the bound, and what reading and dropping the refused bodies take


class FrameMemoryTest(hqcall_test.HqcallCase):
    def setUp(self):
        super().setUp()
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=f"{sanitizer}:quarantine_size_mb=4".lstrip(":"))
        self.hatcher = self.serve(f"admin {hqcall_test.USER}\n",
                                  extra=("--call-memory-limit", str(LIMIT_MIB),
                                         "--first-message-timeout", str(FRAME_SECONDS)),
                                  env=env)

    def administration(self):
        peer, admin = call_memory_test.CallMemoryTest.administration(self)
        peer.sock.settimeout(60)
        return peer, admin

    def refusals(self, peers, expected):
        """The peers that get an error frame: all that come within 10 s, and 0.5 s more once
        `expected` came."""
        waiting = {peer.sock: peer for peer in peers}
        refused = []
        deadline = time.monotonic() + 10
        while waiting and time.monotonic() < deadline:
            ready, _, _ = select.select(list(waiting), [], [], deadline - time.monotonic())
            for sock in ready:
                peer = waiting.pop(sock)
                kind, request, body = peer.read_frame()
                self.assertEqual((kind, request, rw.error_of(body)), (rw.ERROR, 7, MEMORY_BOUND))
                refused.append(peer)
            if len(refused) >= expected:
                deadline = min(deadline, time.monotonic() + 0.5)
        return refused

    def test_frames_still_arriving_count_and_end_at_their_deadline(self):
        peers = [self.administration() for _ in range(CONNECTIONS)]
        watch = call_memory_test.RssWatch(self.hatcher.process.pid)
        started = time.monotonic()
        for peer, admin in peers:
            # Refresh with one string argument that fills the body.
            units = (BODY - 32) // 2
            args = bytes([10]) + struct.pack("<I", units)
            head = rw.call(admin, rw.HATCHER_ADMINISTRATION, 3, args, 1, request=7)
            length = len(head) - rw.HEADER.size + units * 2
            head = rw.HEADER.pack(length, rw.CALL, 0, 0, 7) + head[rw.HEADER.size:]
            peer.send(head)
            peer.body_left = length - (len(head) - rw.HEADER.size)
        # Those that do not fit are refused before their bodies are sent.
        refused = self.refusals([peer for peer, _ in peers], CONNECTIONS - LIMIT_MIB // 16)
        admitted = CONNECTIONS - len(refused)
        self.assertLessEqual(admitted, LIMIT_MIB // 16, "more frames than the bound holds")
        self.assertGreater(len(refused), CONNECTIONS - LIMIT_MIB // 16 - 1)

        def send_body(peer):
            zero = bytes(1 << 20)
            left = peer.body_left - 1  # all but the last byte
            while left > 0:
                part = min(left, len(zero))
                peer.send(zero[:part])
                left -= part

        senders = [threading.Thread(target=send_body, args=(peer,), daemon=True)
                   for peer, _ in peers]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        # Meanwhile another connection's call is answered.
        answer = self.call("Refresh")
        self.assertEqual(answer.returncode, 0, (answer, self.hatcher.text()))
        # Every frame that never ends ends its connection at its deadline.
        for peer, _ in peers:
            peer.sock.settimeout(0.01)
        wait_for(lambda: all(peer.closed() for peer, _ in peers),
                 "the connections of unfinished frames to end", detail=self.hatcher.text)
        grown = watch.grown_mib()
        print(f"{admitted} frames admitted, {len(refused)} refused; highest growth {grown:.0f} MiB;"
              f" all ended after {time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertLess(grown, GROWTH_MIB, self.hatcher.text())
        self.assertIsNone(self.hatcher.process.poll())
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())


if __name__ == "__main__":
    harness.main()
