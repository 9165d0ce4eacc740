#!/usr/bin/env python3
"""Stopping srvhatch leaves every launched server serving its client: srvhatch on the sample
configuration launches procsvc1 for a client, the client reads its greeting, srvhatch is stopped
(SIGTERM) and has ended, and the client's next line still comes back from its server before it
ends its input. Without --tls-cert procsvc1 is a plain server that holds its client's socket;
with --tls-cert and a certificate of the servers' own (--server-tls-cert) it is launched in
delayed-connection mode and its client, clear or encrypted, is redirected to the server's
reconnect port, where the server itself serves the TLS. (A pooled server's TLS client is
e2e_pooled_tls.)"""

import os
import pwd
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_launch_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import srvhatch_test as harness  # noqa: E402
import tls_test  # noqa: E402

PATIENCE = 60  # a bound against hangs, not a speed requirement


class StopKeepsClientsTest(bridge_launch_test.LaunchCase):
    def serve_across_the_stop(self, hatcher, *args):
        """A client of procsvc1 whose server is running when srvhatch stops, then serves on."""
        client, _ = bw.open_client(self, ("--host", "localhost", "--port", str(self.ports[3]), *args),
                                   hatcher.text)
        client.stdin.write(b"before\n")
        client.stdin.flush()
        self.assertEqual(client.stdout.readline(), b"before\n", hatcher.text())

        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

        rest, errors = client.communicate(b"after the stop\n", timeout=PATIENCE)
        self.assertEqual((client.returncode, rest), (0, b"after the stop\n"), (errors, hatcher.text()))

    def start_hatcher(self, *extra):
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        return bw.start_sample(self, extra=(*extra, *root))

    def with_tls(self):
        files = tls_test.make_certificates(self.dir.name)
        cert, key = tls_test.sign_certificate(self.dir.name, "launched")
        # The servers read their certificate and key: the key is their user's.
        os.chmod(self.dir.name, 0o755)
        os.chown(key, pwd.getpwnam(bw.launch_user()).pw_uid, -1)
        # Clients are redirected to the hatcher's host name, which the servers' certificate names.
        hatcher = self.start_hatcher("--tls-cert", files["server.pem"], "--tls-key", files["server.key"],
                                     "--server-tls-cert", cert, "--server-tls-key", key,
                                     "--host-name", "localhost")
        return hatcher, files["ca.pem"]

    def test_a_plain_servers_client_without_tls(self):
        self.serve_across_the_stop(self.start_hatcher())

    def test_a_delayed_connection_servers_clear_client_under_tls(self):
        hatcher, _ = self.with_tls()
        self.serve_across_the_stop(hatcher)

    def test_a_delayed_connection_servers_encrypted_client(self):
        hatcher, ca = self.with_tls()
        self.serve_across_the_stop(hatcher, "--tls", "--ca", ca)


if __name__ == "__main__":
    harness.main()
