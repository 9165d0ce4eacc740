#!/usr/bin/env python3
"""Connect Back end to end: srvhatch on the sample configuration launches hqserver for a raw
Bridge client and holds the launch pending (hqserver --delay-connect-back), while the test, as
another process on the same machine, speaks to the Connect Back port (spp) with the pending
launch's child id (cid), both read from the launched server's command line in /proc. A hello
without the launch's proof, or with a wrong one, is refused and the waiting client is not handed
over: it gets its own server's greeting once that server connects back. A 0x82 hello split over
two writes is read whole, a huge 0x82 length is refused at once, a server of an older version
refuses the waiting client with 0x803ff118 (and the next version-2 request gets 0x803ff14a at
once), a server newer than none of the client's gets 0x803ff14b, and a server that answers the
forwarded request with a nonzero byte gets the client 0x803ff119."""

import os
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from tcp_queues import send_piece  # noqa: E402
from waiting import wait_for  # noqa: E402

DELAY_MS = 4000


def hello(cid, major=2, minor=0, host=None):
    if host is None:
        return struct.pack("<BBBI", 0x81, major, minor, cid)
    encoded = host.encode("utf-16-le")
    return struct.pack("<BBBII", 0x82, major, minor, cid, len(encoded)) + encoded


def proof_of(pid):
    """The launch's proof from the server's environment (ZEL_CBPROOF, 32 hex digits)."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        for entry in f.read().split(b"\0"):
            if entry.startswith(b"ZEL_CBPROOF="):
                return bytes.fromhex(entry.split(b"=", 1)[1].decode())
    return None


class ConnectBackCase(harness.HatcherCase):
    def launch(self, command_extra, version=(2, 0)):
        """srvhatch, and a raw client whose request launched one hqserver: (client, pid, spp,
        cid). The server is looked for while it runs: a server that ends at once (refusing its
        client, or speaking an older version) may be gone before it is seen, so tests of those
        use launch_client."""
        client = self.launch_client(command_extra, version)
        pids = bw.launched_servers(self.hatcher)
        self.assertEqual(len(pids), 1, self.hatcher.text())
        parms = bw.command_parms(pids[0])
        return client, pids[0], int(parms["spp"]), int(parms["cid"])

    def launch_client(self, command_extra, version=(2, 0)):
        """srvhatch, and a raw client whose request makes it launch one hqserver."""
        # workspace1 with the sample's login takes a client that did not log in; as root it
        # may then run as root (which user it runs as is bridge_launch_user_test's matter).
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        self.hatcher = bw.start_sample(self, command_extra=command_extra, extra=root,
                                       workspace_login=True)
        client = socket.create_connection(("127.0.0.1", self.ports[2]), timeout=30)
        self.addCleanup(client.close)
        client.sendall(bw.request(version, server="workspace1"))
        return client

    def impostor(self, spp):
        sock = socket.create_connection(("127.0.0.1", spp), timeout=10)
        self.addCleanup(sock.close)
        return sock

    def assert_refusal(self, client, status):
        """The client's refusal answer carries this status; then the connection ends."""
        client.settimeout(30)
        self.assertEqual(bw.read_exact(client, 1)[0], bw.REFUSAL, self.hatcher.text())
        got, messages = bw.read_refusal(client)
        self.assertEqual(got, status, (hex(got), messages, self.hatcher.text()))
        self.assertTrue(bw.closed(client))
        return messages

    def assert_greeted_by(self, client, pid):
        client.settimeout(30)
        line = b""
        while not line.endswith(b"\n"):
            chunk = client.recv(1)
            self.assertTrue(chunk, (line, self.hatcher.text()))
            line += chunk
        self.assertEqual(line, b"hqserver workspace %d\n" % pid)
        client.sendall(b"still mine\n")
        self.assertEqual(bw.read_exact(client, 11), b"still mine\n")

    def stop(self):
        self.hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(self.hatcher, self.hatcher.finish())


class ConnectBackTest(ConnectBackCase):
    def test_a_hello_without_the_launchs_proof_is_refused_and_the_client_waits(self):
        client, pid, spp, cid = self.launch(f"--delay-connect-back {DELAY_MS}")
        logged = len(self.hatcher.lines)
        attempts = [
            ("no proof", hello(cid)),
            ("a wrong proof", hello(cid) + bytes(16)),
            ("a cut proof", hello(cid) + proof_of(pid)[:15]),
            ("a host hello with a wrong proof", hello(cid, host="10.9.8.7") + b"\xff" * 16),
            ("a plain hello", struct.pack("<I", cid)),
        ]
        for name, data in attempts:
            with self.subTest(name):
                sock = self.impostor(spp)
                sock.sendall(data)
                sock.shutdown(socket.SHUT_WR)
                # Not the client's request, nor anything else: the hatcher ends the connection.
                self.assertTrue(bw.closed(sock), self.hatcher.text())
        # Those that said all they had to say (a proof, wrong, or a plain hello) are logged with
        # the peer that tried; a hello cut short ends as the connection does.
        proof_lines = lambda: [line for line in self.hatcher.lines[logged:]  # noqa: E731
                               if "[0x80bfcf00]" in line and "127.0.0.1" in line]
        wait_for(lambda: len(proof_lines()) >= 3, "the log lines of the three whole hellos",
                 detail=self.hatcher.text)
        self.assert_greeted_by(client, pid)
        client.close()
        self.stop()

    def test_a_split_host_hello_is_read_whole_and_a_huge_one_refused(self):
        client, pid, spp, cid = self.launch(f"--delay-connect-back {DELAY_MS}")
        huge = self.impostor(spp)
        logged = len(self.hatcher.lines)
        huge.sendall(struct.pack("<BBBII", 0x82, 2, 0, cid, 0xFFFFFFF0))
        self.assertTrue(bw.closed(huge), self.hatcher.text())
        wait_for(lambda: any("[0x80bfcf01]" in line for line in self.hatcher.lines[logged:]),
                 "the log line of the huge hello", detail=self.hatcher.text)
        self.assertIsNone(self.hatcher.process.poll())

        # Played by the test with the launch's own proof, read where the server keeps it: the
        # hatcher waits for the rest of a split hello and then forwards the client's request.
        whole = hello(cid, host="127.0.0.1") + proof_of(pid)
        server = self.impostor(spp)
        send_piece(server, whole[:9])
        send_piece(server, whole[9:20])
        server.sendall(whole[20:])
        request = bw.request(server="workspace1")
        self.assertEqual(bw.read_exact(server, len(request)), request, self.hatcher.text())
        server.sendall(b"\x07")
        self.assert_refusal(client, bw.CLIENT_REFUSED)
        self.stop()

    def test_a_server_that_refuses_the_client_gets_it_0x803ff119(self):
        client = self.launch_client("--refuse-client 5")
        self.assert_refusal(client, bw.CLIENT_REFUSED)
        self.stop()

    def test_an_older_server_refuses_newer_clients(self):
        client = self.launch_client("--cb-version 1")
        self.assert_refusal(client, bw.VERSION_MISMATCH)
        # The server's version is known now: the next version-2 client is refused at once.
        wait_for(lambda: not bw.children(self.hatcher.process.pid), "the refusing server to end",
                 detail=self.hatcher.text)
        again = socket.create_connection(("127.0.0.1", self.ports[2]), timeout=30)
        self.addCleanup(again.close)
        again.sendall(bw.request(server="workspace1"))
        self.assert_refusal(again, bw.SERVER_TOO_OLD)
        self.assertEqual(bw.children(self.hatcher.process.pid), [])
        self.stop()

    def test_a_client_newer_than_its_server_is_refused_at_once(self):
        client = self.launch_client("", version=(2, 1))
        self.assert_refusal(client, bw.VERSION_MISMATCH)
        wait_for(lambda: not bw.children(self.hatcher.process.pid), "the refusing server to end",
                 detail=self.hatcher.text)
        newer = socket.create_connection(("127.0.0.1", self.ports[2]), timeout=30)
        self.addCleanup(newer.close)
        newer.sendall(bw.request((2, 1), server="workspace1"))
        self.assert_refusal(newer, bw.SERVER_OLDER)
        self.assertEqual(bw.children(self.hatcher.process.pid), [])
        # A client of the server's own version is still served.
        done = bw.hqconnect("--host", "127.0.0.1", "--port", str(self.ports[2]), "--server",
                            "workspace1", stdin=b"hello\n")
        self.assertEqual(done.returncode, 0, (done, self.hatcher.text()))
        self.assertTrue(done.stdout.startswith(b"hqserver workspace "), done.stdout)
        self.stop()

if __name__ == "__main__":
    harness.main()
