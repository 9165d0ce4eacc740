#!/usr/bin/env python3
"""Peers that say too little do not keep srvhatch from serving others, on the sample
configuration (workspace1 given the sample's login, as bridge_hello_test does):
- sixteen Bridge requests sent in part and held open: meanwhile hqconnect clients reach servers
  launched for them, get their line back and see their stream end, while the sixteen are still
  held; the rest of one of them then still launches its server;
- the Connect Back port flooded with silent connections, more than --connect-back-connections:
  the oldest are closed for the newcomers, and a launch still completes."""

import concurrent.futures
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from tcp_queues import ended_by_peer, send_piece  # noqa: E402
from waiting import wait_for  # noqa: E402

HALF_SENT = 16
LAUNCHED = 8
CONNECT_BACK_BOUND = 8
FLOOD = 3 * CONNECT_BACK_BOUND
# Long enough that no peer of the test reaches its first-message deadline while the test runs: the
# half-sent requests must be held because the hatcher waits for them, not cut.
FIRST_MESSAGE_SECONDS = "600"
# How long a client may take end to end on a loaded machine under the sanitizers: a bound on how
# long a failure takes to show, not a speed asked for.
CLIENT_SECONDS = 120



def read_line(sock):
    sock.settimeout(CLIENT_SECONDS)
    line = b""
    while not line.endswith(b"\n"):
        line += bw.read_exact(sock, 1)
    return line


class HeldPeersCase(bridge_launch_test.LaunchCase):
    """srvhatch on the sample, with peers held while hqconnect clients are served."""

    def start_hatcher(self, *extra, **sample):
        # Who the server runs as is bridge_launch_user_test's matter: a root srvhatch may launch
        # as root.
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        self.hatcher = bw.start_sample(self, extra=root + extra, workspace_login=True, **sample)

    def client(self):
        sock = socket.create_connection(("127.0.0.1", self.ports[2]), timeout=CLIENT_SECONDS)
        self.addCleanup(sock.close)
        return sock

    def hello(self):
        return bw.hqconnect("--host", "127.0.0.1", "--port", str(self.ports[2]), "--server",
                            "workspace1", stdin=b"hello\n", timeout=CLIENT_SECONDS)

    def assert_served(self, done):
        """The greeting of a server launched for this client and its line back, the stream ended
        (hqconnect returned); the server's pid."""
        self.assertEqual(done.returncode, 0, (done, self.hatcher.text()))
        pid = bw.greeting_pid(done.stdout)
        self.assertIsNotNone(pid, done)
        self.assertEqual(done.stdout, b"hqserver workspace %d\nhello\n" % pid, done)
        return pid

    def hold_half_sent(self, count):
        """Clients that each sent half a request for workspace1, which the hatcher has read."""
        request = bw.request(server="workspace1")
        held = [self.client() for _ in range(count)]
        for sock in held:
            send_piece(sock, request[:len(request) // 2])
        return held, request


class SilentPeersTest(HeldPeersCase):
    def test_launches_are_served_while_requests_are_half_sent(self):
        self.start_hatcher("--first-message-timeout", FIRST_MESSAGE_SECONDS)
        held, request = self.hold_half_sent(HALF_SENT)

        with concurrent.futures.ThreadPoolExecutor(max_workers=LAUNCHED) as pool:
            done = list(pool.map(lambda _: self.hello(), range(LAUNCHED)))
        pids = {self.assert_served(one) for one in done}
        self.assertEqual(len(pids), LAUNCHED)
        for pid in pids:
            bw.wait_ended(pid)
        self.assertEqual([sock for sock in held if ended_by_peer(sock)], [], self.hatcher.text())

        # Still waited for: the rest of a request launches its server.
        held[0].sendall(request[len(request) // 2:])
        pid = bw.greeting_pid(read_line(held[0]))
        self.assertIsNotNone(pid, self.hatcher.text())
        held[0].close()
        self.assert_reaped(self.hatcher, pid)
        self.stop(self.hatcher)

    def test_a_launch_completes_with_the_connect_back_port_flooded(self):
        self.start_hatcher("--connect-back-connections", str(CONNECT_BACK_BOUND))
        # The Connect Back port, chosen by the system, from a first launch's command line.
        first = self.client()
        first.sendall(bw.request(server="workspace1"))
        pid = bw.greeting_pid(read_line(first))
        self.assertIsNotNone(pid, self.hatcher.text())
        spp = int(bw.command_parms(pid)["spp"])
        first.close()
        bw.wait_ended(pid)

        flood = []
        for _ in range(FLOOD):
            sock = socket.create_connection(("127.0.0.1", spp), timeout=CLIENT_SECONDS)
            self.addCleanup(sock.close)
            flood.append(sock)
        oldest = flood[:FLOOD - CONNECT_BACK_BOUND]
        wait_for(lambda: all(map(ended_by_peer, oldest)),
                 "the oldest silent connections closed for the newcomers", detail=self.hatcher.text)

        self.assert_reaped(self.hatcher, self.assert_served(self.hello()))
        self.stop(self.hatcher)


if __name__ == "__main__":
    harness.main()
