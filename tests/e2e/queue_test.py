#!/usr/bin/env python3
"""hqserver as a queue server, end to end on a private RabbitMQ node (rabbitmq.py), with
amqp-tools as the independent client: a request published with amqp-publish is answered on its
reply queue (read with amqp-get), a long one whole and one beyond the bound dropped with a line;
the stop message of the server's session ends it with status 0 and one of another session does
not; a message without a reply queue, or whose reply queue the broker refuses, is dropped with
a log line and SIGTERM ends the server cleanly; a broker stopped under a running server is logged with its reason code and the request
waiting in the queue is served once the broker is back; an unknown queue manager or unusable
queue variables end the server with a message; a server whose launcher is killed ends by
itself; with --leave-work the server takes only stop
messages (put by hqqueue as the hatcher puts them, ahead of the work) and the depth stays. Every
process is stopped by the test's cleanup."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bridge_wire as bw  # noqa: E402
import rabbitmq  # noqa: E402
import srvhatch_test as harness  # noqa: E402
from waiting import wait_for  # noqa: E402

WAIT_SECONDS = 60
# Starts the server of its arguments with its own standard error, says the server's pid and waits
# for it: a launcher that can be killed under its server, as a hatcher can.
LAUNCHER = ("import subprocess, sys\n"
            "server = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)\n"
            "print(server.pid, flush=True)\n"
            "server.wait()\n")


def running(pid):
    """Whether the process runs (a zombie waiting for its reaper has ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


class QueueServer:
    """One hqserver serving a queue, its standard error in a file."""

    def __init__(self, folder, env, *options):
        self.log_path = os.path.join(folder, f"hqserver-{uuid.uuid4().hex[:8]}.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([bw.program("hqserver"), *options], env=env,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_logged(self, pattern, count=1):
        """Waits until the log shows `pattern` `count` times; a server that ends without fails
        the test at once."""
        def logged():
            ended = self.process.poll() is not None
            if len(re.findall(pattern, self.text())) >= count:
                return True
            if ended:
                raise AssertionError(f"hqserver ended (status {self.process.returncode}) without "
                                     f"{pattern!r} logged {count} times:\n{self.text()}")
            return False
        wait_for(logged, f"{pattern!r} logged {count} times by hqserver", detail=self.text)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class QueueModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = rabbitmq.RabbitNode()
        cls.folder = tempfile.mkdtemp(prefix="hq-e2e-queue-", dir=cls.node.dir)
        cls.settings = os.path.join(cls.folder, "mq.conf")
        cls.node.write_settings(cls.settings)

    @classmethod
    def tearDownClass(cls):
        cls.node.stop()

    def setUp(self):
        self.servers = []
        self.session = str(uuid.uuid4()).upper()
        self.queue = "hq.requests." + uuid.uuid4().hex[:12]

    def tearDown(self):
        for server in self.servers:
            server.stop()
            for marker in harness.SANITIZER_MARKERS:
                self.assertNotIn(marker, server.text())
        self.node.start_broker()  # a test that stopped the broker leaves it running again

    def env(self, **changes):
        env = dict(os.environ, HQ_MQ_SETTINGS=self.settings, ZELQSID=self.session,
                   ZELQMGR=rabbitmq.QUEUE_MANAGER, ZELQUEUE=self.queue)
        env.pop("ZEL_SOCKET", None)
        env.update(changes)
        return {name: value for name, value in env.items() if value is not None}

    def start(self, *options, **env_changes):
        server = QueueServer(self.folder, self.env(**env_changes), *options)
        self.servers.append(server)
        return server

    def serving(self, *options):
        """A server that has opened its queue (launched as the queue launch service does: the
        standard options and the three variables, no client)."""
        server = self.start("-nologo", "-noterminal", *options)
        server.wait_logged(r"serving queue ")
        return server

    def amqp(self, tool, *args):
        return subprocess.run([tool, *self.node.amqp_args(), *args], capture_output=True,
                              text=True, timeout=WAIT_SECONDS)

    def publish(self, body, reply_to=None):
        """Publishes the body, read by amqp-publish from its standard input."""
        extra = ["--reply-to", reply_to] if reply_to else []
        done = subprocess.run(["amqp-publish", *self.node.amqp_args(), "--routing-key",
                               self.queue, "--persistent", *extra], input=body,
                              capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr)

    def reply(self, queue):
        """The body of the first message on the reply queue, waited for."""
        return wait_for(lambda: self.amqp("amqp-get", "--queue", queue), f"a message on {queue}",
                        until=lambda done: done.returncode == 0).stdout

    def depth(self, queue):
        for line in self.node.ctl("list_queues", "name", "messages").splitlines():
            fields = line.split()
            if fields[:1] == [queue]:
                return int(fields[1])
        return None

    def test_requests_are_answered_on_their_reply_queues(self):
        for options in ((), ("--queue",)):
            with self.subTest(options=options):
                server = self.serving(*options)
                replies = "hq.replies." + uuid.uuid4().hex[:12]
                self.publish("hello there", replies)
                self.publish("second", replies)
                self.assertEqual(self.reply(replies), "served: hello there", server.text())
                self.assertEqual(self.reply(replies), "served: second", server.text())
                server.stop()

    def test_long_messages_are_answered_whole_and_those_beyond_the_bound_dropped(self):
        server = self.serving()
        replies = "hq.replies." + uuid.uuid4().hex[:12]
        long = "".join(chr(ord("a") + i % 26) for i in range(200 * 1024))
        self.publish("x" * (4 * 1024 * 1024 + 1), replies)
        self.publish(long, replies)
        self.assertEqual(self.reply(replies), "served: " + long, server.text())
        self.assertIn("a message of 4194305 bytes is longer than 4194304: dropped",
                      server.text())

    def test_the_stop_message_of_its_session_ends_it_and_another_sessions_does_not(self):
        server = self.serving()
        replies = "hq.replies." + uuid.uuid4().hex[:12]
        other = "OBJMQ_STOP:" + str(uuid.uuid4()).upper()
        self.publish(other)
        self.publish("after the other stop", replies)
        self.assertEqual(self.reply(replies), "served: after the other stop", server.text())
        self.assertIsNone(server.process.poll())
        self.assertIn(f"a stop message of another session ({other}) is not this server's",
                      server.text())
        stop = "OBJMQ_STOP:" + self.session
        self.assertEqual(len(stop), 47)
        self.publish(stop)
        self.assertEqual(server.process.wait(timeout=WAIT_SECONDS), 0, server.text())
        self.assertIn(f"the stop message of session {self.session} arrived: ending",
                      server.text())
        self.assertEqual(self.depth(self.queue), 0)

    def put_stop(self, session):
        """A stop message as the hatcher puts it (MsgType 999999998, priority 9), through hqqueue."""
        done = subprocess.run([bw.program("hqqueue"), "put", rabbitmq.QUEUE_MANAGER, self.queue,
                               "--body", "OBJMQ_STOP:" + session, "--type", "999999998",
                               "--priority", "9", "--expiry", "310"],
                              env=self.env(), capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_leave_work_takes_only_stop_messages_and_the_depth_stays(self):
        server = self.serving("--leave-work")
        replies = "hq.replies." + uuid.uuid4().hex[:12]
        # At the head, a work message of the stop text's length is taken and put back.
        self.publish("x" * 47, replies)
        server.wait_logged(r"a work message of the stop text's length was put back")
        for i in range(3):
            self.publish(f"work {i}", replies)
        other = str(uuid.uuid4()).upper()
        self.put_stop(other)
        server.wait_logged(re.escape(f"a stop message of another session "
                                     f"(OBJMQ_STOP:{other}) is not this server's"))
        self.assertIsNone(server.process.poll())
        self.assertEqual(self.depth(self.queue), 4)
        self.put_stop(self.session)
        self.assertEqual(server.process.wait(timeout=WAIT_SECONDS), 0, server.text())
        self.assertIn(f"the stop message of session {self.session} arrived: ending",
                      server.text())
        # No work message was taken, so none was answered.
        self.assertEqual(self.depth(self.queue), 4)
        self.assertNotIn("served a message", server.text())

    def test_a_message_without_a_reply_queue_is_dropped_and_sigterm_ends_the_server(self):
        server = self.serving()
        self.publish("nobody waits")
        server.wait_logged(r"a message of 12 bytes names no reply queue: dropped")
        self.assertIsNone(server.process.poll())
        server.process.send_signal(signal.SIGTERM)
        self.assertEqual(server.process.wait(timeout=WAIT_SECONDS), 0, server.text())
        self.assertIn("stopped by a signal", server.text())

    def test_an_answer_the_broker_refuses_is_dropped_and_the_next_request_served(self):
        server = self.serving()
        replies = "hq.replies." + uuid.uuid4().hex[:12]
        self.publish("to a reserved queue", "amq.hq-reserved")  # names the broker keeps
        self.publish("next", replies)
        self.assertEqual(self.reply(replies), "served: next", server.text())
        self.assertRegex(server.text(), r"MQOPEN of the reply queue failed: completion code 2, "
                                        r"reason \d+.*: the answer is dropped")

    def test_a_stopped_broker_is_logged_and_the_waiting_request_served_once_it_is_back(self):
        server = self.serving()
        replies = "hq.replies." + uuid.uuid4().hex[:12]
        # The server is held while the request is published and the broker stopped, so the
        # request waits in the queue across the broker's stop.
        server.process.send_signal(signal.SIGSTOP)
        try:
            self.publish("across the stop", replies)
            self.node.stop_broker()
        finally:
            server.process.send_signal(signal.SIGCONT)
        server.wait_logged(r"failed: completion code 2, reason (2009|2059|2538)")
        server.wait_logged(r"connecting again in \d+ ms")
        self.assertIsNone(server.process.poll(), server.text())
        self.node.start_broker()
        server.wait_logged(r"serving queue ", count=2)
        self.assertEqual(self.reply(replies), "served: across the stop", server.text())

    def test_a_server_whose_launcher_ends_ends_too(self):
        log_path = os.path.join(self.folder, f"orphan-{uuid.uuid4().hex[:8]}.log")
        with open(log_path, "wb") as log:
            launcher = subprocess.Popen([sys.executable, "-c", LAUNCHER, bw.program("hqserver"), "-nologo",
                                         "-noterminal"], env=self.env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=log)
        pid = int(launcher.stdout.readline())
        launcher.stdout.close()

        def text():
            with open(log_path, errors="replace") as f:
                return f.read()

        def stop():
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(stop)
        wait_for(lambda: "serving queue " in text(), "the server to open its queue", detail=text)
        launcher.kill()
        launcher.wait()
        wait_for(lambda: not running(pid), "the server whose launcher was killed to end", WAIT_SECONDS,
                 detail=text)
        self.assertIn(f"hqserver: the hatcher that launched it (process {launcher.pid}) has ended: ending",
                      text())
        for marker in harness.SANITIZER_MARKERS:
            self.assertNotIn(marker, text())

    def test_a_queue_manager_the_settings_do_not_name_ends_the_server(self):
        server = self.start(ZELQMGR="NOSUCH")
        self.assertEqual(server.process.wait(timeout=WAIT_SECONDS), 1, server.text())
        self.assertIn("MQCONNX failed: completion code 2, reason 2058", server.text())

    def test_unusable_queue_variables_say_why(self):
        cases = [
            (dict(ZELQSID=None), "ZELQSID is not set"),
            (dict(ZELQSID="not-a-session"),
             "ZELQSID is not a session id (36 hexadecimal digits with dashes)"),
            (dict(ZELQMGR=""), "ZELQMGR is not set"),
            (dict(ZELQUEUE="q" * 49), "ZELQUEUE is longer than 48 bytes"),
        ]
        for changes, error in cases:
            with self.subTest(error=error):
                server = self.start("--queue", **changes)
                self.assertEqual(server.process.wait(timeout=WAIT_SECONDS), 2, server.text())
                self.assertIn(f"hqserver: {error}\n", server.text())


if __name__ == "__main__":
    harness.main()
