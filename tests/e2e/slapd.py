"""A private OpenLDAP server for end-to-end tests, made as the LDAP source's own tests make theirs:
a generated configuration with the project schema, a reader identity with a per-run password
that alone may read the password attributes, entries loaded offline with slapadd, slapd on a
loopback port chosen at run time (claimed against the tests beside it, see free_ports), stopped
(and its folder removed) by stop()."""

import os
import secrets
import shutil
import subprocess
import tempfile

import srvhatch_test as harness
from waiting import wait_for

CORE_SCHEMA = "/etc/ldap/schema/core.schema"
MODULE_DIR = "/usr/lib/ldap"
SUFFIX = "dc=example,dc=org"
READER_DN = f"cn=hatcher-reader,{SUFFIX}"


def tool(name):
    for folder in ("/usr/sbin", "/usr/bin"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return name


def hashed(password, folder):
    """slappasswd's hash of the password, which goes to it through a private file."""
    path = os.path.join(folder, "secret")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(password)
    try:
        return subprocess.run([tool("slappasswd"), "-T", path], check=True, capture_output=True,
                              text=True).stdout.strip()
    finally:
        os.remove(path)


class Slapd:
    def __init__(self, source_dir, ldif_texts):
        """Starts slapd holding the suffix entries of examples/ldap/base.ldif, the reader and the
        given LDIF texts."""
        self.dir = tempfile.mkdtemp(prefix="hq-e2e-slapd-")
        self.process = None
        self.reader_password = secrets.token_hex(16)
        try:
            self._configure(source_dir)
            self._load(source_dir, ldif_texts)
            self._launch()
        except Exception:
            self.stop()
            raise

    def _configure(self, source_dir):
        root_hash = hashed(secrets.token_hex(16), self.dir)  # never used: entries load offline
        os.mkdir(os.path.join(self.dir, "db"))
        self.config = os.path.join(self.dir, "slapd.conf")
        with open(self.config, "w") as f:
            f.write(f"include {CORE_SCHEMA}\n"
                    f"include {source_dir}/examples/ldap/hatcher.schema\n"
                    f"pidfile {self.dir}/slapd.pid\n"
                    f"modulepath {MODULE_DIR}\nmoduleload back_mdb\n"
                    f"database mdb\nmaxsize 16777216\nsuffix \"{SUFFIX}\"\n"
                    f"rootdn \"cn=admin,{SUFFIX}\"\nrootpw {root_hash}\n"
                    f"directory {self.dir}/db\n"
                    "access to attrs=userPassword by anonymous auth by * none\n"
                    "access to attrs=zelUserPassword,zelOperatorPassword "
                    f"by dn.exact=\"{READER_DN}\" read by * none\n"
                    "access to * by * read\n")

    def _load(self, source_dir, ldif_texts):
        with open(os.path.join(source_dir, "examples/ldap/base.ldif")) as f:
            parts = [f.read()]
        parts.append(f"dn: {READER_DN}\nobjectClass: organizationalRole\n"
                     "objectClass: simpleSecurityObject\ncn: hatcher-reader\n"
                     f"userPassword: {hashed(self.reader_password, self.dir)}\n")
        parts.extend(ldif_texts)
        path = os.path.join(self.dir, "load.ldif")
        with open(path, "w") as f:
            f.write("\n\n".join(p.strip("\n") for p in parts) + "\n")
        subprocess.run([tool("slapadd"), "-f", self.config, "-b", SUFFIX, "-l", path], check=True,
                       capture_output=True)

    def _launch(self):
        (self.port,) = harness.free_ports(1)
        self.url = f"ldap://127.0.0.1:{self.port}"
        log = open(os.path.join(self.dir, "slapd.log"), "w")
        self.process = subprocess.Popen([tool("slapd"), "-f", self.config, "-h", self.url + "/",
                                         "-d", "0"], stdout=log, stderr=log,
                                        stdin=subprocess.DEVNULL)
        log.close()
        wait_for(lambda: harness.accepting(self.port) or self.process.poll() is not None,
                 "slapd to listen or end", detail=self.log)
        if self.process.poll() is not None:
            raise RuntimeError("slapd ended at start: " + self.log())

    def log(self):
        with open(os.path.join(self.dir, "slapd.log"), errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
