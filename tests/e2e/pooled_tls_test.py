#!/usr/bin/env python3
"""Encrypted clients of a pooled cluster: the reconnect example with a peer login, so that its
hatcher serves TLS (--tls-cert) and gives the servers it launches a certificate and key of their
own (--server-tls-cert), never its own key. A TLS client is redirected to the pooled server's
reconnect port and opens TLS with the server itself, checking the server's certificate against
the run's authority; once its port went back, a clear client is handed the same server on a
new port, and then a second TLS client. The server's command line names its own certificate and
key, never the hatcher's."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reconnect_run  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reconnect_tls")
BRIDGE = "R7CN0011.RZ000011"
GREETING = re.compile(r"^hqserver pooled (\d+)\n")
RETURNED = re.compile(r"Returning port (\d+) to port bank \[")


def launcher_options(pid):
    """-NAME value of a launched server's command line: lower-cased NAME -> value."""
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        args = f.read().decode().split("\0")
    return {name[1:].lower(): value for name, value in zip(args, args[1:]) if name.startswith("-")}


@skips.needs_pam_pwdfile
class PooledTlsTest(harness.HatcherCase):
    def test_encrypted_and_clear_clients_share_the_pooled_server(self):
        run = reconnect_run.start(self, EXAMPLE)
        port = reconnect_run.bridge_port(run, BRIDGE)
        tls = ("--tls", "--ca", run.state()["peers"]["ca"])
        served = []
        for index, (text, args) in enumerate((("first\n", tls), ("clear\n", ()), ("again\n", tls))):
            status, output, errors = reconnect_run.connect(run, port, text, *args)
            self.assertEqual(status, 0, errors + run.logs())
            greeting = GREETING.match(output)
            self.assertIsNotNone(greeting, output + run.logs())
            self.assertEqual(output[greeting.end():], text)
            served.append(int(greeting.group(1)))
            # The server gives its reconnect port back once its client is done.
            wait_for(lambda: len(RETURNED.findall(run.hatcher_log())) > index,
                     "the port given back", reconnect_run.PATIENCE, detail=run.logs)
        self.assertEqual(len(set(served)), 1, served)

        options = launcher_options(served[0])
        hatcher = run.state()["hatchers"][0]["command"]
        own_key = hatcher[hatcher.index("--tls-key") + 1]
        self.assertEqual(options.get("sslpvtkeyloc"), hatcher[hatcher.index("--server-tls-key") + 1])
        self.assertEqual(options.get("sslcertloc"), hatcher[hatcher.index("--server-tls-cert") + 1])
        self.assertNotIn(own_key, options.values())
        reconnect_run.stop(self, run)


if __name__ == "__main__":
    harness.main()
