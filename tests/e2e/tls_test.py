#!/usr/bin/env python3
"""TLS end to end: srvhatch given --tls-cert and --tls-key answers the operator conversation over
TLS (Python's ssl module, the certificate checked against a throwaway authority) and in clear on
the same port, and a UUID request over TLS; without a certificate a handshake is refused with a
log line; certificate or key files it cannot use stop the start with the reason."""

import os
import signal
import socket
import ssl
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srvhatch_test as harness  # noqa: E402

PASSWORD = b"e2e-operator"
ESTABLISHED = b"Operator conversation established\r\n\r\n"
TERMINATED = b"Administrator conversation terminated\r\n\r\n"


def _openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)


def make_certificates(folder):
    """A certificate authority and a server certificate for localhost and 127.0.0.1 it signed;
    the server key is private (0600)."""
    _openssl(folder, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=e2e authority")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    sign_certificate(folder, "server")
    return {name: os.path.join(folder, name) for name in ("ca.pem", "ca.key", "server.pem", "server.key")}


def sign_certificate(folder, name):
    """Another certificate for localhost with a private key of its own (FOLDER/NAME.pem and
    NAME.key), signed by the authority make_certificates made there: (certificate, key)."""
    _openssl(folder, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", "/CN=localhost")
    _openssl(folder, "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", f"{name}.pem")
    os.chmod(os.path.join(folder, f"{name}.key"), 0o600)
    return os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")


def read_until(sock, ending, limit=65536):
    """Bytes until they end with `ending` (None: until `limit` came), the peer closes, or 5 s
    pass."""
    out = b""
    sock.settimeout(5)
    try:
        while not (ending and out.endswith(ending)) and len(out) < limit:
            chunk = sock.recv(4096)
            if not chunk:
                break
            out += chunk
    except (socket.timeout, ssl.SSLError):
        pass
    return out


class TlsTest(harness.HatcherCase):
    def setUp(self):
        super().setUp()
        self.files = make_certificates(self.dir.name)
        self.operator, self.uuid = harness.free_ports(2)
        self.config = self.write(harness.ldif("localhost", self.operator, self.uuid, []))

    def client_context(self):
        context = ssl.create_default_context(cafile=self.files["ca.pem"])
        return context

    def tls_connect(self, port):
        raw = socket.create_connection(("127.0.0.1", port), timeout=5)
        return self.client_context().wrap_socket(raw, server_hostname="localhost")

    def start_tls(self):
        hatcher = self.start(self.config, "--tls-cert", self.files["server.pem"],
                             "--tls-key", self.files["server.key"])
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        return hatcher

    def test_operator_over_tls_and_in_clear_on_the_same_port_and_uuid_over_tls(self):
        hatcher = self.start_tls()
        with self.tls_connect(self.operator) as tls:
            self.assertEqual(tls.version()[:3], "TLS")
            tls.sendall(PASSWORD + b"\r")
            self.assertEqual(read_until(tls, b"\r\n\r\n"), ESTABLISHED)
            tls.sendall(b"help\r")
            self.assertIn(b"Administrator commands available:", read_until(tls, b"\r\n\r\n"))
            tls.sendall(b"quit\r")
            self.assertEqual(read_until(tls, b"\r\n\r\n"), TERMINATED)
            # The hatcher ends with a close_notify: the stream ends cleanly.
            self.assertEqual(tls.recv(1), b"")
        with socket.create_connection(("127.0.0.1", self.operator), timeout=5) as clear:
            clear.sendall(PASSWORD + b"\r")
            self.assertEqual(read_until(clear, b"\r\n\r\n"), ESTABLISHED)
        with self.tls_connect(self.uuid) as tls:
            tls.sendall(b"\x00" + struct.pack("<HI", 1, 3))
            answer = read_until(tls, None, limit=48)
            self.assertEqual(len(answer), 48)
            self.assertEqual(answer[7] >> 4, 4)  # version 4, in GUID field layout
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_without_a_certificate_a_handshake_is_refused_with_a_log_line(self):
        hatcher = self.start(self.config)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
            with self.tls_connect(self.operator) as tls:
                tls.sendall(PASSWORD + b"\r")
                if not tls.recv(1):
                    raise ConnectionError("closed")
        self.assertEqual(harness.operator_login(self.operator, PASSWORD.decode()), ESTABLISHED)
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertIn("no certificate is set up", hatcher.text())

    def test_files_it_cannot_use_stop_the_start_with_the_reason(self):
        shared_key = self.write(open(self.files["server.key"]).read(), "shared.key", 0o644)
        cases = [
            ("a key every user may read", self.files["server.pem"], shared_key, "every user"),
            ("a missing certificate", os.path.join(self.dir.name, "absent.pem"),
             self.files["server.key"], "cannot be read"),
            ("a key of another certificate", self.files["server.pem"], self.files["ca.key"],
             "key values mismatch"),
        ]
        os.chmod(self.files["ca.key"], 0o600)
        for name, cert, key, message in cases:
            with self.subTest(name):
                hatcher = self.start(self.config, "--tls-cert", cert, "--tls-key", key)
                code = hatcher.finish()
                self.assertNotEqual(code, 0, hatcher.text())
                self.assertIn(message, hatcher.text())
        hatcher = self.start(self.config, "--tls-cert", self.files["server.pem"])
        self.assertEqual(hatcher.finish(), 2, hatcher.text())
        self.assertIn("--tls-cert and --tls-key go together", hatcher.text())
        # The launched servers' certificate goes with srvhatch's own, and never with its key.
        own = ("--tls-cert", self.files["server.pem"], "--tls-key", self.files["server.key"])
        link = os.path.join(self.dir.name, "same.key")
        os.symlink(self.files["server.key"], link)
        for name, args, code, message in (
                ("without --tls-cert", ("--server-tls-cert", self.files["server.pem"],
                                        "--server-tls-key", self.files["server.key"]), 2,
                 "--server-tls-cert needs --tls-cert"),
                ("alone", (*own, "--server-tls-cert", self.files["server.pem"]), 2,
                 "--server-tls-cert and --server-tls-key go together"),
                ("srvhatch's own key by another name", (*own, "--server-tls-cert", self.files["server.pem"],
                                                        "--server-tls-key", link), 1,
                 "--server-tls-key names srvhatch's own key")):
            with self.subTest(name):
                hatcher = self.start(self.config, *args)
                self.assertEqual(hatcher.finish(), code, hatcher.text())
                self.assertIn(message, hatcher.text())


if __name__ == "__main__":
    harness.main()
