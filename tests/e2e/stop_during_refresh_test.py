#!/usr/bin/env python3
"""SIGTERM while operators loop "refresh" and UUID clients run: srvhatch stops cleanly (status 0,
nothing reported by a sanitizer, every port closed) every time, over a bounded number of rounds
with the signal at different moments."""

import os
import random
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

PASSWORD = b"e2e-operator"
ROUNDS = 8
OPERATORS = 3
UUID_CLIENTS = 3
REFRESHING = 'Operator command "refresh"'


def refresh_loop(port, stop):
    """Logs in and asks for refreshes until the hatcher goes away or the round ends."""
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(PASSWORD + b"\r")
                while not stop.is_set():
                    if not s.recv(4096):
                        break
                    s.sendall(b"refresh\r")
        except OSError:
            time.sleep(0.01)


def uuid_loop(port, stop):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"\x07" + struct.pack("<HI", 1, 64))
                while s.recv(65536):
                    pass
        except OSError:
            time.sleep(0.01)


class StopDuringRefreshTest(harness.HatcherCase):
    def test_sigterm_amid_refreshes_stops_cleanly_every_time(self):
        rng = random.Random(26)
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number):
                operator, uuid, bridge = harness.free_ports(3)
                hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, [bridge])))
                self.assertTrue(hatcher.wait_ready(), hatcher.text())
                stop = threading.Event()
                clients = [threading.Thread(target=refresh_loop, args=(operator, stop))
                           for _ in range(OPERATORS)]
                clients += [threading.Thread(target=uuid_loop, args=(uuid, stop))
                            for _ in range(UUID_CLIENTS)]
                for client in clients:
                    client.start()
                try:
                    # Once refreshes are running, at a moment that differs per round.
                    wait_for(lambda: REFRESHING in hatcher.text(), "an operator's refresh",
                             detail=hatcher.text)
                    time.sleep(rng.uniform(0.05, 0.6))
                    hatcher.process.send_signal(signal.SIGTERM)
                    code = hatcher.finish(timeout=60)
                finally:
                    stop.set()
                    for client in clients:
                        client.join(timeout=30)
                self.assert_clean(hatcher, code)
                self.assertIn(REFRESHING, hatcher.text())
                for port in (operator, uuid, bridge):
                    self.assertFalse(harness.accepting(port), f"port {port} still open")


if __name__ == "__main__":
    harness.main()
