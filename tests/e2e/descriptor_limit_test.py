#!/usr/bin/env python3
"""srvhatch with few descriptors end to end: started under a small open-file limit, it is held
twice that many idle connections. Whether the listener runs out of descriptors or a port reaches
its connection cap, it stays idle (CPU read from /proc), says so once in the log, and serves a
new client as soon as the connections close."""

import os
import resource
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

LIMIT = 256
SAMPLE_SECONDS = 3
CPU_SHARE = 0.05
OUT_OF_DESCRIPTORS = "stops accepting connections"
AT_CAP = "its limit; further clients are closed"


def small_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        # The command may hold blanks; the fields after it are counted from its closing bracket.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def idle_clients(port, count):
    clients = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        clients.append(s)
    return clients


def closed_by_server(client):
    client.setblocking(False)
    try:
        return client.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


def served(port, seconds=10):
    """Whether a UUID request for 4 is answered whole within the guard time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"\x07" + struct.pack("<HI", 1, 4))
                out = b""
                while chunk := s.recv(4096):
                    out += chunk
                if len(out) == 64:
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


class DescriptorLimitTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4 * LIMIT:
            self.skipTest(f"this test needs {4 * LIMIT} descriptors of its own, the limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4 * LIMIT), hard))
        with open("/proc/sys/net/core/somaxconn") as f:
            if int(f.read()) < 2 * LIMIT:
                self.skipTest("the clients srvhatch cannot take must wait in a longer backlog")
        self.operator, self.uuid = harness.free_ports(2)

    def hold_twice_the_limit(self, *extra):
        hatcher = self.start(self.write(harness.ldif("localhost", self.operator, self.uuid, [])),
                             *extra, preexec_fn=small_limit)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertIn(f"Open files: at most {LIMIT}", hatcher.text())
        clients = idle_clients(self.uuid, 2 * LIMIT)
        self.addCleanup(lambda: [c.close() for c in clients])
        time.sleep(1)  # the listener takes what it can
        share = cpu_share(hatcher.process.pid, SAMPLE_SECONDS)
        self.assertLess(share, CPU_SHARE, hatcher.text()[-2000:])
        return hatcher, clients

    def close_and_serve_again(self, hatcher, clients, message):
        for client in clients:
            client.close()
        self.assertTrue(served(self.uuid), hatcher.text()[-2000:])
        self.assertEqual(hatcher.text().count(message), 1, hatcher.text()[-2000:])
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_out_of_descriptors_pauses_accepting_and_resumes(self):
        hatcher, clients = self.hold_twice_the_limit("--port-connections", str(100 * LIMIT))
        self.assertEqual(hatcher.text().count(OUT_OF_DESCRIPTORS), 1, hatcher.text()[-2000:])
        self.close_and_serve_again(hatcher, clients, OUT_OF_DESCRIPTORS)

    def test_port_cap_closes_the_excess_in_order(self):
        hatcher, clients = self.hold_twice_the_limit()
        cap = LIMIT * 3 // 4
        self.assertIn(f"at most {cap} connections", hatcher.text())
        self.assertEqual(sum(closed_by_server(c) for c in clients), 2 * LIMIT - cap)
        self.assertNotIn(OUT_OF_DESCRIPTORS, hatcher.text())
        self.close_and_serve_again(hatcher, clients, AT_CAP)


if __name__ == "__main__":
    harness.main()
