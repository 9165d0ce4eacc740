#!/usr/bin/env python3
"""Server access security end to end: srvhatch --access-security on the sample configuration,
whose workspace1 runs as the sample's login (its password logs on through the test's private PAM
configuration). Users the test makes log in over TLS: the launched server's process owner, an
administrator named by the access file, a user the file grants read-metadata and administer on
workspace1, and another user. What each sees of the defined, launched and abandoned servers,
whether GetSpawnedServer hands it the launched server, and that the clusters are for
administrators only."""

import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import admin_test  # noqa: E402
import bridge_wire as bw  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402

OWNER = bw.launch_user()  # whom the sample's login runs its servers as
ADMIN = "carol"
OTHER = "bob"
GRANTED = "dave"  # granted read-metadata and administer on workspace1 by the access file
WORKSPACE = "KvtOBJ:ServerComponent/zelServerCn=workspace1,ou=servers,dc=example,dc=org"
PERMISSION_DENIED = "status 0x803fe10c (HQ_E_PERMISSION_DENIED)"


class AccessSecurityCase(admin_test.AdminCase):
    """srvhatch --access-security on the sample, workspace1 launched as OWNER, with the logins
    and the access file above."""

    access_text = (f"admin {ADMIN}\n"
                   f"grant read-metadata {GRANTED} {WORKSPACE}\n"
                   f"grant administer {GRANTED} {WORKSPACE}\n")
    logins = (OWNER, ADMIN, OTHER, GRANTED)
    extra = ("--access-security",)

    def setUp(self):
        # The sample's login gets the password its user has in the test's PAM file, so that the
        # configuration admits it under access security.
        original = bw.sample_config
        bw.sample_config = lambda case, *args, **named: case.write_sample(original, *args, **named)
        try:
            super().setUp()
        finally:
            bw.sample_config = original

    def write_sample(self, sample_config, *args, **named):
        """The sample configuration as sample_config writes it, with the login's password."""
        path = sample_config(self, *args, **named)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        encoded = base64.b64encode(admin_test.PASSWORD.encode()).decode()
        text = text.replace(f"zelLoginName: {OWNER}\n",
                            f"zelLoginName: {OWNER}\nzelUserPassword:: {encoded}\n")
        return self.write(text, "hatcher.ldif")

    def servers(self, user, method):
        """The serverComponents and serverIDs of a list as `user` sees it."""
        rows = admin_test.table(self.ok(self.as_user(user, method, "")))
        return sorted((row["serverComponents"], row.get("serverIDs")) for row in rows)


@skips.needs_pam_pwdfile
class AccessSecurityTest(AccessSecurityCase):
    def test_owner_administrator_and_other_user(self):
        client, pid = self.client()
        server_id = self.registered_id(0)
        launched = [("workspace1", server_id)]
        defined = [("procsvc1", None), ("workspace1", None)]

        # Who sees what of the current configuration's servers.
        cases = [
            (ADMIN, "ListDefinedServers", defined),
            (OWNER, "ListDefinedServers", []),
            (OTHER, "ListDefinedServers", []),
            (GRANTED, "ListDefinedServers", [("workspace1", None)]),
            (ADMIN, "ListLaunchedServers", launched),
            (OWNER, "ListLaunchedServers", launched),
            (OTHER, "ListLaunchedServers", []),
            (GRANTED, "ListLaunchedServers", launched),
            (ADMIN, "ListAbandonedServers", []),
            (OWNER, "ListAbandonedServers", []),
            (OTHER, "ListAbandonedServers", []),
        ]
        for user, method, shown in cases:
            with self.subTest(user=user, method=method):
                self.assertEqual(self.servers(user, method), shown, self.hatcher.text())
        for user in (OWNER, ADMIN, GRANTED):
            with self.subTest(user=user, method="GetSpawnedServer"):
                handed = self.ok(self.as_user(user, "GetSpawnedServer", server_id))
                self.assertRegex(handed, r"^reference \d+ 3172FBEA-DE18-4EB4-8F0D-5B15B75A7454\n$")
        self.failed(self.as_user(OTHER, "GetSpawnedServer", server_id), PERMISSION_DENIED)

        # After a refresh the server is of an older configuration: abandoned, for its owner and
        # administrators only (a grant names a server of the current configuration).
        self.ok(self.as_user(ADMIN, "Refresh"))
        for user, shown in ((ADMIN, launched), (OWNER, launched), (OTHER, []), (GRANTED, [])):
            with self.subTest(user=user, method="ListAbandonedServers after a refresh"):
                self.assertEqual(self.servers(user, "ListAbandonedServers"), shown)
                self.assertEqual(self.servers(user, "ListLaunchedServers"), [])
        for user in (OTHER, GRANTED):
            self.failed(self.as_user(user, "GetSpawnedServer", server_id), PERMISSION_DENIED)

        self.ok(self.as_user(ADMIN, "KillSpawnedServer", server_id))
        bw.wait_ended(pid)
        client.kill()
        client.wait()

    def test_clusters_need_an_administrator(self):
        self.assertEqual(self.ok(self.as_user(ADMIN, "ListClusters")), "")
        self.failed(self.as_user(OTHER, "ListClusters"), PERMISSION_DENIED)
        self.failed(self.as_user(OTHER, "GetClusterInstance", "WS"), PERMISSION_DENIED)


if __name__ == "__main__":
    harness.main()
