#!/usr/bin/env python3
"""Launched servers that connect back and then stall hold no callback thread of srvhatch: on the
sample configuration, procsvc1 runs unanswering_server.py, which connects back with its launch's
proof and then says nothing more.
- Sixteen that never answer the request forwarded to them, with sixteen Bridge requests sent in
  half, all held at once: an hqconnect client's launch of workspace1 (hqserver) gets its greeting
  and its line back and its stream ends, well within the 30 seconds the hatcher waits for an
  answer; and the held ones are all still held then.
- Sixteen that take their client and never welcome their registration: the same launch is
  served while they are all still held; at the welcome's deadline each is ended, and counted as
  a server that failed (the served one as one that ended)."""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import silent_peers_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from tcp_queues import ended_by_peer  # noqa: E402
from waiting import wait_for  # noqa: E402

UNANSWERING = 16
HALF_SENT = 16
# How long the hatcher waits for a launched server's answer (HQ_LISTENER_READ_TIMEOUT_MS).
STALL_SECONDS = 30
FAKE_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unanswering_server.py")
# The system's interpreter: a root srvhatch launches as nobody, who may not reach one kept under
# root's home.
PYTHON = "/usr/bin/python3"


class StalledServersTest(silent_peers_test.HeldPeersCase):
    def witness(self):
        """Where the unanswering servers tell the test that they got their request. Bound at
        once to a port the system chooses: nothing else is to bind it later."""
        sock = socket.create_server(("127.0.0.1", 0), backlog=UNANSWERING)
        sock.settimeout(silent_peers_test.CLIENT_SECONDS)
        self.addCleanup(sock.close)
        return sock

    def told(self, witness):
        """A server's word, read whole from its connection, which stays open while it holds."""
        told, _ = witness.accept()
        self.addCleanup(told.close)
        told.settimeout(silent_peers_test.CLIENT_SECONDS)
        line = b""
        while not line.endswith(b"\n"):
            chunk = told.recv(4096)
            self.assertTrue(chunk, (line, self.hatcher.text()))
            line += chunk
        cid, request = line.split()
        return told, int(cid), bytes.fromhex(request.decode())

    def stall(self, witness):
        """UNANSWERING clients of procsvc1, each waiting for a server of its own, which told the
        witness that it stalls: (the clients, the servers' word)."""
        forwarded = bw.request(server="procsvc1")
        waiting = []
        for _ in range(UNANSWERING):
            sock = socket.create_connection(("127.0.0.1", self.ports[3]),
                                            timeout=silent_peers_test.CLIENT_SECONDS)
            self.addCleanup(sock.close)
            sock.sendall(forwarded)
            waiting.append(sock)
        told = [self.told(witness) for _ in range(UNANSWERING)]
        self.assertEqual({request for _, _, request in told}, {forwarded})
        self.assertEqual(len({cid for _, cid, _ in told}), UNANSWERING)
        return waiting, told

    def fake_server(self, witness, *extra):
        return " ".join((PYTHON, FAKE_SERVER, "--tell", str(witness.getsockname()[1])) + extra)

    def test_a_launch_is_served_while_servers_do_not_answer_and_requests_are_half_sent(self):
        witness = self.witness()
        self.start_hatcher(
            "--first-message-timeout", silent_peers_test.FIRST_MESSAGE_SECONDS,
            procsvc_command=self.fake_server(witness))
        halves, _ = self.hold_half_sent(HALF_SENT)
        waiting, told = self.stall(witness)

        began = time.monotonic()
        pid = self.assert_served(self.hello())
        took = time.monotonic() - began
        print(f"\nlaunch served in {took:.3f} s beside {UNANSWERING} unanswering servers and "
              f"{HALF_SENT} half-sent requests", file=sys.stderr)
        self.assertLess(took, STALL_SECONDS, self.hatcher.text())
        held = {
            "half-sent request": halves,
            "client waiting for an unanswering server": waiting,
            "unanswering server": [sock for sock, _, _ in told],
        }
        for name, socks in held.items():
            self.assertEqual([sock for sock in socks if ended_by_peer(sock)], [],
                             (name, self.hatcher.text()))
        bw.wait_ended(pid)
        self.stop(self.hatcher)
        wait_for(lambda: all(ended_by_peer(sock) for sock, _, _ in told),
                 "the unanswering servers to end with the hatcher")

    def test_a_launch_is_served_while_servers_never_welcome_their_registration(self):
        witness = self.witness()
        rux_socket = os.path.join(self.dir.name, "rux.sock")
        access = self.write(f"admin {admin_test.USER}\n", "rux-access", 0o600)
        self.start_hatcher("--rux-socket", rux_socket,
                           procsvc_command=self.fake_server(witness, "--welcome", "never"),
                           env=dict(os.environ, HQ_RUX_ACCESS=access))
        _, told = self.stall(witness)
        stalled = [sock for sock, _, _ in told]

        pid = self.assert_served(self.hello())
        self.assertEqual([sock for sock in stalled if ended_by_peer(sock)], [],
                         self.hatcher.text())
        bw.wait_ended(pid)
        wait_for(lambda: all(ended_by_peer(sock) for sock in stalled),
                 "the servers that never welcomed to be ended at the deadline",
                 seconds=silent_peers_test.CLIENT_SECONDS, detail=self.hatcher.text)
        counters = wait_for(lambda: admin_test.socket_counters(self, rux_socket),
                            "every server's end counted",
                            until=lambda c: c["SRVHATCH.ServersRunning"] == "0",
                            detail=self.hatcher.text)
        self.assertEqual((counters["SRVHATCH.ServersLaunched"], counters["SRVHATCH.ServersFailed"]),
                         (str(UNANSWERING + 1), str(UNANSWERING)), self.hatcher.text())
        self.stop(self.hatcher)


if __name__ == "__main__":
    harness.main()
