#!/usr/bin/env python3
"""`echo hello | hqconnect --server workspace1` against srvhatch on a copy of the sample
configuration (examples/hatcher.ldif, workspace1 given the sample's login, since a client that
did not log in never has a server started under its own identity) receives the greeting of a
server launched for that request and its line back, in version 1 and 2 requests; the server ends
with its client and srvhatch leaves no zombie behind."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402


class BridgeHelloTest(bridge_launch_test.LaunchCase):
    def test_hello_comes_back_from_a_server_launched_for_each_request(self):
        # Who the server runs as is the other tests' matter: a root srvhatch may launch as root.
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        hatcher = bw.start_sample(self, extra=root, workspace_login=True)
        pids = set()
        for args in ((), ("--version", "1"), ("--version", "2")):
            with self.subTest(args=args):
                done = self.connect(self.ports[2], "--server", "workspace1", *args)
                pids.add(self.assert_echoed(hatcher, done, b"workspace"))
        self.assertEqual(len(pids), 3)
        self.stop(hatcher)


if __name__ == "__main__":
    harness.main()
