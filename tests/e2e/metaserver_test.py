#!/usr/bin/env python3
"""The metadata server end to end: a real metaserver serving the sample repository, called by a
small client of the remote-call protocol written here. On the local socket the caller is the peer
process's user, over TLS a user whose password PAM (pam_pwdfile, the test's own password file)
accepts; the access file decides who reads which repository. Query texts reach the log as they
came, answers never; SIGHUP reloads each repository whole or not at all; hostile options texts
get an error count, never a crash or a hang; a client that never reads holds up nobody else, and
SIGTERM still ends the server cleanly."""

import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metaserver  # noqa: E402
import remote_wire as rw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from certificates import localhost_certificate  # noqa: E402

METADATA_SERVER = uuid.UUID("87A55872-9290-436D-8711-ADB22C84433A")
METADATA = uuid.UUID("6E56FD51-CFC1-11D5-87BD-00C04F38F0DB")
LB_METADATA = uuid.UUID("2CBAF9B9-BB7F-45F5-A4FD-1E69E906479B")
GET_OBJECTS, GET_OBJECT = 3, 4
FLAGS = 0x2984

PERMISSION_DENIED = 0x803FE10C
METADATA_NOT_FOUND = 0x807FC10E
CLASS_NOT_REGISTERED = 0x803FCFA0

SOURCE = os.environ.get("HQ_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAMPLE = os.path.join(SOURCE, "examples", "metadata", "sample.xml")
HATCHER = "zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org"
# The templates the configuration load sends with its query.
TEMPLATES = (
    '<Templates><ServerComponent Name="" ClassIdentifier="" ProductName="" UsageVersion="" '
    'Major="" Minor="" SoftwareVersion=""><ServiceTypes/><InitProcesses/><UsedByComponents/>'
    '<Properties/><SourceConnections/><SoftwareTrees/><TargetTransformations/></ServerComponent>'
    '<LogicalServer Name="" ClassIdentifier="" ProductName="" UsageVersion="" PublicType="">'
    '<InitProcesses/><Properties/><UsedByComponents/></LogicalServer><Transformation Name="" '
    'TransformRole=""><TransformationSources/><Properties/><DeployedComponents/></Transformation>'
    '<TCPIPConnection HostName="" Port="" Service="" ApplicationProtocol=""><Properties/><Domain/>'
    '</TCPIPConnection><Property PropertyName="" DefaultValue=""><StoredConfiguration/></Property>'
    '<AuthenticationDomain Name=""/><TextStore Name="" TextRole="" TextType="" StoredText=""/>'
    '<Login Name="" UserID="" Password=""/><ServiceType Name=""/><File Name="" FileName=""/>'
    '<Tree TreeType=""><Members/></Tree><Machine Name=""/><ServerContext Name=""/></Templates>')
PASSWORD = "metadata reader 41c9"


def by_name(name):
    return f"<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and @Name='{name}']\"/>" + TEMPLATES


def text_arg(value):
    return b"\x0a" + rw.text(value)


def query_args(options, repository="Sample", type_="ServerComponent"):
    options = options if isinstance(options, bytes) else text_arg(options)
    return (text_arg(repository) + text_arg(type_) + b"\x1a" + text_arg("Zel") + b"\x06" +
            struct.pack("<i", FLAGS) + options + b"\x16")


def read_text(body, at):
    count = struct.unpack_from("<I", body, at)[0]
    if count == 0xFFFFFFFF:
        return None, at + 4
    return body[at + 4:at + 4 + 2 * count].decode("utf-16-le"), at + 4 + 2 * count


class Client:
    """One session with the metadata server over a connected socket."""

    def __init__(self, sock, hello=None):
        self.peer = rw.Peer(sock, timeout=30)
        self.root, self.iid = self.peer.session(hello or rw.hello(0, clsid=METADATA_SERVER))
        self.request = 0

    def close(self):
        self.peer.close()

    def _call(self, method, args, count, iid=None, export=None):
        self.request += 1
        self.peer.send(rw.call(export or self.root, iid or self.iid, method, args, count,
                               self.request))
        kind, request, body = self.peer.read_frame()
        assert (kind, request) == (rw.REPLY, self.request), (kind, request, body)
        return body

    def query(self, options, repository="Sample", type_="ServerComponent", **kw):
        """(call status, error count, answer); no count or answer when the call failed. Options
        given as bytes are sent as they are (a text argument's encoding)."""
        body = self._call(GET_OBJECTS, query_args(options, repository, type_), 7, **kw)
        status, outputs = struct.unpack_from("<IH", body)
        if outputs == 0:
            return status, None, None
        assert body[8] == 0x1a, body[:16]
        answer, at = read_text(body, 9)
        assert body[at] == 0x16, body[at:at + 8]
        return status, struct.unpack_from("<i", body, at + 1)[0], answer

    def read_object(self, object_id, repository="Sample", type_="ServerComponent"):
        """(call status, answer)."""
        args = text_arg(repository) + text_arg(type_) + text_arg(object_id) + b"\x1a"
        body = self._call(GET_OBJECT, args, 4)
        status, outputs = struct.unpack_from("<IH", body)
        return status, read_text(body, 9)[0] if outputs else None


def local(server):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(server.socket)
    return sock


class MetaserverCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mst")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sample = self.copy(SAMPLE, "sample.xml")

    def copy(self, source, name):
        path = os.path.join(self.dir, name)
        shutil.copyfile(source, path)
        os.chmod(path, 0o600)
        return path

    def rewrite(self, path, old, new):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))

    def client(self, server, **kw):
        client = Client(local(server), **kw)
        self.addCleanup(client.close)
        return client

    def assert_clean_stop(self, server):
        self.assertEqual(server.stop(), 0, server.text())
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, server.text())


class LocalSocketTest(MetaserverCase):
    def test_a_query_is_answered_and_its_text_logged_as_it_came(self):
        server = metaserver.start(self, {"Sample": self.sample})
        client = self.client(server)
        self.assertEqual(client.iid, METADATA)
        status, errors, answer = client.query(by_name("hatcher1"))
        self.assertEqual((status, errors), (0, 0), server.text())
        self.assertTrue(answer.startswith("<Objects>"), answer)
        self.assertIn(f'Id="{HATCHER}"', answer)
        self.assertIn('Port="18571"', answer)  # its connections come with it
        self.assertEqual(server.queries(), [by_name("hatcher1")])
        self.assertNotIn("18571", server.text())  # answers are never logged
        # The same object answers the load balancer's interface.
        balancer = self.client(server)
        balancer.peer.send(rw.query(balancer.root, LB_METADATA, 99))
        kind, _, body = balancer.peer.read_frame()
        self.assertEqual(kind, rw.REPLY)
        export = rw.reference_of(body)
        status, errors, _ = balancer.query(by_name("nobody"), iid=LB_METADATA, export=export)
        self.assertEqual((status, errors), (0, 0))
        self.assertEqual(client.read_object(HATCHER)[0], 0)
        self.assertEqual(client.read_object("no such id"), (METADATA_NOT_FOUND, None))
        self.assert_clean_stop(server)
        self.assertFalse(os.path.exists(server.socket))

    def test_callers_read_only_what_the_access_file_grants(self):
        other = self.copy(SAMPLE, "other.xml")
        me = metaserver.user()
        server = metaserver.start(
            self, {"Sample": self.sample, "Other": other},
            access=f"grant read-metadata {me} KvtREP:Other\n"
                   f"grant read-metadata {me} KvtREP:Nowhere\n")
        client = self.client(server)
        self.assertEqual(client.query(by_name("hatcher1"), repository="Sample"),
                         (PERMISSION_DENIED, None, None))
        self.assertEqual(client.query(by_name("hatcher1"), repository="Other")[:2], (0, 0))
        # Granted but not served: the query is answered with an error count.
        self.assertEqual(client.query(by_name("hatcher1"), repository="Nowhere"), (0, 1, None))
        self.assertEqual(client.read_object(HATCHER, repository="Sample"),
                         (PERMISSION_DENIED, None))
        self.assertTrue(server.wait_line(
            lambda line: f"WARN Metaserver [" in line and f"] User {me} may not read repository Sample" in line))

        # A user who may read nothing served gets no session; nor does a hello for another class.
        server.write_access(f"grant read-metadata {me} KvtREP:Nowhere\n")
        server.reload()
        for hello, status in ((rw.hello(0, clsid=METADATA_SERVER), PERMISSION_DENIED),
                              (rw.hello(0), CLASS_NOT_REGISTERED)):
            peer = rw.Peer(local(server))
            self.addCleanup(peer.close)
            _, (kind, _, body) = peer.open(hello)
            self.assertEqual((kind, rw.error_of(body)), (rw.ERROR, status), body)
            self.assertTrue(peer.closed())
        self.assert_clean_stop(server)

    def test_sighup_replaces_each_repository_only_when_read_whole(self):
        other = self.copy(SAMPLE, "other.xml")
        server = metaserver.start(self, {"Sample": self.sample, "Other": other})
        client = self.client(server)
        self.rewrite(self.sample, 'Port="18571"', 'Port="18999"')
        self.rewrite(other, 'Port="18571"', 'Port="18998"')
        with open(other, "a", encoding="utf-8") as f:
            f.write("<trailing")  # a file caught half written
        lines = server.reload()
        self.assertTrue(any("Repository Sample reloaded" in line for line in lines), lines)
        self.assertTrue(any("ERROR Metaserver [" in line and "] Repository Other kept as it was" in line for line in lines),
                        lines)
        _, _, answer = client.query(by_name("hatcher1"))
        self.assertIn('Port="18999"', answer)
        _, _, answer = client.query(by_name("hatcher1"), repository="Other")
        self.assertIn('Port="18571"', answer)  # the old one, whole

        os.chmod(self.sample, 0o644)
        lines = server.reload()
        self.assertTrue(any("WARN Metaserver [" in line and "] Repository Sample" in line and "other users" in line
                            for line in lines), lines)
        self.assert_clean_stop(server)

    def test_hostile_options_get_an_error_count_never_a_crash_or_hang(self):
        server = metaserver.start(self, {"Sample": self.sample})
        client = self.client(server)
        bomb = ('<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
                '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;">'
                ']><XMLSelect search="*[@Name=\'&d;\']"/>' + TEMPLATES)
        hostile = {
            "entity bomb": bomb,
            "external entity": '<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
                               '<XMLSelect search="*[@Name=\'&e;\']"/>' + TEMPLATES,
            "oversized": by_name("x" * (300 * 1024)),
            "broken XML": "<XMLSelect search=\"*[@Id='A']\"><Templates>",
            "outside the grammar": "<XMLSelect search=\"*[@Id!='A']\"/>" + TEMPLATES,
            "function": "<XMLSelect search=\"*[contains(@Id,'A')]\"/>" + TEMPLATES,
            "deep nesting": "<XMLSelect search=\"*" + "[not(" * 40 + "@Id='A'" + ")]" * 40 +
                            "\"/>" + TEMPLATES,
            # A lone surrogate, which no encoder makes: the text argument written by hand.
            "not UTF-16": b"\x0a" + struct.pack("<I", 1) + b"\x00\xd8",
        }
        for name, options in hostile.items():
            with self.subTest(name):
                status, errors, answer = client.query(options)
                self.assertEqual(status, 0)
                self.assertGreater(errors, 0, answer)
                self.assertIsNone(answer)
        self.assertNotIn("root:x:0", server.text())  # no file was read into the query
        # Still serving, and well.
        self.assertEqual(client.query(by_name("hatcher1"))[:2], (0, 0))
        self.assertIsNone(server.process.poll())
        self.assert_clean_stop(server)

    def test_a_client_that_never_reads_holds_up_nobody(self):
        server = metaserver.start(self, {"Sample": self.sample}, log_level="info")
        stuck = Client(local(server))
        self.addCleanup(stuck.close)
        stuck.peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        args = query_args(by_name("hatcher1"))
        stuck.peer.sock.settimeout(5)
        try:
            for request in range(1, 400):  # answers pile up unread, then calls are refused
                stuck.peer.send(rw.call(stuck.root, stuck.iid, GET_OBJECTS, args, 7, request))
        except (socket.timeout, BrokenPipeError, ConnectionResetError):
            pass  # the server stopped reading from it: fine
        other = self.client(server)
        self.assertEqual(other.query(by_name("hatcher1"))[:2], (0, 0))
        self.assert_clean_stop(server)

    def test_start_failures_say_why(self):
        broken = os.path.join(self.dir, "broken.xml")
        with open(broken, "w", encoding="utf-8") as f:
            f.write("<Repository Name='B'><ServerComponent Id='x'>")
        os.chmod(broken, 0o600)
        program = metaserver.program()
        sock = os.path.join(self.dir, "s.sock")
        cases = [
            (["--repository", f"Sample={self.dir}/absent.xml", "--socket", sock], 1,
             "cannot be read"),
            (["--repository", f"B={broken}", "--socket", sock], 1, "the repository B"),
            (["--repository", f"Sample={self.sample}", "--socket", sock,
              "--access-file", f"{self.dir}/absent"], 1, "access file"),
            (["--repository", f"Sample={self.sample}"], 2, "either --socket or --port"),
            (["--help"], 0, "usage: metaserver"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([program, *args], capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(done.returncode, code, done)
                self.assertIn(message, done.stdout + done.stderr)
                self.assertFalse(os.path.exists(sock))


@skips.needs_pam_pwdfile
class TlsTest(MetaserverCase):
    def setUp(self):
        super().setUp()
        self.cert, self.key = localhost_certificate(self.dir)
        pam = metaserver.password_logins(self.dir, ["alice", "bob"], PASSWORD)
        self.port = harness.free_ports(1)[0]
        self.server = metaserver.start(
            self, {"Sample": self.sample}, "--pam-confdir", pam,
            access="grant read-metadata alice KvtREP:Sample\n",
            tls=(self.port, self.cert, self.key))

    def tls_socket(self):
        context = ssl.create_default_context(cafile=self.cert)
        raw = socket.create_connection(("localhost", self.port), timeout=10)
        return context.wrap_socket(raw, server_hostname="localhost")

    def refused(self, hello):
        peer = rw.Peer(self.tls_socket())
        self.addCleanup(peer.close)
        _, (kind, _, body) = peer.open(hello)
        self.assertEqual(kind, rw.ERROR, body)
        return rw.error_of(body)

    def test_a_password_login_reads_what_the_user_is_granted(self):
        client = Client(self.tls_socket(),
                        rw.hello(1, clsid=METADATA_SERVER, user="alice", password=PASSWORD))
        self.addCleanup(client.close)
        status, errors, answer = client.query(by_name("hatcher1"))
        self.assertEqual((status, errors), (0, 0), self.server.text())
        self.assertIn(HATCHER, answer)
        self.assertTrue(self.server.wait_line(lambda line: "Query from alice:" in line))

        self.assertEqual(self.refused(rw.hello(1, clsid=METADATA_SERVER, user="alice",
                                               password="not-it-93")), rw.LOGIN_REFUSED)
        self.assertEqual(self.refused(rw.hello(1, clsid=METADATA_SERVER, user="bob",
                                               password=PASSWORD)), PERMISSION_DENIED)
        # TCP tells no user: a login is needed; and never a password in clear.
        self.assertEqual(self.refused(rw.hello(0, clsid=METADATA_SERVER)), rw.NOT_SUPPORTED)
        clear = rw.Peer(socket.create_connection(("127.0.0.1", self.port), timeout=10))
        self.addCleanup(clear.close)
        clear.send(rw.OPENING + rw.hello(1, clsid=METADATA_SERVER, user="alice",
                                         password=PASSWORD))
        self.assertTrue(clear.closed())
        self.assertTrue(self.server.wait_line(lambda line: "login of user alice" in line))
        self.assert_clean_stop(self.server)
        self.assertNotIn(PASSWORD, self.server.text())
        self.assertNotIn("not-it-93", self.server.text())


if __name__ == "__main__":
    harness.main()
