#!/usr/bin/env python3
"""Many short sessions at once against srvhatch on the sample (workspace1, a server launched per
client): each client waits for its server's greeting, sends one line and ends its sending side at
once, as `echo hello | hqconnect` does. Every client gets exactly the greeting and its line back,
never the listener's refusal after the server's bytes (the listener let go of the socket before
the server had its client), and every server that served its client counts as one that ended,
not as a failed launch, however short its session was."""

import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

# Enough to meet the race a few times per run under the race detector while the test stays well
# under a minute there; HQ_STORM_SESSIONS=2000 makes the long run by hand.
SESSIONS = int(os.environ.get("HQ_STORM_SESSIONS", "200"))
AT_ONCE = 16


def session(port):
    """One client's whole output, or the exception that ended it."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
            sock.sendall(bw.request(server="workspace1"))
            received = b""
            while b"\n" not in received:
                chunk = sock.recv(4096)
                if not chunk:
                    return received
                received += chunk
            sock.sendall(b"hello\n")
            sock.shutdown(socket.SHUT_WR)
            while chunk := sock.recv(4096):
                received += chunk
            return received
    except OSError as error:
        return error


class HandOverStormTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.socket = os.path.join(self.dir.name, "rux.sock")
        access = self.write(f"admin {admin_test.USER}\n", "rux-access", 0o600)
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        self.hatcher = bw.start_sample(self, extra=("--rux-socket", self.socket, *root),
                                       env=dict(os.environ, HQ_RUX_ACCESS=access),
                                       workspace_login=True)

    def counters(self):
        return admin_test.socket_counters(self, self.socket, self.hatcher.text)

    def test_short_sessions_that_end_at_once_are_never_refused_after_the_servers_bytes(self):
        outputs = [None] * SESSIONS
        next_one = iter(range(SESSIONS))
        lock = threading.Lock()

        def client():
            while True:
                with lock:
                    index = next(next_one, None)
                if index is None:
                    return
                outputs[index] = session(self.ports[2])

        threads = [threading.Thread(target=client) for _ in range(AT_ONCE)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        wrong = []
        for output in outputs:
            pid = bw.greeting_pid(output) if isinstance(output, bytes) else None
            if pid is None or output != b"hqserver workspace %d\nhello\n" % pid:
                wrong.append(output)
        self.assertEqual(wrong[:5], [], f"{len(wrong)} of {SESSIONS} sessions went wrong\n"
                         + self.hatcher.text()[-6000:])
        counters = wait_for(self.counters, "every server ended",
                            until=lambda c: c["SRVHATCH.ServersRunning"] == "0",
                            detail=self.hatcher.text)
        self.assertEqual(counters["SRVHATCH.ServersLaunched"], str(SESSIONS))
        self.assertEqual(counters["SRVHATCH.ServersFailed"], "0", self.hatcher.text()[-4000:])
        self.assertNotIn(" ERROR ", self.hatcher.text())
        self.hatcher.process.terminate()
        self.assert_clean(self.hatcher, self.hatcher.finish())


if __name__ == "__main__":
    harness.main()
