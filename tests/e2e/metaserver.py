"""Starts and stops a metaserver for end-to-end tests: repository files served on a local socket
whose path is chosen at run time (or on a TLS port), an access file that grants the test's user
read-metadata on every repository unless the test gives its own, the server's log collected while
it runs. The query texts the server received are read back from its TRACE lines, exactly as they
came.

    import metaserver
    server = metaserver.start(self, {"Sample": path})   # stopped by the test's cleanup
    srvhatch ... --metadata server.address --metadata-repository Sample
    server.queries()   # every options text received, in order
    server.reload()    # SIGHUP, and wait until the reload is done
    server.stop()      # SIGTERM: the exit status
"""

import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import threading

from waiting import wait_for

START_SECONDS = 60
QUERY_LINE = re.compile(r" TRACE Metaserver \[\d+\] Query from (.*?): repository=(.*?) type=(.*?) options=(.*)$")
READ_LINE = re.compile(r" TRACE Metaserver \[\d+\] Object read from (.*?): repository=(.*?) type=(.*?) id=(.*)$")
RELOAD_DONE = "metaserver: reload done"


def program():
    """The metaserver under test: $HQ_METASERVER, else the one beside the srvhatch under test."""
    named = os.environ.get("HQ_METASERVER")
    if named:
        return named
    import srvhatch_test  # noqa: E402 (the harness that knows srvhatch's path)
    if not srvhatch_test.SRVHATCH:
        raise RuntimeError("no metaserver: set HQ_METASERVER or run through srvhatch_test.main")
    return os.path.join(os.path.dirname(os.path.abspath(srvhatch_test.SRVHATCH)), "metaserver")


def user():
    return pwd.getpwuid(os.geteuid()).pw_name


def password_logins(folder, users, password):
    """A private PAM configuration folder (for --pam-confdir) under `folder` whose metaserver
    service takes `password` for each of `users` (pam_pwdfile, without a delay of its own)."""
    hashed = subprocess.run(["openssl", "passwd", "-6", password], check=True,
                            capture_output=True, text=True).stdout.strip()
    passwd = os.path.join(folder, "passwd")
    with open(passwd, "w", encoding="utf-8") as f:
        f.write("".join(f"{name}:{hashed}\n" for name in users))
    confdir = os.path.join(folder, "pam.d")
    os.mkdir(confdir)
    with open(os.path.join(confdir, "metaserver"), "w", encoding="utf-8") as f:
        f.write(f"auth required pam_pwdfile.so nodelay pwdfile={passwd}\n"
                "account required pam_permit.so\n")
    return confdir


def grants(names, who=None):
    """An access file's text granting `who` (the test's user) read-metadata on each repository."""
    who = who or user()
    return "".join(f"grant read-metadata {who} KvtREP:{name}\n" for name in names)


class Metaserver:
    """One metaserver process. `repositories` maps NAME to a repository file; `access` is the
    access file's text (None: grants() for the test's user, False: no access file at all);
    `tls` is (port, certificate, key) to serve on a TLS port instead of a local socket."""

    def __init__(self, repositories, *extra, access=None, tls=None, log_level="trace", env=None):
        self.folder = tempfile.mkdtemp(prefix="ms")  # short: a socket path holds 107 bytes
        self.lines = []
        self.ready = threading.Event()
        args = [program()]
        for name, path in repositories.items():
            args += ["--repository", f"{name}={path}"]
        if tls:
            port, cert, key = tls
            self.socket = None
            self.port = port
            self.address = f"rux://localhost:{port}"
            args += ["--port", str(port), "--tls-cert", cert, "--tls-key", key]
        else:
            self.socket = os.path.join(self.folder, "metaserver.sock")
            self.port = None
            self.address = "unix:" + self.socket
            args += ["--socket", self.socket]
        if access is not False:
            self.access_file = os.path.join(self.folder, "access")
            self.write_access(grants(repositories) if access is None else access)
            args += ["--access-file", self.access_file]
        args += ["--log-level", log_level, *extra]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace",
                                        env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))
            if line.startswith("metaserver: serving"):
                self.ready.set()

    def write_access(self, text):
        """Replaces the access file (read again at the next reload)."""
        with open(self.access_file, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(self.access_file, 0o600)

    def text(self):
        return "\n".join(self.lines)

    def wait_ready(self):
        """Whether the metaserver said it serves before it ended."""
        wait_for(lambda: self.ready.is_set() or self.process.poll() is not None,
                 "the metaserver to serve or end", START_SECONDS, detail=self.text)
        return self.ready.is_set()

    def wait_line(self, predicate):
        """The first line of the log that satisfies `predicate`, once there is one."""
        return wait_for(lambda: next((line for line in self.lines if predicate(line)), None),
                        "the metaserver's log line the test looks for", detail=self.text)

    def queries(self, repository=None):
        """Every options text received (in order), of one repository or of all."""
        found = []
        for line in self.lines:
            match = QUERY_LINE.search(line)
            if match and repository in (None, match.group(2)):
                found.append(match.group(4))
        return found

    def object_reads(self):
        """(repository, type, id) of every object read received, in order."""
        return [m.group(2, 3, 4) for m in map(READ_LINE.search, self.lines) if m]

    def reload(self):
        """SIGHUP, then waits until that reload is done: its log lines."""
        before = len(self.lines)
        done = sum(RELOAD_DONE in line for line in self.lines)
        self.process.send_signal(signal.SIGHUP)
        wait_for(lambda: sum(RELOAD_DONE in line for line in self.lines) > done
                 or self.process.poll() is not None, "the metaserver's reload", detail=self.text)
        if self.process.poll() is not None:
            raise RuntimeError("the metaserver ended instead of reloading:\n" + self.text())
        return self.lines[before:]

    def stop(self, seconds=START_SECONDS):
        """SIGTERM: the exit status once the process ended."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=seconds)
        finally:
            self._finish()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._finish()

    def _finish(self):
        self.reader.join(timeout=5)
        if not self.reader.is_alive():
            self.process.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def start(case, repositories, *extra, **kw):
    """A ready metaserver, killed by `case`'s cleanup if the test did not stop it; a server that
    does not come up fails the test with its log."""
    server = Metaserver(repositories, *extra, **kw)
    case.addCleanup(server.kill)
    if not server.wait_ready():
        server.kill()
        case.fail("the metaserver did not start:\n" + server.text())
    return server
