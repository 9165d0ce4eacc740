#!/usr/bin/env python3
"""A cluster administered as a whole and member by member, end to end through `hqcluster admin`
on real srvhatch processes and the hqserver processes they launch:

- examples/clusters/basic on one hatcher (Cluster One, its members Server A's servers launched
  for Bridge clients): GetRunningInstances names the launched servers; a member paused and
  continued through its ClusterServer shows it in Rux.ServerState, read both through the
  cluster's GetClusterServersState and through the member's own Information list; the
  ClusterServer's UseCategory reads back the member's items; a member's session, wrapped by
  UseClusterSession, answers 0x803fc004 (the member has no SessionAdministration) to every
  method but Close; an unknown member is 0x803fe604; StopCluster ends every member process and
  the hatcher counts none running;
- examples/clusters/peers with three hatchers in one star (TLS, a peer login): the parent and
  each child name the same members, one launched on each hatcher; a member on another hatcher
  is paused and continued through a child; a login that administers the hatchers but not the
  cluster, and is no peer of it, is refused over TLS with 0x803fe601 (on the local socket the
  caller is the hatchers' own user, whom a hatcher admits as itself); StopCluster asked of a child
  ends the members on every hatcher.

Every wait has a deadline, stated below, generous for a loaded machine under the sanitizers."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import cluster_peers  # noqa: E402
import cluster_run  # noqa: E402
import skips  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from cluster_peers_placement_test import Client  # noqa: E402
from waiting import wait_for  # noqa: E402

ONE = "A5LS0001.AW000001"
ONE_ITEMS = "LogicalServer.Cluster One."
A_BRIDGE = "A5CN0011.AZ000011"
NOT_ADMINISTERED = 0x803FE601
NO_SUCH_MEMBER = 0x803FE604
NOT_SUPPORTED = 0x803FC004
UNKNOWN_MEMBER = "0BADC0DE-0000-4000-8000-000000000001"
# A launched server registers with its hatcher over remote calls after its client's hand-over.
MEMBER_BOUND = 120
# A state change, a stop and the hatcher's accounting of an ended server.
STATE_BOUND = 60
STOP_BOUND = 120
SESSION_METHODS = (("EndSession",), ("ResetPerformanceCounters",), ("ListCategories",),
                   ("UseCategory", "Information", ""))


def columns(lines):
    """hqcall's index-aligned columns as rows of {name: cell}: a cell lies under its header."""
    if not lines:
        return []
    header = lines[0]
    names = header.split()
    starts = []
    for name in names:
        starts.append(header.index(name, starts[-1] + 1 if starts else 0))
    rows = []
    for line in lines[1:]:
        cells = [line[s:e].strip() for s, e in zip(starts, starts[1:] + [len(line) + 1])]
        rows.append(dict(zip(names, cells)))
    return rows


class AdminCase(harness.HatcherCase):
    def admin(self, run, action, *args, index=0, cluster=ONE, **login):
        return run.admin(action, *args, cluster=cluster, index=index, **login)

    def answer(self, run, action, *args, **where):
        """The lines of a call that must succeed."""
        code, lines, errors = self.admin(run, action, *args, **where)
        self.assertEqual(code, 0, f"{action} {args}: {errors}" + run.logs())
        return lines

    def assert_status(self, run, status, action, *args, **where):
        code, lines, errors = self.admin(run, action, *args, **where)
        self.assertEqual((code, lines), (1, [f"status 0x{status:08x}"]),
                         f"{action} {args}: {errors}")

    def running(self, run, index=0, cluster=ONE):
        return set(self.answer(run, "running", index=index, cluster=cluster))

    def states(self, run, index=0, cluster=ONE):
        """member UUID -> Rux.ServerState through the cluster's GetClusterServersState."""
        rows = columns(self.answer(run, "cluster", "GetClusterServersState", index=index,
                                   cluster=cluster))
        return {row["servers"]: row["states"] for row in rows}

    def own_state(self, run, member, index=0, cluster=ONE):
        """Rux.ServerState as the member's ClusterServer reads it from the member's own list."""
        lines = self.answer(run, "server", member, "UseCategory", "Information", "Rux", "--then",
                            "GetAttribute", "Rux.ServerState", "value", index=index,
                            cluster=cluster)
        self.assertTrue(lines and lines[0].startswith("reference "), lines)
        return lines[1:]

    def pause_and_continue(self, run, member, others, index=0, cluster=ONE):
        """PauseServer and ContinueServer on one member, each seen in its state; the others
        stay running."""
        self.assertEqual(self.answer(run, "server", member, "PauseServer", index=index,
                                     cluster=cluster), [])
        states = wait_for(lambda: self.states(run, cluster=cluster), f"{member} paused",
                          STATE_BOUND, until=lambda states: states.get(member) == "paused")
        self.assertEqual({m: states.get(m) for m in others}, {m: "running" for m in others},
                         states)
        self.assertEqual(self.own_state(run, member, index=index, cluster=cluster), ["paused"])
        self.assertEqual(self.answer(run, "server", member, "ContinueServer", index=index,
                                     cluster=cluster), [])
        wait_for(lambda: self.states(run, cluster=cluster).get(member) == "running",
                 f"{member} running again", STATE_BOUND)
        self.assertEqual(self.own_state(run, member, index=index, cluster=cluster), ["running"])


class BasicAdminTest(AdminCase):
    """Cluster One of the basic example on one hatcher: its members are the servers launched for
    Bridge clients of Server A, each client kept connected so that its server stays."""

    def start(self):
        run = cluster_run.ClusterRun(self, "basic", "--hatchers", "1", "--clusters", ONE,
                                     "--log-level", "debug")
        run.assert_up()
        return run

    def members(self, run, count):
        """count clients of Server A, each handed to a server of its own: the members' UUIDs."""
        hatcher = run.state()["hatchers"][0]
        for _ in range(count):
            client = Client(hatcher["address"], hatcher["ports"][A_BRIDGE], "Server A")
            self.addCleanup(client.close)
            self.assertTrue(client.greeting.startswith(b"hqserver a"),
                            client.greeting.decode(errors="replace") + run.logs())
        return wait_for(lambda: self.running(run), f"{count} running members", MEMBER_BOUND,
                        until=lambda members: len(members) == count)

    def test_members_are_listed_paused_continued_and_read(self):
        run = self.start()
        self.assertEqual(self.running(run), set())
        members = self.members(run, 2)
        # The members are the servers the hatcher launched, by the ids it gave them.
        launched_ids = {row["serverIDs"] for row in columns(
            run.call("ListLaunchedServers", "Server A").stdout.splitlines())}
        self.assertEqual(members, launched_ids)
        self.assertEqual(self.states(run), {m: "running" for m in members})

        first, second = sorted(members)
        self.pause_and_continue(run, first, [second])

        # The member's own lists through its ClusterServer: its categories, and its items read
        # back (the filter is the member's: a prefix selects).
        categories = self.answer(run, "server", first, "ListCategories")
        self.assertIn("Information", categories)
        for category in categories:
            lines = self.answer(run, "server", first, "UseCategory", category, "", "--then",
                                "GetItems", "value")
            self.assertTrue(lines[0].startswith("reference "), lines)
            items = {row["names"]: row["values"] for row in columns(lines[1:])}
            if category == "Information":
                self.assertEqual(items.get("Rux.ServerState"), "running", items)
        lines = self.answer(run, "server", first, "UseCategory", "Information", "Rux.", "--then",
                            "GetNames")
        self.assertEqual(lines[1:], ["Rux.ServerState"])
        self.assertIn(self.answer(run, "server", first, "IsAdministrator"), (["true"], ["false"]))

        self.assert_status(run, NO_SUCH_MEMBER, "server", UNKNOWN_MEMBER, "IsAdministrator")

        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()

    def test_a_members_session_answers_not_supported_but_to_close(self):
        # The member serves no SessionAdministration, so a ClusterSession made for one of its
        # sessions (each client of the member is one) answers 0x803fc004 to all but Close.
        run = self.start()
        members = self.members(run, 1)
        rows = wait_for(lambda: [
            r for r in columns(self.answer(run, "cluster", "ListClusterSessions", ""))
            if r.get("servers") in members], "a member's session", STATE_BOUND)
        member, session = rows[0]["servers"], rows[0]["sessionids"]
        for method in SESSION_METHODS:
            with self.subTest(method=method[0]):
                self.assert_status(run, NOT_SUPPORTED, "session", member, session, *method)
        self.assertEqual(self.answer(run, "session", member, session, "Close"), [])
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()

    def test_stop_cluster_ends_every_member(self):
        run = self.start()
        hatcher = run.state()["hatchers"][0]
        members = self.members(run, 2)
        processes = bw.hqserver_children(hatcher["pid"])
        self.assertEqual(len(processes), 2, bw.children(hatcher["pid"]))
        counted = run.items(category="Counters")
        self.assertEqual(float(counted[ONE_ITEMS + "CurrentRunningServers"]), 2, counted)

        self.assertEqual(self.answer(run, "stop"), [])
        wait_for(lambda: not [p for p in processes if os.path.exists(f"/proc/{p}")],
                 "the members' processes gone", STOP_BOUND)
        wait_for(lambda: self.running(run) == set(), "no member running", STOP_BOUND)
        run.wait_items(
            lambda i: float(i[ONE_ITEMS + "CurrentRunningServers"]) == 0
            and float(i["SRVHATCH.ServersRunning"]) == 0, seconds=STOP_BOUND)
        listed = run.call("ListLaunchedServers", "").stdout
        self.assertEqual([m for m in members if m in listed], [], listed)

        # The cluster serves again: a new client gets a new member.
        (again,) = self.members(run, 1)
        self.assertNotIn(again, members)
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()


@skips.needs_pam_pwdfile
class PeersAdminTest(AdminCase):
    """The peers example with three hatchers in one star: Peer Server I on Hatcher I, one Bridge
    client served on each hatcher (its request says it follows no redirect)."""

    def test_every_hatcher_of_the_star_administers_the_whole_cluster(self):
        cluster = cluster_peers.CLUSTER
        run = cluster_peers.PeersRun(self, 3)
        parent = run.wait_star(cluster_peers.START_BOUND)
        children = [i for i in run.alive if i != parent]
        hatchers = run.state()["hatchers"]
        for i, hatcher in enumerate(hatchers, 1):
            port = hatcher["ports"][f"A5CN031{i}.AZ00031{i}"]
            client = Client(hatcher["address"], port, f"Peer Server {i}")
            self.addCleanup(client.close)
            self.assertTrue(client.greeting.startswith(b"hqserver a"),
                            client.greeting.decode(errors="replace") + run.logs())
        members = wait_for(lambda: self.running(run, parent, cluster),
                           "three members on the parent", MEMBER_BOUND,
                           until=lambda members: len(members) == 3)
        # Each is the server one hatcher launched.
        launched_ids = set()
        for index in run.alive:
            listed = run.call("ListLaunchedServers", "", index=index).stdout.splitlines()
            launched_ids |= {row["serverIDs"] for row in columns(listed)}
        self.assertEqual(members, launched_ids)
        for child in children:
            with self.subTest(child=child):
                self.assertEqual(self.running(run, child, cluster), members)

        # A member of another hatcher, through a child.
        child = children[0]
        owner_of = {}
        for index in run.alive:
            for row in columns(run.call("ListLaunchedServers", "", index=index).stdout
                               .splitlines()):
                owner_of[row["serverIDs"]] = index
        member = next(m for m in sorted(members) if owner_of[m] != child)
        with self.subTest(paused=member, through=child):
            self.pause_and_continue(run, member, sorted(members - {member}), index=child,
                                    cluster=cluster)

        # A login that administers no cluster, over TLS: an administrator of the hatchers
        # without administer on the cluster, and no peer of it.
        password = run.add_account("hqoperator", "operator-secret-1")
        with open(os.path.join(run.dir, "rux-access"), "a", encoding="utf-8") as f:
            f.write("admin hqoperator\n")
        login = {"cluster": cluster, "user": "hqoperator", "password_file": password}
        for index in (parent, child):
            for action, args in (("running", ()), ("stop", ()),
                                 ("cluster", ("GetClusterServersState",)),
                                 ("server", (member, "PauseServer"))):
                with self.subTest(hatcher=index, action=action):
                    self.assert_status(run, NOT_ADMINISTERED, action, *args, index=index,
                                       **login)
        with self.subTest("every member's state, none changed by the refused calls"):
            self.assertEqual(self.states(run, parent, cluster), {m: "running" for m in members})

        processes = [p for h in hatchers for p in bw.hqserver_children(h["pid"])]
        self.assertEqual(len(processes), 3, processes)
        self.assertEqual(self.answer(run, "stop", index=child, cluster=cluster), [])
        wait_for(lambda: not [p for p in processes if os.path.exists(f"/proc/{p}")],
                 "every member's process gone", STOP_BOUND)
        wait_for(lambda: self.running(run, parent, cluster) == set(),
                 "no member running on the parent", STOP_BOUND)
        run.wait_items(
            lambda i: float(i.get(cluster_peers.ITEMS + "CurrentRunningServers", 1)) == 0,
            index=parent, seconds=STOP_BOUND)
        self.assertEqual(run.down()[0], 0, run.logs())
        run.assert_clean_logs()


if __name__ == "__main__":
    harness.main()
