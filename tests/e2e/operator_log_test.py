#!/usr/bin/env python3
"""What an operator reads in srvhatch's log: the version and every port it opened at the start,
the start and stop lines in the --log-file too, each refused Bridge client once with its address
and port (the rest of a flood from one address in one summary line), and source files named
relative to the source tree."""

import os
import re
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402

REFUSED = re.compile(r" WARN Listener \[\d+\] Client 127\.0\.0\.1:(\d+) on port (\d+) is refused "
                     r"\(0x80bfc32d\): .*nosuch")
SUMMARY = re.compile(r" WARN Listener \[\d+\] (\d+) more clients from 127\.0\.0\.1 were refused")


class OperatorLogTest(harness.HatcherCase):
    def refuse(self, port):
        """One Bridge request for a server the port does not have; the client's own port."""
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.sendall(bw.request((2, 0), server="nosuch"))
            sock.settimeout(30)
            self.assertEqual(bw.read_exact(sock, 1)[0], bw.REFUSAL)
            status, _ = bw.read_refusal(sock)
            self.assertEqual(status, bw.NO_SUCH_SERVER)
            return sock.getsockname()[1]

    def test_the_log_file_holds_the_start_the_ports_the_refusals_and_the_stop(self):
        operator, uuid, bridge = harness.free_ports(3)
        log = os.path.join(self.dir.name, "srvhatch.log")
        hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, [bridge])),
                             "--log-file", log)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        client_ports = [self.refuse(bridge) for _ in range(5)]
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        with open(log, encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines()

        self.assertRegex(lines[0], r" INFO App\.ServerHatcher \[\d+\] srvhatch \d+\.\d+\.\d+ starts "
                                   r"\(process \d+\)")
        for port, serves in ((operator, "Bridge, Operator"), (uuid, "UUID"), (bridge, "Bridge")):
            self.assertRegex(text, rf" INFO Listener \[\d+\] Port {port} listens at \S+ \({serves}\)")
        serving = text.find("] serving; SIGTERM or SIGINT stops")
        stopping = text.find("] signal 15, stopping (SIGTERM)")
        self.assertTrue(0 < serving < stopping, text)

        # One line for a refusal, with the client's address and port; the rest of the period's in
        # the summary the stop tells (a slow run may begin a second period: it has its own line).
        told = [m for m in map(REFUSED.search, lines) if m]
        self.assertGreaterEqual(len(told), 1, text)
        for match in told:
            self.assertIn(int(match.group(1)), client_ports)
            self.assertEqual(int(match.group(2)), bridge)
        summarised = sum(int(m.group(1)) for m in map(SUMMARY.search, lines) if m)
        self.assertEqual(len(told) + summarised, len(client_ports), text)
        self.assertNotIn(" ERROR ", text)

        # Source files as the tree names them, not as the build machine's folders do.
        sources = re.findall(r" \[([^\]\s]+\.(?:cpp|h)):\d+\]$", text, re.MULTILINE)
        self.assertTrue(sources, text)
        for source in sources:
            self.assertFalse(source.startswith("/"), source)

    def test_stderr_has_its_own_lines_once_when_the_log_goes_there(self):
        operator, uuid = harness.free_ports(2)
        hatcher = self.start(self.write(harness.ldif("localhost", operator, uuid, [])))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        hatcher.process.send_signal(signal.SIGINT)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertEqual(hatcher.text().count("serving; SIGTERM or SIGINT stops"), 1, hatcher.text())
        self.assertTrue(hatcher.lines[-2].startswith("srvhatch: signal 2, stopping (SIGINT)"),
                        hatcher.text())
        self.assertEqual(hatcher.lines[-1], "srvhatch: stopped\n", hatcher.text())


if __name__ == "__main__":
    harness.main()
