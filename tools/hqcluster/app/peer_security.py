"""What a run needs for hatchers that call each other as peers of a cluster (an example whose
description names a "peerLogin"): peer calls carry a password, so they go over TLS only.

- a certificate authority made for the run (DIR/tls/ca.pem) and, per hatcher, a certificate for
  its machine name and its loopback address signed by it (srvhatch --tls-cert/--tls-key), the
  CA being what every hatcher checks its peers against (srvhatch --peer-ca), and a second one
  with a key of its own for the servers it launches, which serve encrypted clients on their
  reconnect ports with it (srvhatch --server-tls-cert/--server-tls-key);
- a password made for the run, written into the run's repository as the peer login's Password
  (the metadata server hands it to the hatchers) and into DIR/peer-password (for hqlbpeer);
- a private PAM configuration (DIR/pam.d/srvhatch: pam_pwdfile over DIR/peer-passwd, which holds
  the peer account only, never the machine's users), srvhatch --pam-confdir;
- per hatcher an own-login file (HQ_OWN_LOGIN_FILE) naming the same account, for a cluster whose
  peers are trusted.
Every secret file is readable by its owner only; nothing here logs a password."""

import os
import subprocess

PAM_PWDFILE = [os.path.join(d, "pam_pwdfile.so")
               for d in ("/lib/x86_64-linux-gnu/security", "/usr/lib/x86_64-linux-gnu/security",
                         "/lib/security", "/usr/lib/security")]
CERT_DAYS = "2"
# Elliptic-curve keys: made in milliseconds, where an RSA key takes a good part of a second, and a
# run makes one for the authority and one for every hatcher.
NEW_KEY = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")


class PeerSecurityError(Exception):
    pass


def _openssl(*args, stdin=None):
    try:
        return subprocess.run(["openssl", *args], check=True, capture_output=True, text=True,
                              input=stdin).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", "") or str(error)
        raise PeerSecurityError(f"openssl {args[0]}: {detail.strip()}") from error


def _private(path, text):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def available():
    """Why peer logins cannot be set up on this machine, or None."""
    if not any(map(os.path.exists, PAM_PWDFILE)):
        return "pam_pwdfile is not installed (Debian: libpam-pwdfile)"
    return None


class PeerSecurity:
    def __init__(self, folder, account):
        why = available()
        if why:
            raise PeerSecurityError(why)
        self.folder = folder
        self.account = account
        self.tls = os.path.join(folder, "tls")
        os.makedirs(self.tls, mode=0o700, exist_ok=True)
        self.ca = os.path.join(self.tls, "ca.pem")
        self.ca_key = os.path.join(self.tls, "ca-key.pem")
        _openssl("req", "-x509", *NEW_KEY, "-nodes", "-days", CERT_DAYS,
                 "-subj", "/CN=hqcluster peers CA", "-keyout", self.ca_key, "-out", self.ca)
        os.chmod(self.ca_key, 0o600)
        self.password = os.urandom(16).hex()
        self.password_file = _private(os.path.join(folder, "peer-password"), self.password + "\n")
        hashed = _openssl("passwd", "-6", "-stdin", stdin=self.password).strip()
        passwd = _private(os.path.join(folder, "peer-passwd"), f"{account}:{hashed}\n")
        self.pam_dir = os.path.join(folder, "pam.d")
        os.makedirs(self.pam_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.pam_dir, "srvhatch"), "w", encoding="utf-8") as f:
            f.write(f"auth required pam_pwdfile.so nodelay pwdfile={passwd}\n"
                    "account required pam_permit.so\n")

    def certificate(self, index, machine, address, role="hatcher", also=()):
        """(certificate, key) of hatcher `index` (or of the servers it launches, role "servers"),
        for its machine name and address and the machine names `also`."""
        cert = os.path.join(self.tls, f"{role}-{index}.pem")
        key = os.path.join(self.tls, f"{role}-{index}-key.pem")
        request = os.path.join(self.tls, f"{role}-{index}.csr")
        extensions = _private(os.path.join(self.tls, f"{role}-{index}.ext"),
                              f"subjectAltName=DNS:{machine},IP:{address}"
                              + "".join(f",DNS:{name}" for name in also) + "\n")
        _openssl("req", *NEW_KEY, "-nodes", "-subj", f"/CN={machine}", "-keyout", key,
                 "-out", request)
        os.chmod(key, 0o600)
        _openssl("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.ca_key,
                 "-CAcreateserial", "-days", CERT_DAYS, "-extfile", extensions, "-out", cert)
        os.unlink(request)
        return cert, key

    def own_login(self, index):
        """Hatcher `index`'s own-login file (lines user= and password=, ASCII)."""
        return _private(os.path.join(self.folder, f"hatcher-{index}.login"),
                        f"user={self.account}\npassword={self.password}\n")

    def srvhatch_arguments(self, index, machine, address, grid_nodes=()):
        """srvhatch's TLS options; its servers' certificate names the grid nodes they may run on
        too."""
        cert, key = self.certificate(index, machine, address)
        server_cert, server_key = self.certificate(index, machine, address, "servers", grid_nodes)
        return ["--tls-cert", cert, "--tls-key", key, "--server-tls-cert", server_cert,
                "--server-tls-key", server_key, "--pam-confdir", self.pam_dir, "--peer-ca", self.ca]
