#!/usr/bin/env python3
"""A pooled cluster's server reached through reconnect ports: the first client's Bridge request
starts the server and is answered with a redirect to the server's host and a port of the
hatcher's port bank, on which hqconnect finds the server's greeting and its echo. Once that
client is done the server gives the port back, and the next client is handed the same server
on a port of its own."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reconnect_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

BRIDGE = "R7CN0011.RZ000011"
BANK = ("R7CN0003.RZ000001", "R7CN0004.RZ000001")
GREETING = re.compile(r"^hqserver pooled (\d+)\n")
REDIRECT = re.compile(r"\[0x80bfc30d\] The client at \S+ is redirected to host (\S+), port (\d+)\.")
RETURNED = re.compile(r"Returning port (\d+) to port bank \[")


class ReconnectPooledTest(harness.HatcherCase):
    def test_the_second_client_is_handed_the_first_clients_server(self):
        run = reconnect_run.start(self)
        port = reconnect_run.bridge_port(run, BRIDGE)
        bank = {reconnect_run.bridge_port(run, c) for c in BANK}

        status, output, errors = reconnect_run.connect(run, port, "first\n")
        self.assertEqual(status, 0, errors + run.logs())
        greeting = GREETING.match(output)
        self.assertIsNotNone(greeting, output + run.logs())
        self.assertEqual(output[greeting.end():], "first\n")
        # Sent to the server's host and a port of the bank.
        redirects = REDIRECT.findall(run.hatcher_log())
        self.assertEqual(len(redirects), 1, run.hatcher_log())
        self.assertEqual(redirects[0][0], reconnect_run.HOST)
        self.assertIn(int(redirects[0][1]), bank)

        # The server gives its reconnect port back once its client is done.
        returned = wait_for(lambda: RETURNED.search(run.hatcher_log()), "the port given back",
                            reconnect_run.PATIENCE, detail=run.logs)
        self.assertIn(int(returned.group(1)), bank)

        status, output, errors = reconnect_run.connect(run, port, "second\n")
        self.assertEqual(status, 0, errors + run.logs())
        self.assertEqual(output, f"hqserver pooled {greeting.group(1)}\nsecond\n", run.logs())
        reconnect_run.stop(self, run)


if __name__ == "__main__":
    harness.main()
