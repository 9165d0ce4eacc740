#!/usr/bin/env python3
"""Connections that never finish their first message cost srvhatch little, and it gives the memory
back once they go: 6,000 connections to the own Rux port each send their Bridge request, the
remote-call opening and the start of a hello that announces 60,000 bytes, and wait. srvhatch's resident memory grows by less than 100 MiB while they are held (what an
unfinished first message holds grows with what came, not a block set aside for a whole one), and
comes back to within 30 MiB of where it started once they have closed: the test waits for that
with a deadline of a minute instead of sleeping a fixed minute."""

import os
import resource
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import call_memory_test  # noqa: E402
import remote_wire as rw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

CONNECTIONS = 6000
# The Bridge request that names no server, the remote-call opening, and the first bytes of a
# hello whose header announces a body of 60,000 bytes.
UNFINISHED = (rw.BRIDGE_NO_SERVER + rw.OPENING + rw.HEADER.pack(60000, rw.HELLO, 0, 0, 0)
              + bytes(16))
HELD_GROWTH_MIB = 100
RETURNED_MIB = 30


def open_files_for(count):
    """Raises this process's open-file limit so that `count` sockets fit; false if it cannot."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 256
    if soft >= want:
        return True
    if hard != resource.RLIM_INFINITY and hard < want:
        return False
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return True


class PreloginMemoryTest(harness.HatcherCase):
    def test_unfinished_first_messages_cost_little_and_give_memory_back(self):
        if not open_files_for(CONNECTIONS):
            self.skipTest(f"{CONNECTIONS} sockets do not fit the open-file limit")
        operator, uuid_port = harness.free_ports(2)
        config = self.write(harness.ldif("localhost", operator, uuid_port, []))
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=f"{sanitizer}:quarantine_size_mb=4".lstrip(":"))
        hatcher = self.start(config, "--port-connections", str(CONNECTIONS + 100), env=env)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        pid = hatcher.process.pid
        start = call_memory_test.resident_kib(pid) / 1024

        started = time.monotonic()
        held = []
        try:
            for _ in range(CONNECTIONS):
                sock = socket.create_connection(("127.0.0.1", operator), timeout=10)
                sock.sendall(rw.BRIDGE_NO_SERVER)
                held.append(sock)
            # The rest comes once the request has been taken: the hello is gathered by itself.
            for sock in held:
                sock.sendall(UNFINISHED[len(rw.BRIDGE_NO_SERVER):])
            # What srvhatch holds once it has taken every one of them.
            wait_for(lambda: len(os.listdir(f"/proc/{pid}/fd")), "every connection accepted",
                     until=lambda fds: fds >= CONNECTIONS)
            watch = call_memory_test.RssWatch(pid)
            time.sleep(2)  # bounds a measurement, not a wait for a state: the reads come meanwhile
            peak = watch.base / 1024 + watch.grown_mib()
        finally:
            for sock in held:
                sock.close()
        grown = peak - start
        self.assertLess(grown, HELD_GROWTH_MIB, hatcher.text())
        back = wait_for(lambda: call_memory_test.resident_kib(pid) / 1024,
                        "the memory to come back", seconds=60,
                        until=lambda mib: mib - start < RETURNED_MIB)
        print(f"start {start:.0f} MiB, {CONNECTIONS} held {peak:.0f} MiB, after {back:.0f} MiB;"
              f" {time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertIsNone(hatcher.process.poll())
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())


if __name__ == "__main__":
    harness.main()
