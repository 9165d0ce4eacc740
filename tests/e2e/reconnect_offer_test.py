#!/usr/bin/env python3
"""A reconnect offer: a launched server asks the hatcher for the URI of an object
(GetServerURI) and says that its client may come back (ClientDisconnect); a second client that
names the object's id at the server's Bridge port is answered with the server's reported host
and a port of the hatcher's port bank, where the same server greets and echoes it while its
first client is still served."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reconnect_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

BRIDGE = "R7CN0012.RZ000012"
OBJECT = "5E6F7A8B-9C0D-4E1F-A2B3-C4D5E6F70819"
GREETING = re.compile(r"^hqserver offer (\d+)\n$")
OFFERED = "lsa ClientDisconnect 0x00000000"


class ReconnectOfferTest(harness.HatcherCase):
    def test_a_client_naming_the_offered_object_reaches_its_server(self):
        run = reconnect_run.start(self)
        port = reconnect_run.bridge_port(run, BRIDGE)
        first = subprocess.Popen(reconnect_run.hqconnect_command(run, port), text=True,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=reconnect_run.environment(run))
        self.addCleanup(lambda: first.poll() is None and first.kill())
        greeting = GREETING.match(first.stdout.readline())
        self.assertIsNotNone(greeting, run.logs())
        wait_for(lambda: OFFERED in run.hatcher_log(), "the object offered",
                 reconnect_run.PATIENCE, detail=run.logs)

        status, output, errors = reconnect_run.connect(run, port, "again\n", "--server", OBJECT)
        self.assertEqual(status, 0, errors + run.logs())
        self.assertEqual(output, f"hqserver offer {greeting.group(1)}\nagain\n", run.logs())

        # The first client is served on.
        output, errors = first.communicate("still here\n", timeout=reconnect_run.PATIENCE)
        self.assertEqual((first.returncode, output), (0, "still here\n"), errors)
        reconnect_run.stop(self, run)


if __name__ == "__main__":
    harness.main()
