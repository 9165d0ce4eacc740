"""Certificates for end-to-end tests on loopback."""

import os
import subprocess


def localhost_certificate(folder, name="cert"):
    """A self-signed certificate for localhost and 127.0.0.1 and its key (readable by its owner
    only), as FOLDER/NAME.pem and FOLDER/NAME.key: (certificate, key). An elliptic-curve key:
    made in milliseconds where an RSA key takes a good part of a second, many times a run."""
    cert, key = os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key,
                    "-out", cert], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key
