#!/usr/bin/env python3
"""A delayed-connection server end to end: srvhatch on a copy of the sample configuration with
--tls-cert and --tls-key (a certificate made with openssl here) has the configuration's SSL
options, so workspace1 (given the sample's login, so that a client that did not log in is
served) is launched in delayed-connection mode. Its hqserver is told the certificate's issuer,
serial and subject and "delayconn" on its command line, connects back, and listens on a
reconnect port the system chose (the configuration has no port bank); the clear hqconnect is
redirected there and reads the greeting and its line back, as is a clear client of procsvc1, whose
definition has no environment of its own. An encrypted client of the same
server is relayed to its server as before (bridge_launch_test)."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import remote_login_test  # noqa: E402
import srvhatch_test as harness  # noqa: E402
import tls_test  # noqa: E402

# A launch option and its value in the DEBUG listing of a launch's command line.
OPTION = re.compile(r"option \d+ (\S+) \(Standard options\) \[.*\n.*\] +value \d+ (.*) \[")
REDIRECT = re.compile(r"\[0x80bfc30d\] The client at \S+ is redirected to host (\S+), port (\d+)\.")


def certificate_field(path, field):
    """What openssl says of the certificate's field (issuer, serial, subject), after the '='."""
    said = remote_login_test.openssl("x509", "-in", path, "-noout", f"-{field}",
                                     "-nameopt", "RFC2253")
    return said.strip().split("=", 1)[1]


class DelayedConnectionTest(bridge_launch_test.LaunchCase):
    def test_a_clear_client_reaches_its_server_on_a_reconnect_port_the_system_chose(self):
        files = tls_test.make_certificates(self.dir.name)
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        hatcher = bw.start_sample(self, workspace_login=True, extra=(
            "--tls-cert", files["server.pem"], "--tls-key", files["server.key"],
            "--log-level", "debug", *root))
        self.assertNotIn("SSL support is disabled", hatcher.text())

        done = self.connect(self.ports[2], "--server", "workspace1")
        self.assert_echoed(hatcher, done, b"workspace")
        # Redirected to a port that none of the configuration's ports is.
        redirects = REDIRECT.findall(hatcher.text())
        self.assertEqual(len(redirects), 1, hatcher.text())
        self.assertNotIn(int(redirects[0][1]), self.ports)
        # The launch's command line named the certificate and the delayed connection.
        options = dict(OPTION.findall(hatcher.text()))
        for option, field in (("SSLCERTISS", "issuer"), ("SSLCERTSERIAL", "serial"),
                              ("SSLCERTSUBJ", "subject")):
            self.assertEqual(options.get(option), certificate_field(files["server.pem"], field))
        self.assertEqual(options.get("objectserverparms", "").split()[0], "delayconn")
        # procsvc1 has no environment of its own: a delayed-connection server is told of no
        # client socket all the same (it has none; the README's first example under TLS).
        done = self.connect(self.ports[3], "--server", "procsvc1")
        self.assert_echoed(hatcher, done, b"procsvc")
        self.stop(hatcher)

    def test_without_a_certificate_ssl_stays_off(self):
        hatcher = bw.start_sample(self, extra=("--log-level", "debug"))
        for name in ("SSLCERTISS", "SSLCERTSERIAL", "SSLCERTSUBJ"):
            self.assertIn(f"SSL support is disabled due to missing {name} option.", hatcher.text())
        self.stop(hatcher)


if __name__ == "__main__":
    harness.main()
