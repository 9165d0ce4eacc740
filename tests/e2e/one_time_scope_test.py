#!/usr/bin/env python3
"""A one-time login reaches the repository it was made for and nothing else: an operator who
administers repository A has one made for a user who reads and writes both A and B; the session it
opens reads and updates A, while B refuses it every read and update, though the same user logged
in with the password reads B. The committed update's log line names the repository, the user and
the number of objects changed."""

import os
import re
import shutil
import socket
import ssl
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metaserver  # noqa: E402
import metaserver_test as mt  # noqa: E402
import remote_wire as rw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from certificates import localhost_certificate  # noqa: E402

ISSUE_LOGIN, BEGIN_UPDATE, SET_ATTRIBUTE, END_UPDATE = 5, 7, 8, 9
ACCESS = ("grant read-metadata hatch KvtREP:A\n"
          "grant administer hatch KvtREP:A\n"
          "grant read-metadata carol KvtREP:A\n"
          "grant write-metadata carol KvtREP:A\n"
          "grant read-metadata carol KvtREP:B\n"
          "grant write-metadata carol KvtREP:B\n")


def i32(value):
    return b"\x06" + struct.pack("<i", value)


class Session(mt.Client):
    """A session with the calls of logins and updates besides the reads."""

    def issue_login(self, repository, user):
        """(call status, user, password)."""
        body = self._call(ISSUE_LOGIN, mt.text_arg(repository) + mt.text_arg(user) + b"\x1a\x1a", 4)
        status, outputs = struct.unpack_from("<IH", body)
        if outputs == 0:
            return status, None, None
        login_user, at = mt.read_text(body, 9)
        password, _ = mt.read_text(body, at + 1)
        return status, login_user, password

    def update(self, repository, object_id, attribute, value):
        """Sets one attribute of a ServerComponent in one committed update: the first status
        that is not 0 (BeginUpdate's, SetAttribute's or EndUpdate's), else 0."""
        body = self._call(BEGIN_UPDATE, mt.text_arg(repository) + b"\x16", 2)
        status, outputs = struct.unpack_from("<IH", body)
        if status or outputs == 0:
            return status
        handle = struct.unpack_from("<i", body, 9)[0]
        args = (i32(handle) + mt.text_arg("ServerComponent") + mt.text_arg(object_id) +
                mt.text_arg(attribute) + mt.text_arg(value))
        status = rw.reply_status(self._call(SET_ATTRIBUTE, args, 5))
        if status:
            return status
        return rw.reply_status(self._call(END_UPDATE, i32(handle) + i32(1), 2))


@skips.needs_pam_pwdfile
class OneTimeScopeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ots")
        self.addCleanup(shutil.rmtree, self.dir, True)
        repositories = {}
        for name in ("A", "B"):
            repositories[name] = os.path.join(self.dir, f"{name}.xml")
            shutil.copyfile(mt.SAMPLE, repositories[name])
            os.chmod(repositories[name], 0o600)
        self.cert, key = localhost_certificate(self.dir)
        pam = metaserver.password_logins(self.dir, ["hatch", "carol"], mt.PASSWORD)
        self.port = harness.free_ports(1)[0]
        self.server = metaserver.start(self, repositories, "--pam-confdir", pam, access=ACCESS,
                                       tls=(self.port, self.cert, key), log_level="debug")

    def session(self, user, password):
        context = ssl.create_default_context(cafile=self.cert)
        sock = context.wrap_socket(socket.create_connection(("127.0.0.1", self.port), timeout=10),
                                   server_hostname="localhost")
        client = Session(sock, rw.hello(1, clsid=mt.METADATA_SERVER, user=user, password=password))
        self.addCleanup(client.close)
        return client

    def test_a_one_time_login_reaches_its_repository_only(self):
        hatch = self.session("hatch", mt.PASSWORD)
        status, user, password = hatch.issue_login("A", "carol")
        self.assertEqual((status, user), (0, "carol"), self.server.text())

        once = self.session("carol", password)
        status, errors, answer = once.query(mt.by_name("hatcher1"), repository="A")
        self.assertEqual((status, errors), (0, 0), self.server.text())
        self.assertIn(mt.HATCHER, answer)
        self.assertEqual(once.query(mt.by_name("hatcher1"), repository="B")[0],
                         mt.PERMISSION_DENIED)
        self.assertEqual(once.read_object(mt.HATCHER, repository="B")[0], mt.PERMISSION_DENIED)
        self.assertEqual(once.update("B", mt.HATCHER, "HostName", "forged"), mt.PERMISSION_DENIED)
        # Nor may it make logins for others: the user administers nothing, and A is all it has.
        self.assertEqual(once.issue_login("B", "carol")[0], mt.PERMISSION_DENIED)
        self.assertEqual(once.update("A", mt.HATCHER, "HostName", "host-a"), 0,
                         self.server.text())
        with open(os.path.join(self.dir, "B.xml"), encoding="utf-8") as f:
            self.assertNotIn("forged", f.read())

        # The user, logged in with the password, has both.
        carol = self.session("carol", mt.PASSWORD)
        status, errors, _ = carol.query(mt.by_name("hatcher1"), repository="B")
        self.assertEqual((status, errors), (0, 0), self.server.text())

        line = self.server.wait_line(lambda line: "Repository A updated" in line)
        self.assertRegex(line, r" INFO Metaserver \[\d+\] Repository A updated in \S+ by user carol, "
                               r"1 object changed$")
        self.assertTrue(self.server.wait_line(
            lambda line: "Session of user carol from 127.0.0.1:" in line
            and line.endswith(" for repository A only (one-time login)")))
        self.assertEqual(self.server.stop(), 0, self.server.text())
        self.assertNotIn(password, self.server.text())
        self.assertFalse(any(re.search("Repository B updated", line) for line in self.server.lines))


if __name__ == "__main__":
    harness.main()
