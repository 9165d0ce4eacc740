#!/usr/bin/env python3
"""Events for callers that do not administer, under --access-security: users that log in over
TLS subscribe with `hqcall --events`. Each takes at most its bound of places on an event source
(two subscriptions; a third is refused with HQ_E_RUX_ADVISE_LIMIT), so with every place but the
administrator's taken the administrator still subscribes. A launched server's ServerStart and
ServerEnd reach its owner and the administrator, not a user to whom ListLaunchedServers does not
show it; a ServerFailed, which is not filtered, reaches everyone, after what each heard before."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import access_security_test as security  # noqa: E402
import bridge_wire as bw  # noqa: E402
import events_test  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402

ADVISE_LIMIT = "0x803fcfba"


@skips.needs_pam_pwdfile
class EventsAccessTest(security.AccessSecurityCase):
    def subscriber(self, user):
        subscriber = events_test.Subscriber(self, *self.login(user))
        subscriber.wait_line("subscribed")
        return subscriber

    def test_bounded_places_and_only_visible_servers(self):
        # A user's bound is two; three users that do not administer take the six places it
        # leaves, and the administrator's place is still there.
        others = [self.subscriber(security.OTHER) for _ in range(2)]
        refused = events_test.Subscriber(self, *self.login(security.OTHER))
        self.assertEqual(refused.finish(), 2, refused.lines)  # hqcall's refusal
        self.assertIn(f"HatcherEvents was refused: status {ADVISE_LIMIT}", refused.errors)
        owners = [self.subscriber(security.OWNER) for _ in range(2)]
        granted = [self.subscriber(security.GRANTED) for _ in range(2)]
        admin = self.subscriber(security.ADMIN)

        client, pid = self.client()
        server_id = self.registered_id(0)
        self.assertEqual(self.servers(security.OTHER, "ListLaunchedServers"), [])
        self.end_client(client, pid)

        # A launch that fails after a refresh ends every subscriber's lines: the one that must
        # not hear of the server has had its chance by then.
        self.write_sample(bw.sample_config, self.ports, "--exit 3", workspace_login=True)
        self.ok(self.as_user(security.ADMIN, "Refresh"))
        bw.hqconnect("--host", "127.0.0.1", "--port", str(self.ports[2]), "--server", "workspace1")
        failed = "ServerFailed  workspace1"
        seen = [f"ServerStart {server_id}", f"ServerEnd {server_id}", failed]
        for subscriber in [admin, *owners, *granted]:
            self.assert_lines(subscriber, seen)
        for subscriber in others:
            self.assert_lines(subscriber, [failed])


if __name__ == "__main__":
    harness.main()
