#!/usr/bin/env python3
"""Administration end to end: srvhatch on the sample configuration (examples/hatcher.ldif, ports
chosen at run time) with an access file, a local remote-call socket, a TLS certificate and a
private PAM configuration (pam_pwdfile over users the test makes), driven by hqcall.

Callers: the administrator (the test's own user on the local socket, named by the access file),
another authenticated user (a password login over TLS on the hatcher's own Rux port, named by
nothing) and the operator's internal caller ("refresh" and "bye" on the operator port, srvhatch's
own user). What each may call and what it answers; a launch through hqconnect seen in the lists,
moved to the abandoned list by a refresh and ended by KillSpawnedServer; pause and continue seen
by Bridge clients, with the state exceptions; a deferred stop that waits for the last session;
the LoadBalance methods without clusters; the plain 3 of RefreshApplicationServer; counters,
client list and logging configuration."""

import os
import pwd
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import events_test  # noqa: E402
import operator_telnet_test as operator  # noqa: E402
import remote_wire as rw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from certificates import localhost_certificate  # noqa: E402
from waiting import wait_for  # noqa: E402

USER = pwd.getpwuid(os.geteuid()).pw_name
OTHER = "bob"
PASSWORD = "e2e admin 4d1c"
ZERO_UUID = "00000000-0000-0000-0000-000000000000"

NOT_AUTHORIZED = "status 0x00000006"
NO_LB_PROCESSOR = "status 0x80bfc309 (SHTC_E_NO_LB_PROCESSOR)"
REFUSED_PAUSED = 0x80BFC516
NOT_ACCEPTING_WORK = 0x80BFC304
NOT_RUNNING = ("exception ruxServerNotRunning 902BF019-2014-45C9-897A-69E0CD79886D"
               " code 0x80047069")
NOT_PAUSED = ("exception ruxServerNotPaused 08C58460-573D-4214-B392-A87850FA19CB"
              " code 0x80047070")
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
# A method line of hqcall --list: "  Name(arg: type, ...) -> ...  [administrative]".
LISTED = re.compile(r"^  (\w+)\(([^)]*)\).*\[administrative\]")
# An argument that every gated method takes, by the type --list shows.
SOME_ARGUMENT = {"uuid": ZERO_UUID, "string": "x", "bool": "false", "int32": "0",
                 "string[]": "", "log-config[]": "App=INFO"}


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, text=True).stdout


def socket_counters(case, socket_path, detail=None):
    """The Counters category, name to value, asked through srvhatch's --rux-socket socket_path
    (whose access file names USER an administrator). A failed call shows detail(), the hatcher's
    log for one, beside hqcall's answer."""
    answer = subprocess.run([bw.program("hqcall"), "--socket", socket_path, "UseCategory",
                             "Counters", "", "--then", "GetItems", "value"],
                            capture_output=True, text=True, timeout=60)
    case.assertEqual(answer.returncode, 0, f"{answer}\n{detail()[-6000:] if detail else ''}")
    return {row["names"]: row["values"] for row in table(chained(answer.stdout))}


def make_logins(case, users):
    """A certificate for localhost and a PAM folder whose srvhatch service knows `users`, all with
    PASSWORD (pam_pwdfile: nobody of the machine). Returns (srvhatch options, password file); the
    certificate and its key are case.cert and case.key."""
    folder = case.dir.name
    cert, key = localhost_certificate(folder)
    hashed = openssl("passwd", "-6", PASSWORD).strip()
    passwd = case.write("".join(f"{user}:{hashed}\n" for user in users), "passwd", 0o600)
    os.mkdir(os.path.join(folder, "pam.d"))
    case.write(f"auth required pam_pwdfile.so nodelay pwdfile={passwd}\n"
               "account required pam_permit.so\n", "pam.d/srvhatch")
    case.cert, case.key = cert, key
    password = case.write(PASSWORD + "\n", "password", 0o600)
    return ("--tls-cert", cert, "--tls-key", key, "--pam-confdir",
            os.path.join(folder, "pam.d")), password


def table(stdout):
    """The rows of hqcall's columns (a header of output names, one row per index) as dicts; a
    cell is found under its header, so empty cells keep their place."""
    lines = stdout.splitlines()
    names = lines[0].split()
    starts = []
    for name in names:
        starts.append(lines[0].index(name, starts[-1] if starts else 0))
    rows = []
    for line in lines[1:]:
        ends = starts[1:] + [None]
        rows.append({name: line[start:end].strip()
                     for name, start, end in zip(names, starts, ends)})
    return rows


def chained(stdout):
    """The output of `METHOD ... --then METHOD2 ...`: the reference METHOD returned, then what
    METHOD2 printed."""
    reference, _, rest = stdout.partition("\n")
    assert reference.startswith("reference "), stdout
    return rest


class AdminCase(events_test.EventsCase):
    """srvhatch on the sample with a local socket, TLS and password logins; workspace1 reachable
    without a login (events_test's client())."""

    access_text = f"admin {USER}\n"
    logins = (OTHER,)
    extra = ()

    def setUp(self):
        super().setUp()
        self.tls_options, self.password = make_logins(self, self.logins)
        self.access = self.write(self.access_text, "rux-access", 0o600)
        self.socket = os.path.join(self.dir.name, "rux.sock")
        root = ("--allow-root-launch",) if os.geteuid() == 0 else ()
        env = dict(os.environ, HQ_RUX_ACCESS=self.access)
        self.hatcher = bw.start_sample(
            self, extra=("--rux-socket", self.socket, *self.tls_options, *root, *self.extra),
            env=env, workspace_login=True)
        self.addCleanup(self.stop_cleanly)

    def stop_cleanly(self):
        """A srvhatch still running at the end stops on SIGTERM with status 0 and no sanitizer
        report."""
        if self.hatcher.process.poll() is None:
            self.hatcher.process.send_signal(signal.SIGTERM)
            self.assert_clean(self.hatcher, self.hatcher.finish())

    def admin(self, *args):
        """hqcall as the administrator, on the local socket."""
        return subprocess.run([bw.program("hqcall"), "--socket", self.socket, *args],
                              capture_output=True, text=True, timeout=60)

    def login(self, user):
        """hqcall's options for `user` logging in with a password over TLS on the operator
        port."""
        return ("--host", "localhost", "--port", str(self.ports[0]), "--tls", "--ca", self.cert,
                "--user", user, "--password-file", self.password)

    def as_user(self, user, *args):
        """hqcall as `user`, logged in (login())."""
        return subprocess.run([bw.program("hqcall"), *self.login(user), *args],
                              capture_output=True, text=True, timeout=60)

    def ok(self, answer):
        self.assertEqual(answer.returncode, 0, (answer, self.hatcher.text()))
        return answer.stdout

    def failed(self, answer, text):
        self.assertEqual(answer.returncode, 1, (answer, self.hatcher.text()))
        self.assertIn(text, answer.stderr)
        self.assertEqual(answer.stdout, "")

    def assert_bridge_refused(self, status):
        """A Bridge request for workspace1 is not served: the client hears the refusal with its
        status, and srvhatch logs why."""
        with socket.create_connection(("127.0.0.1", self.ports[2]), timeout=30) as sock:
            sock.sendall(bw.request(server="workspace1"))
            sock.settimeout(30)
            head = bw.read_exact(sock, 1)
            self.assertEqual(head[0], bw.REFUSAL, self.hatcher.text())
            refused, messages = bw.read_refusal(sock)
            self.assertIn(status, [refused, *[m for m, _, _ in messages]])
        wait_for(lambda: f"[0x{status:08x}]" in self.hatcher.text(),
                 f"srvhatch's log line of the refusal 0x{status:08x}", detail=self.hatcher.text)
        self.assertEqual(bw.children(self.hatcher.process.pid), [])

    def operator_command(self, command):
        conversation = operator.Conversation(self.ports[0])
        self.addCleanup(conversation.close)
        self.assertEqual(conversation.exchange(bw.OPERATOR_PASSWORD.encode() + b"\r"),
                         operator.ESTABLISHED)
        return conversation.exchange(command)

    def counters(self):
        """The Counters category, name to value, through the list UseCategory hands out."""
        rows = table(chained(self.ok(self.admin("UseCategory", "Counters", "", "--then",
                                                "GetItems", "value"))))
        return {row["names"]: row["values"] for row in rows}


@skips.needs_pam_pwdfile
class AdminTest(AdminCase):
    def gated_methods(self):
        """(method, arguments) of every administrative method --list shows."""
        listing = subprocess.run([bw.program("hqcall"), "--list"], capture_output=True,
                                 text=True, check=True).stdout
        found = {}
        for line in listing.splitlines():
            match = LISTED.match(line)
            if match:
                types = [part.split(": ")[1] for part in match.group(2).split(", ") if part]
                found[match.group(1)] = [SOME_ARGUMENT[kind] for kind in types]
        return found

    def test_what_each_caller_may_call(self):
        gated = self.gated_methods()
        self.assertIn("GetRunningInstances", gated)
        self.assertEqual(len(gated), 15, gated)
        for method, args in gated.items():
            with self.subTest(method=method):
                self.failed(self.as_user(OTHER, method, *args), NOT_AUTHORIZED)
                audit = re.compile(r"WARN .*caller not authorized: \{compRef:\w+\}->"
                                   rf"ServerHatcher::{method}\(\) by {OTHER}\b")
                wait_for(lambda: audit.search(self.hatcher.text()),
                         f"the WARN line of {OTHER}'s refused {method}", detail=self.hatcher.text)
        self.assertIsNone(self.hatcher.process.poll())

        # What is open to every caller, and what it answers to each.
        for call in (self.admin, lambda *args: self.as_user(OTHER, *args)):
            rows = table(self.ok(call("ListDefinedServers", "")))
            self.assertEqual(sorted(row["serverComponents"] for row in rows),
                             ["procsvc1", "workspace1"])
            self.assertEqual(self.ok(call("ListCategories")).splitlines(),
                             ["Information", "Counters", "Properties"])
        self.assertEqual(self.ok(self.admin("IsAdministrator")), "true\n")
        self.assertEqual(self.ok(self.as_user(OTHER, "IsAdministrator")), "false\n")

        # The operator's own caller reaches Refresh and StopServer.
        self.assertEqual(self.operator_command(b"refresh\r"),
                         b"Refresh request completed\r\n\r\n")
        self.operator_command(b"bye\r")
        self.assert_clean(self.hatcher, self.hatcher.finish())

    def test_defined_servers_and_their_filter(self):
        rows = table(self.ok(self.admin("ListDefinedServers", "")))
        # The sample's servers belong to no logical server and name no class.
        self.assertEqual(sorted(rows, key=lambda row: row["serverComponents"]), [
            {"logicalServers": "", "serverComponents": name, "serverClasses": ZERO_UUID}
            for name in ("procsvc1", "workspace1")])
        for text, names in (("'WORK'  ", ["workspace1"]), ("svc", ["procsvc1"]),
                            (" work", []), ("nothing", [])):
            with self.subTest(filter=text):
                shown = table(self.ok(self.admin("ListDefinedServers", text)))
                self.assertEqual([row["serverComponents"] for row in shown], names)

    def test_a_launched_server_listed_abandoned_and_killed(self):
        client, pid = self.client()
        server_id = self.registered_id(0)
        launched = table(self.ok(self.admin("ListLaunchedServers", "")))
        self.assertEqual(launched, [{"logicalServers": "", "serverComponents": "workspace1",
                                     "serverClasses": ZERO_UUID,
                                     "processOwners": bw.launch_user(), "serverIDs": server_id}])
        self.assertEqual(table(self.ok(self.admin("ListAbandonedServers", ""))), [])
        self.assertEqual(self.counters()["SRVHATCH.ServersLaunched"], "1")

        # A refresh leaves the server running, of an older configuration: abandoned.
        self.ok(self.admin("Refresh"))
        self.assertEqual(table(self.ok(self.admin("ListLaunchedServers", ""))), [])
        self.assertEqual(table(self.ok(self.admin("ListAbandonedServers", ""))), launched)
        self.assertTrue(os.path.exists(f"/proc/{pid}"))

        self.ok(self.admin("KillSpawnedServer", server_id))
        bw.wait_ended(pid)
        client.kill()
        client.wait()

        # The reset sets the launched count to the running one, the abandoned total likewise.
        wait_for(self.counters, "no server running, abandoned or not",
                 until=lambda counters: counters["SRVHATCH.ServersRunning"] == "0"
                 and counters["SRVHATCH.AbandonedRunning"] == "0")
        self.ok(self.admin("ResetPerformanceCounters"))
        counters = self.counters()
        self.assertEqual(
            (counters["SRVHATCH.ServersLaunched"], counters["SRVHATCH.AbandonedTotal"]), ("0", "0"),
            counters)

    def test_pause_refuses_bridge_clients_until_continue(self):
        self.ok(self.admin("PauseServer"))
        self.assert_bridge_refused(REFUSED_PAUSED)
        self.failed(self.admin("PauseServer"), NOT_RUNNING)
        self.ok(self.admin("ContinueServer"))
        self.failed(self.admin("ContinueServer"), NOT_PAUSED)
        client, pid = self.client()
        self.end_client(client, pid)

    def test_a_deferred_stop_waits_for_the_last_session(self):
        (session,) = self.subscribe(1)
        self.ok(self.admin("DeferredStopServer"))
        # No new work: neither a remote-call session nor a Bridge client.
        refused = self.admin("IsAdministrator")
        self.assertEqual(refused.returncode, 2, (refused, self.hatcher.text()))
        self.assertIn("the session was refused", refused.stderr)
        self.assert_bridge_refused(NOT_ACCEPTING_WORK)
        # Still serving its session after the refusals: a stop begun before them would be logged
        # ahead of their lines, and it would have ended the session's connection (status 1).
        self.assertNotIn("srvhatch: signal", self.hatcher.text())
        self.assertIsNone(self.hatcher.process.poll(), self.hatcher.text())
        session.process.send_signal(signal.SIGINT)
        self.assert_ends_with(session, 0)
        self.assert_clean(self.hatcher, self.hatcher.finish())
        # The stop is told as the remote call's, not as a signal someone sent.
        self.assertIn("srvhatch: stopping, as a remote call asked", self.hatcher.text())
        self.assertNotIn("srvhatch: signal", self.hatcher.text())

    def test_without_clusters_load_balance_answers_no_processor(self):
        self.failed(self.admin("Ping", "hatcher"), NO_LB_PROCESSOR)
        self.failed(self.admin("GetRedirectInstance", "WS", ""), NO_LB_PROCESSOR)
        self.assertEqual(self.redirect_outputs(), (0x80BFC309, [(26, None), (26, None), (22, 0)]))
        # The plain 3 of an application-server refresh on a configuration that is not metadata.
        self.failed(self.admin("RefreshApplicationServer", "WS", "false"), "status 0x00000003")

    def redirect_outputs(self):
        """GetRedirectInstance("WS", no array) sent by hand: the status and the outputs of the
        reply as (kind, value), a null text as None."""
        peer = rw.Peer.local(self.socket)
        self.addCleanup(peer.close)
        root, _ = peer.session()
        itf = uuid.UUID("3C2D4128-6249-48B0-B665-0D865132D905")  # LoadBalance_1_1
        peer.send(rw.query(root, itf, request=1))
        _, _, body = peer.read_frame()
        export = rw.reference_of(body)
        null_array = struct.pack("<BBI", 11, 0, 0xFFFFFFFF)
        args = b"\x0a" + rw.text("WS") + null_array + bytes([26, 26, 22])
        peer.send(rw.call(export, itf, 17, args, count=5, request=2))  # its descriptor
        kind, _, body = peer.read_frame()
        self.assertEqual(kind, rw.REPLY, body)
        status, count, _ = struct.unpack_from("<IHH", body)
        at, outputs = 8, []
        for _ in range(count):
            code = body[at]
            if code == 26:
                (units,) = struct.unpack_from("<I", body, at + 1)
                value = None if units == 0xFFFFFFFF else body[at + 5:at + 5 + 2 * units]
                at += 5 + (0 if value is None else 2 * units)
            else:
                (value,) = struct.unpack_from("<i", body, at + 1)
                at += 5
            outputs.append((code, value))
        return status, outputs

    def test_clients_counters_and_log_configuration(self):
        before = time.time()
        rows = table(self.ok(self.admin("ListClients")))
        self.assertEqual([row["clients"] for row in rows], [USER], rows)
        self.assertEqual(rows[0]["clientHosts"], "local")
        self.assertRegex(rows[0]["enterTimes"], ISO_TIME)
        entered = time.mktime(time.strptime(rows[0]["enterTimes"][:19], "%Y-%m-%dT%H:%M:%S"))
        self.assertLess(abs(entered - time.timezone - before), 60)

        # The skeleton's DEBUG forms appear once the method's logger is set to DEBUG, and go
        # with it.
        traced = "ServerHatcher::CacheFlush()"
        self.ok(self.admin("CacheFlush"))
        self.assertNotIn(traced, self.hatcher.text())
        self.ok(self.admin("SetStreamLogCfg", "App.ServerHatcher=DEBUG"))
        self.assertIn("App.ServerHatcher=DEBUG",
                      self.ok(self.admin("GetStreamLogCfg")).splitlines())
        self.ok(self.admin("CacheFlush"))
        wait_for(lambda: traced in self.hatcher.text(), "the DEBUG line of CacheFlush",
                 detail=self.hatcher.text)
        self.failed(self.admin("SetStreamLogCfg", "App.ServerHatcher=LOUD,Rux=DEBUG"),
                    "HQ_E_RUX_LOG_CONFIG")
        self.assertNotIn("Rux=DEBUG", self.ok(self.admin("GetStreamLogCfg")).splitlines())
        self.ok(self.admin("SetStreamLogCfg", "App.ServerHatcher="))
        self.assertNotIn("App.ServerHatcher=DEBUG", self.ok(self.admin("GetStreamLogCfg")))
        seen = self.hatcher.text().count(traced)
        self.ok(self.admin("CacheFlush"))
        # A DEBUG line of that call would come ahead of the audit line of a later one.
        self.failed(self.as_user(OTHER, "Refresh"), NOT_AUTHORIZED)
        wait_for(lambda: f"ServerHatcher::Refresh() by {OTHER}" in self.hatcher.text(),
                 "the audit line of a later call", detail=self.hatcher.text)
        self.assertEqual(self.hatcher.text().count(traced), seen)

        # The server appender keeps what was logged, with its time, level and logger.
        records = table(chained(self.ok(self.admin("GetRuxServerAppenderView",
                                                   "App.ServerHatcher", "--then", "GetRecords"))))
        debug = [row for row in records if traced in row["messages"]]
        self.assertTrue(debug, records)
        self.assertEqual(debug[0]["levels"], "DEBUG")
        self.assertRegex(debug[0]["times"], ISO_TIME)
        self.assertTrue(all(row["loggers"].startswith("App.ServerHatcher") for row in records))


if __name__ == "__main__":
    harness.main()
