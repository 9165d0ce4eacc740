#!/usr/bin/env python3
"""srvhatch end to end: started on an LDIF file with ports chosen at run time, every port
answered, a clean stop on SIGTERM (status 0, ports closed, no leak reported), and start-up
failures that say why and exit non-zero. Every process a test starts is stopped by its cleanup,
whatever the outcome."""

import argparse
import base64
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import skips
from waiting import wait_for

SRVHATCH = None
START_SECONDS = 120  # srvhatch under the race detector, with other tests running, starts slowly
SANITIZER_MARKERS = ("LeakSanitizer", "AddressSanitizer", "ThreadSanitizer", "runtime error:")


# The ports a test draws are claimed as hqcluster claims its own: runs beside each other share the
# claims.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                             "hqcluster", "app"))
from cluster_ports import free_ports  # noqa: E402


def accepting(port):
    """Whether something listens on the loopback port. A probe of a closed port in the system's
    own range of local ports may be given that very port as its source and connect to itself:
    that is nobody listening."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            return s.getsockname() != s.getpeername()
    except OSError:
        return False


def ldif(host, operator_port, uuid_port, servers, operator_password=b"e2e-operator"):
    """The hatcher of `host` and one Bridge server per port; without an operator password the
    hatcher needs srvhatch's default one."""
    password = (f"zelOperatorPassword:: {base64.b64encode(operator_password).decode()}\n"
                if operator_password else "")
    records = [
        "dn: zelHatcherCn=e2e,ou=hatchers,dc=example,dc=org\n"
        "objectClass: zelHatcher\n"
        "zelHatcherCn: e2e\n"
        f"zelMachineDNSName: {host}\n"
        "zelLogicalName: WS\n"
        f"zelOperatorPort: {operator_port}\n"
        f"{password}"
        f"zelUUIDPort: {uuid_port}\n"
        "zelUUIDNode: 0123456789ab\n"
    ]
    for index, port in enumerate(servers):
        records.append(
            f"dn: zelServerCn=server{index},ou=servers,dc=example,dc=org\n"
            "objectClass: zelServer\n"
            f"zelServerCn: server{index}\n"
            "zelMachineDNSName: localhost\n"
            "zelLogicalName: WS\n"
            "zelProtocol: Bridge\n"
            f"zelPort: {port}\n"
            "zelCommand: /bin/true\n"
        )
    return "\n".join(records)


class CollectedProcess:
    """A child process one of whose output streams ("stdout" or "stderr") is collected line by
    line, on a thread of its own, while it runs."""

    def __init__(self, command, stream, **popen):
        self.lines = []
        self.process = subprocess.Popen(command, text=True, **popen)
        self.stream = getattr(self.process, stream)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.stream:
            self.lines.append(line)
            self.heard(line)

    def heard(self, line):
        """Told of each line once it is collected."""

    def finish(self, timeout=START_SECONDS):
        """Its exit status; the collected stream is closed then."""
        code = self.process.wait(timeout=timeout)
        self.reader.join(timeout=5)
        self.stream.close()
        return code

    def stop(self):
        """Kills it unless it ended, and closes its pipes."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        for pipe in (self.process.stdout, self.process.stderr):
            if pipe:
                pipe.close()


class Hatcher(CollectedProcess):
    """One srvhatch process; its standard error is collected while it runs. The source is an
    LDIF file's path, or the arguments that name another source."""

    def __init__(self, source, *extra, env=None, preexec_fn=None):
        self.ready = threading.Event()
        source_args = ["--ldif", source] if isinstance(source, str) else list(source)
        super().__init__([SRVHATCH, *source_args, "--log-level", "info", *extra], "stderr",
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, errors="replace", env=env,
                         preexec_fn=preexec_fn)

    def heard(self, line):
        if "srvhatch: serving" in line:
            self.ready.set()

    def text(self):
        return "".join(self.lines)

    def wait_ready(self):
        """Whether srvhatch said it serves before it ended."""
        wait_for(lambda: self.ready.is_set() or self.process.poll() is not None,
                 "srvhatch to serve or end", START_SECONDS, detail=self.text)
        return self.ready.is_set()


class HatcherCase(unittest.TestCase):
    """A test case with a private folder for configuration files and srvhatch processes that are
    stopped when the test ends."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, text, name="hatcher.ldif", mode=0o644):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def start(self, path, *extra, env=None, preexec_fn=None):
        # The operator's "bye" and "refresh" call the component as srvhatch's own user, whom the
        # runtime's access file must name as an administrator; a test may give its own file.
        env = dict(os.environ if env is None else env)
        if "HQ_RUX_ACCESS" not in env:
            user = pwd.getpwuid(os.geteuid()).pw_name
            env["HQ_RUX_ACCESS"] = self.write(f"admin {user}\n", "rux-access", 0o600)
        hatcher = Hatcher(path, *extra, env=env, preexec_fn=preexec_fn)
        self.addCleanup(hatcher.stop)
        return hatcher

    def assert_clean(self, hatcher, code):
        self.assertEqual(code, 0, hatcher.text())
        for marker in SANITIZER_MARKERS:
            self.assertNotIn(marker, hatcher.text())


class SrvhatchTest(HatcherCase):
    def test_serves_every_port_and_stops_cleanly_on_sigterm(self):
        operator, uuid, bridge1, bridge2 = free_ports(4)
        hatcher = self.start(self.write(ldif("localhost", operator, uuid, [bridge1, bridge2])))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        ports = (operator, uuid, bridge1, bridge2)
        for port in ports:
            self.assertTrue(accepting(port), f"port {port}\n{hatcher.text()}")
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertEqual(hatcher.lines[-1], "srvhatch: stopped\n", hatcher.text())
        for port in ports:
            self.assertFalse(accepting(port), f"port {port} still open")

    def test_a_stop_signal_ends_a_start_that_waits_and_the_wait_is_said(self):
        # A directory that takes the connection and never answers holds the start; it says what
        # it waits for, and each stop signal ends it at once, by that signal.
        for sent in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sent.name):
                silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.addCleanup(silent.close)
                silent.bind(("127.0.0.1", 0))
                silent.listen(8)
                url = f"ldap://127.0.0.1:{silent.getsockname()[1]}"
                hatcher = self.start(["--ldap", url])
                wait_for(lambda: "the start has waited" in hatcher.text(),
                         "the start to say what it waits for", detail=hatcher.text)
                self.assertIn(f"s for the LDAP directory {url}; SIGTERM or SIGINT stops it",
                              hatcher.text())
                hatcher.process.send_signal(sent)
                self.assertEqual(hatcher.finish(timeout=10), -sent, hatcher.text())
                self.assertIn(f"srvhatch: {sent.name} during the start (it waited for the "
                              "configuration source): stopped before serving", hatcher.text())

    def test_a_log_file_that_cannot_be_opened_stops_the_start(self):
        operator, uuid = free_ports(2)
        log = os.path.join(self.dir.name, "no-such-folder", "srvhatch.log")
        hatcher = self.start(self.write(ldif("localhost", operator, uuid, [])), "--log-file", log)
        self.assertEqual(hatcher.finish(), 1, hatcher.text())
        self.assertEqual(hatcher.lines[-1],
                         f"srvhatch: the log file {log} cannot be opened: No such file or "
                         "directory (ENOENT)\n", hatcher.text())
        self.assertFalse(accepting(operator))

    def test_sigint_takes_the_same_path(self):
        operator, uuid = free_ports(2)
        hatcher = self.start(self.write(ldif("localhost", operator, uuid, [])))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        hatcher.process.send_signal(signal.SIGINT)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertFalse(accepting(operator))

    def test_a_host_name_of_the_hosts_file_is_this_hatchers_address(self):
        # Several hatchers of one machine each have a name of their own in HQ_HOSTS_FILE; the
        # start looks the name up there, as every other lookup of the hatcher does.
        operator, uuid = free_ports(2)
        hosts = self.write("127.0.0.5\thq-identity-host\n", "hosts")
        hatcher = self.start(self.write(ldif("hq-identity-host", operator, uuid, [])),
                             "--host-name", "hq-identity-host",
                             env=dict(os.environ, HQ_HOSTS_FILE=hosts))
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertIn("Server Hatcher host hq-identity-host, address 127.0.0.5.", hatcher.text())
        self.assertNotIn("could not be resolved", hatcher.text())
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())

    def test_start_failures_say_why_last_and_exit_nonzero(self):
        # The reason is the last line, after every log record of the failure (which the log's
        # writer may still hold when the start gives up): what failed, the thing it concerns,
        # the cause and, where one helps, the fix.
        operator, uuid, bridge = free_ports(3)
        no_modules = os.path.join(self.dir.name, "no-modules")
        os.mkdir(no_modules)
        absent = os.path.join(self.dir.name, "absent.ldif")
        not_utf8 = os.path.join(self.dir.name, "latin1.ldif")
        with open(not_utf8, "wb") as f:
            f.write(ldif("localhost", operator, uuid, []).encode() + b"description: caf\xe9\n")
        bare = self.write(ldif("localhost", operator, uuid, [bridge]), "bare.ldif")
        cases = [
            ("missing file", absent, None, {},
             ["srvhatch: the configuration file " + absent + " cannot be read",
              "No such file or directory (ENOENT)"]),
            ("a folder", self.dir.name, None, {},
             ["srvhatch: the configuration file " + self.dir.name + " cannot be read",
              "a folder, not a file"]),
            ("not UTF-8", not_utf8, None, {},
             ["srvhatch: the Server Hatcher did not start", not_utf8, "0x803fcf42"]),
            ("no hatcher for this host",
             self.write(ldif("host.that.is.elsewhere.invalid", operator, uuid, [bridge]),
                        "elsewhere.ldif"), None, {},
             ["srvhatch: the Server Hatcher did not start"]),
            ("port in use", self.write(ldif("localhost", operator, uuid, [bridge]), "taken.ldif"),
             operator, {},
             ["srvhatch: the Server Hatcher did not start",
              f"Port {operator} is already in use at every address of this host",
              f"ss -ltnp 'sport = :{operator}'"]),
            ("no extensions", bare, None, {"HQ_MODULE_DIR": no_modules},
             ["srvhatch: the extension hqruxsam cannot be loaded",
              f"the module folder {no_modules} (HQ_MODULE_DIR) holds no libhqruxsam.so"]),
            ("no module folder", bare, None, {"HQ_MODULE_DIR": no_modules + "-absent"},
             ["srvhatch: the extension hqruxsam cannot be loaded",
              f"the module folder {no_modules}-absent (HQ_MODULE_DIR) does not exist"]),
            ("no operator password",
             self.write(ldif("localhost", operator, uuid, [], operator_password=None), "open.ldif"),
             None, {},
             ["srvhatch: the Server Hatcher did not start", f"operator port {operator}",
              "--operator-password-file", "SRVHATCH_OPERATOR_PASSWORD"]),
        ]
        for name, path, held_port, env, last_line in cases:
            with self.subTest(name):
                holder = None
                if held_port:
                    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    holder.bind(("0.0.0.0", held_port))
                    holder.listen(1)
                try:
                    environment = dict(os.environ, **env)
                    environment.pop("SRVHATCH_OPERATOR_PASSWORD", None)
                    hatcher = self.start(path, env=environment)
                    code = hatcher.finish()
                finally:
                    if holder:
                        holder.close()
                self.assertNotEqual(code, 0, hatcher.text())
                self.assertTrue(hatcher.lines[-1].startswith(last_line[0]), hatcher.text())
                for part in last_line[1:]:
                    self.assertIn(part, hatcher.lines[-1])
                self.assertNotIn("LeakSanitizer", hatcher.text())

    def test_fips_encryption_asks_aes_of_the_operator_connection(self):
        # The sample hatcher's operator connection names no algorithm: under FIPS it may not
        # serve, and the start says why.
        operator, uuid = free_ports(2)
        hatcher = self.start(self.write(ldif("localhost", operator, uuid, [])), "--encrypt-fips")
        self.assertNotEqual(hatcher.finish(), 0, hatcher.text())
        self.assertIn("[0x80bfc25a]", hatcher.text())
        self.assertNotIn("LeakSanitizer", hatcher.text())

    def test_a_port_below_1024_for_a_user_without_the_right_names_the_port_and_eacces(self):
        # As root the test runs srvhatch as nobody, who may not bind a port below 1024.
        operator, uuid = 1023, free_ports(1)[0]
        os.chmod(self.dir.name, 0o755)
        config = self.write(ldif("localhost", operator, uuid, []))
        access = self.write("", "rux-access", 0o644)
        env = dict(os.environ, HQ_RUX_ACCESS=access)
        nobody = pwd.getpwnam("nobody")
        as_nobody = None
        if os.geteuid() == 0:
            def as_nobody():
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
        hatcher = self.start(config, env=env, preexec_fn=as_nobody)
        self.assertNotEqual(hatcher.finish(), 0, hatcher.text())
        last = hatcher.lines[-1]
        self.assertTrue(last.startswith("srvhatch: the Server Hatcher did not start"), hatcher.text())
        for part in ("Port 1023 cannot be listened on", "EACCES", "CAP_NET_BIND_SERVICE"):
            self.assertIn(part, last)

    def test_default_operator_password_from_a_private_file_serves_the_operator_port(self):
        operator, uuid = free_ports(2)
        config = self.write(ldif("localhost", operator, uuid, [], operator_password=None))
        secret = "file-secret-7d3a"
        password_file = self.write(secret + "\n", "operator-password", 0o600)
        hatcher = self.start(config, "--operator-password-file", password_file, "--log-level", "trace")
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        self.assertEqual(operator_login(operator, secret), b"Operator conversation established\r\n\r\n")
        self.assertEqual(operator_login(operator, "wrong"), b"Invalid operator password\r\n\r\n")
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertNotIn(secret, hatcher.text())

    def test_operator_password_from_the_environment_leaves_it(self):
        operator, uuid = free_ports(2)
        config = self.write(ldif("localhost", operator, uuid, [], operator_password=None))
        secret = "env-secret-91c2"
        env = dict(os.environ, SRVHATCH_OPERATOR_PASSWORD=secret)
        hatcher = self.start(config, "--log-level", "trace", env=env)
        self.assertTrue(hatcher.wait_ready(), hatcher.text())
        with open(f"/proc/{hatcher.process.pid}/environ", "rb") as f:
            self.assertNotIn(secret.encode(), f.read())
        self.assertEqual(operator_login(operator, secret), b"Operator conversation established\r\n\r\n")
        hatcher.process.send_signal(signal.SIGTERM)
        self.assert_clean(hatcher, hatcher.finish())
        self.assertNotIn(secret, hatcher.text())

    def test_unusable_secrets_stop_the_start(self):
        operator, uuid = free_ports(2)
        config = self.write(ldif("localhost", operator, uuid, [], operator_password=None))
        shared = self.write("secret\n", "shared-password", 0o640)
        empty = self.write("\n", "empty-password", 0o600)
        cases = [
            ("no default password", [], "0x803fcfe0"),
            ("file others may read", ["--operator-password-file", shared], "group or others"),
            ("file without a password", ["--operator-password-file", empty], "holds no secret"),
            ("missing file", ["--operator-password-file", os.path.join(self.dir.name, "absent")],
             "cannot be opened"),
        ]
        for name, extra, message in cases:
            with self.subTest(name):
                hatcher = self.start(config, *extra)
                code = hatcher.finish()
                self.assertNotEqual(code, 0, hatcher.text())
                self.assertIn(message, hatcher.text())
                self.assertNotIn("LeakSanitizer", hatcher.text())


def operator_login(port, password):
    """The reply to one password line on the Operator port."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(password.encode() + b"\r")
        s.settimeout(2)
        reply = b""
        try:
            while not reply.endswith(b"\r\n\r\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except socket.timeout:
            pass
        return reply


def main(add_arguments=None, prepare=None):
    """Runs the tests of the script that was started: --srvhatch names the program under test;
    add_arguments may add options of the script's own, and prepare sees them all first. The exit
    status tells a run with skipped tests from a passed one (skips.exit_status)."""
    global SRVHATCH
    parser = argparse.ArgumentParser()
    parser.add_argument("--srvhatch", required=True)
    if add_arguments:
        add_arguments(parser)
    args, rest = parser.parse_known_args()
    SRVHATCH = args.srvhatch
    if prepare:
        prepare(args)
    program = unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    sys.exit(skips.exit_status(program.result))


if __name__ == "__main__":
    main()
