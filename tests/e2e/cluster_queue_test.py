#!/usr/bin/env python3
"""examples/clusters/queue through hqcluster: a hatcher on the example's LDIF file polls a queue
of a private RabbitMQ broker (rabbitmq.py) every 2 s with Min 2, no maximum and Threshold 10,
launching `hqserver --leave-work`, which takes only its stop message off the queue.

- Min 2, Max 0: two queue servers are started before the first look at the depth;
- a depth of 20 starts none (2 x 10 is not below it), 25 a third;
- stopping the hatcher puts one stop message per session ahead of the work, read back while the
  servers are held: their AMQP properties with pika (type 999999998, priority 9, expiration
  31000 ms for a 30 s kill wait), their bodies with amqp-get ("OBJMQ_STOP:" and the ZELQSID the
  servers got); the servers end and so does the hatcher;
- two queue definitions: `hqcluster down` ends the servers of both on their own stop messages
  (one session id per configuration); each server's end reaches its polling cluster, whose count
  reaches 0 within the kill wait, and the hatcher is asked to stop none of them afterwards.

Queue servers are told apart from every other process by their environment, which names the
run's queue-manager settings file. Every process is stopped by the test's cleanup."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_run  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

EXAMPLE = "queue"
AMQP_PROPERTIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "amqp_properties.py")
WAIT_SECONDS = 120
SESSION_STARTED = "[0x823ffa26]"
DEPTH = re.compile(r"\[0x823ffa25\].*depth (\d+), threshold (\d+), (\d+) taken")
STOP_PREFIX = "OBJMQ_STOP:"
SESSIONS_ENDED = re.compile(r"every session has ended, \d+ ms before the kill wait's end")
STOP_UNKNOWN = "[0x80bfc307]"
SECOND_SERVER = """
dn: zelServerCn=queue-worker-2,ou=servers,dc=example,dc=org
objectClass: zelServer
zelServerCn: queue-worker-2
zelMachineDNSName: localhost
zelLogicalName: WS
zelProtocol: MessageQueuing
zelQManagerName: HQTEST
zelQName: HQ.QUEUE.SECOND
zelQTransport: MQSeries
zelQWait: 2
zelQSessionMin: 2
zelQSessionMax: 0
zelQThreshold: 10
zelQKillWait: 30
zelCommand: ${bin}/hqserver --leave-work
zelEnvironmentVariables: HQ_MQ_SETTINGS=${mq-settings}
"""


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry]
    return {name.decode(errors="replace"): value.decode(errors="replace") for name, value in pairs}


def queue_servers(settings):
    """pid -> environment of the hqserver processes whose environment names the settings file."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
            if not program.endswith(b"/hqserver"):
                continue
            env = environment(name)
        except OSError:
            continue  # ended meanwhile
        if env.get("HQ_MQ_SETTINGS") == settings:
            found[int(name)] = env
    return found


def derived_example(case, replacements):
    """A copy of the queue example in a folder of the test's, its queue.ldif with each (old, new)
    text replaced; the folder goes with the test."""
    folder = tempfile.mkdtemp(prefix="hqq")
    case.addCleanup(shutil.rmtree, folder, True)
    source = os.path.join(os.environ["HQ_SOURCE_DIR"], "examples", "clusters", EXAMPLE)
    example = os.path.join(folder, EXAMPLE)
    shutil.copytree(source, example)
    path = os.path.join(example, "queue.ldif")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for old, new in replacements:
        case.assertIn(old, text)
        text = text.replace(old, new)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return example


def stop_message_ends(text, session):
    """How many servers of the session left on their own stop message, in a hatcher's log."""
    return text.count(f"hqserver: the stop message of session {session} arrived: ending")


class QueueRun(cluster_run.ClusterRun):
    """A run of the queue example (or of a folder derived from it), with its broker."""

    def settings(self):
        return self.state()["broker"]["settings"]

    def servers(self):
        return queue_servers(self.settings())

    def wait_servers(self, count):
        """The queue servers once there are `count`."""
        return wait_for(self.servers, f"{count} queue servers", WAIT_SECONDS,
                        until=lambda found: len(found) == count, detail=self.logs)

    def queue(self, command, *args):
        done = cluster_run.run(command, "--dir", self.dir, *args)
        self.case.assertEqual(done.returncode, 0, done.stderr + self.logs())
        return done.stdout

    def wait_depth(self, depth):
        """Waits until the broker counts `depth` messages ready. A server looking at the head of
        the queue holds that message unacknowledged for a moment, and the count leaves it out."""
        wait_for(lambda: self.queue("queue-depth").strip(), f"a depth of {depth}", WAIT_SECONDS,
                 until=lambda found: found == str(depth), detail=self.logs)

    def depth_lines(self):
        """(depth, threshold, taken) of every look at the depth, in order."""
        return [tuple(int(g) for g in m.groups()) for m in DEPTH.finditer(self.hatcher_log())]

    def wait_looks(self, look, count):
        """Waits until `count` looks at the depth saw `look` (depth, threshold, taken)."""
        wait_for(lambda: self.depth_lines().count(look) >= count,
                 f"{count} looks at the depth seeing {look}", WAIT_SECONDS, detail=self.logs)

    def broker(self):
        """{"amqpPort", "user", "passwordFile", "node"} of the run's broker."""
        with open(os.path.join(self.dir, "broker.json"), encoding="utf-8") as f:
            return json.load(f)

    def amqp_get(self, queue):
        """One message's body taken with amqp-get (apart from the project's MQI), or None when
        the queue is empty."""
        broker = self.broker()
        with open(broker["passwordFile"], encoding="utf-8") as f:
            password = f.readline().strip()
        done = subprocess.run(["amqp-get", "--server", "127.0.0.1", "--port",
                               str(broker["amqpPort"]), "--vhost", "/", "--username",
                               broker["user"], "--password", password, "--queue", queue],
                              capture_output=True, text=True, errors="replace", timeout=60)
        return done.stdout if done.returncode == 0 else None

    def amqp_properties(self, queue, count):
        """(type, priority, expiration) texts of the first `count` messages, read with pika
        (amqp_properties.py) and left on the queue."""
        broker = self.broker()
        done = subprocess.run([AMQP_PROPERTIES, "--port", str(broker["amqpPort"]), "--user",
                               broker["user"], "--password-file", broker["passwordFile"],
                               "--queue", queue, "--count", str(count)],
                              capture_output=True, text=True, errors="replace", timeout=60)
        self.case.assertEqual(done.returncode, 0, done.stderr)
        return [tuple(line.split("\t")) for line in done.stdout.splitlines()]

    def logs(self):
        text = super().logs()
        broker = os.path.join(self.dir, "broker.log")
        return text + (f"\n--- {broker}\n{cluster_run.read(broker)}"
                       if os.path.exists(broker) else "")


class ClusterQueueTest(unittest.TestCase):
    def start(self, example=EXAMPLE):
        run = QueueRun(self, example, "--log-level", "debug")
        run.assert_up()
        return run

    def test_sessions_follow_the_depth_and_each_gets_its_stop_message(self):
        run = self.start()
        run.wait_servers(2)
        # Both were started before the first look at the depth.
        log = run.hatcher_log()
        first_look = log.find("[0x823ffa25]")
        started = [m.start() for m in re.finditer(re.escape(SESSION_STARTED), log)]
        self.assertGreaterEqual(len(started), 2, log)
        self.assertTrue(first_look < 0 or started[1] < first_look, log)

        # 20 waiting: two sessions take 2 x 10, so none is started, look after look.
        run.queue("queue-put", "--count", "20")
        run.wait_depth(20)
        run.wait_looks((20, 10, 20), 3)
        self.assertEqual(len(run.servers()), 2, run.logs())

        # 25 waiting: a third; then 3 x 10 covers it and no fourth follows.
        run.queue("queue-put", "--count", "5")
        servers = run.wait_servers(3)
        run.wait_looks((25, 10, 30), 2)
        self.assertEqual(len(run.servers()), 3, run.logs())
        run.wait_depth(25)

        # The servers are held, so their stop messages stay on the queue for amqp-get.
        sessions = {env["ZELQSID"] for env in servers.values()}
        self.assertEqual(len(sessions), 1, servers)
        hatcher = run.state()["hatchers"][0]
        for pid in servers:
            os.kill(pid, signal.SIGSTOP)
        try:
            os.kill(hatcher["pid"], signal.SIGTERM)
            queue = run.state()["queues"][0]["queue"]
            # Priority 9 puts them ahead of the 25 work messages; a 30 s kill wait makes their
            # expiry 310 tenths of a second. A fourth would come before the work too.
            stops = [("999999998", "9", "31000")] * 3
            wait_for(lambda: run.amqp_properties(queue, 3), "a stop message per session at the "
                     "queue's head", WAIT_SECONDS, until=lambda found: found == stops,
                     detail=run.logs)
            first = run.amqp_properties(queue, 4)
            self.assertEqual(first[:3], stops, run.logs())
            self.assertEqual(first[3][0], "8", run.logs())  # the first work message, a datagram
            bodies = [run.amqp_get(queue) for _ in range(4)]
        finally:
            for pid in servers:
                os.kill(pid, signal.SIGCONT)
        self.assertEqual(bodies[:3], [STOP_PREFIX + sessions.pop()] * 3, run.logs())
        self.assertEqual(len(bodies[0]), 47)
        # (A server held while it looked at the head may keep one work message back.)
        self.assertRegex(bodies[3] or "", r"^work message [12]$")
        # Without their stop messages the servers are ended once the kill wait is over.
        run.wait_servers(0)
        exit_file = hatcher["log"] + ".exit"  # written by hqcluster's watcher of the hatcher
        wait_for(lambda: os.path.exists(exit_file), "the hatcher's exit status", WAIT_SECONDS,
                 detail=run.logs)
        self.assertEqual(cluster_run.read(exit_file).strip(), "0", run.logs())
        run.assert_clean_logs()

    def test_two_queue_definitions_both_sets_of_servers_stop(self):
        folder = tempfile.mkdtemp(prefix="hqq")
        self.addCleanup(shutil.rmtree, folder, True)
        source = os.path.join(os.environ["HQ_SOURCE_DIR"], "examples", "clusters", EXAMPLE)
        example = os.path.join(folder, EXAMPLE)
        shutil.copytree(source, example)
        with open(os.path.join(example, "queue.ldif"), "a", encoding="utf-8") as f:
            f.write(SECOND_SERVER)
        description_path = os.path.join(example, "example.json")
        with open(description_path, encoding="utf-8") as f:
            description = json.load(f)
        description["queues"].append({"manager": "HQTEST", "queue": "HQ.QUEUE.SECOND"})
        with open(description_path, "w", encoding="utf-8") as f:
            json.dump(description, f)
        run = self.start(example)
        servers = run.wait_servers(4)
        self.assertEqual({env["ZELQUEUE"] for env in servers.values()},
                         {"HQ.QUEUE.WORK", "HQ.QUEUE.SECOND"})
        sessions = {env["ZELQSID"] for env in servers.values()}
        self.assertEqual(len(sessions), 1, servers)
        log = run.state()["hatchers"][0]["log"]
        settings = run.settings()
        status, stopped = run.down()
        self.assertEqual((status, stopped["queue-hatcher"]), (0, "0"), run.logs())
        self.assertEqual(queue_servers(settings), {})
        text = cluster_run.read(log)
        # Every server left on its own stop message, none on a signal.
        self.assertEqual(stop_message_ends(text, sessions.pop()), 4, text)
        self.assertNotIn("hqserver: stopped by a signal", text)
        # Each server's end reached its polling cluster: both pollers saw their counts reach 0
        # within the kill wait, and none asked the hatcher to stop a server already gone.
        self.assertEqual(len(SESSIONS_ENDED.findall(text)), 2, text)
        self.assertNotIn(STOP_UNKNOWN, text)
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, text)


if __name__ == "__main__":
    harness.main()
