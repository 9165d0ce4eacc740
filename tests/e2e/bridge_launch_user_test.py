#!/usr/bin/env python3
"""A server whose definition names its login (zelMultiUserObject) runs as that login's user,
end to end: procsvc1 of the sample configuration (examples/hatcher.ldif) given nobody when
srvhatch is root (else srvhatch's own user), reached by hqconnect without a login."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402


class BridgeLaunchUserTest(bridge_launch_test.LaunchCase):
    def test_a_server_runs_under_its_definitions_user(self):
        hatcher = bw.start_sample(self)
        self.assert_runs_as(hatcher, ("--port", str(self.ports[3]), "--server", "procsvc1"),
                            b"procsvc", bw.launch_user())
        self.stop(hatcher)


if __name__ == "__main__":
    harness.main()
