#!/usr/bin/env python3
"""A private RabbitMQ node for end-to-end tests.

`RabbitNode` starts a broker of its own: its own node name (hqtest-<random>@localhost), its own
epmd on a free port (ERL_EPMD_PORT), its own distribution and AMQP ports, data, logs,
configuration and Erlang cookie (HOME) in a temporary folder, listening on 127.0.0.1 only. The
broker has one user, made for the run with a random password, and no "guest". `stop_broker()`
and `start_broker()` (and `restart()`, both) stop and start the broker and keep its data, the
ports and the user; `stop()` ends the node and its epmd, whatever state they are in, and removes
the folder. Used as a context manager, the node is stopped even when the body fails.

Command line:

    python3 tests/e2e/rabbitmq.py run [--stomp] [--tls] -- CMD ARGS...

starts a node, writes a queue-manager settings file naming it as the queue manager "HQTEST"
(its password in an owner-only file of its own), runs CMD with

    HQ_MQ_SETTINGS             the settings file
    HQ_TEST_AMQP_PORT          the broker's AMQP port on 127.0.0.1
    HQ_TEST_AMQP_USER          the run's user
    HQ_TEST_AMQP_PASSWORD_FILE the owner-only file holding its password
    HQ_TEST_STOMP_PORT         with --stomp: the broker's STOMP port on 127.0.0.1
    HQ_TEST_AMQP_TLS_PORT      with --tls: the broker's AMQP-over-TLS port on 127.0.0.1
    HQ_TEST_STOMP_TLS_PORT     with --stomp and --tls: the broker's STOMP-over-TLS port
    HQ_TEST_TLS_CA             with --tls: the PEM file of the run's certificate authority,
                               which signed the TLS listeners' certificate for "localhost"
    HQ_TEST_RABBIT_CONTROL     a local socket that takes one command per connection, "stop",
                               "start", "restart" or "kill" (the node killed at once, as a crash
                               would; "start" brings it back), answering one line, "ok" or
                               "error: <why>"; `python3 tests/e2e/rabbitmq.py control COMMAND`
                               sends one

stops the node and exits with CMD's exit status (1 when the node could not be started).

    python3 tests/e2e/rabbitmq.py serve [--stomp] --dir DIR --settings FILE --info FILE

starts a node in a folder made inside DIR, writes the settings file naming it as "HQTEST" and a
JSON file {"amqpPort", "user", "passwordFile", "node", "control"} (and "stompPort" with
--stomp) for amqp-tools, prints
"rabbitmq.py: serving" and runs until SIGTERM or SIGINT, which stop the node (hqcluster's queue
example). "control" is the node's control socket, as above: a broker stopped through it keeps
its folder and is started again on it; one that ends by itself ends the node.
"""

import argparse
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

import srvhatch_test as harness
from waiting import wait_for

RABBIT_BIN = "/usr/lib/rabbitmq/bin"  # the broker's own scripts, not the wrappers that switch user
QUEUE_MANAGER = "HQTEST"
START_SECONDS = 120
STOP_SECONDS = 60


def private_file(path, text):
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW
    with open(os.open(path, flags, 0o600), "w") as f:
        f.write(text)


def kill_group(process, grace):
    """Ends a process started in a session of its own and everything it started: SIGTERM to the
    process, then SIGKILL to its group once `grace` seconds have passed."""
    if process is None:
        return
    if process.poll() is None and grace > 0:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class RabbitNode:
    def __init__(self, parent=None, stomp=False, tls=False):
        self.dir = tempfile.mkdtemp(prefix="hq-e2e-rabbit-", dir=parent)
        self.epmd = None
        self.broker = None
        self.user = "hqtest-" + secrets.token_hex(4)
        self.password = secrets.token_hex(24)
        self.node = f"hqtest-{secrets.token_hex(6)}@localhost"
        ports = harness.free_ports(3 + stomp + tls + (stomp and tls))
        self.amqp_port, self.epmd_port, self.dist_port = ports[:3]
        extra = iter(ports[3:])
        self.stomp_port = next(extra) if stomp else None
        self.tls_port = next(extra) if tls else None
        self.stomp_tls_port = next(extra) if stomp and tls else None
        self.tls_ca = os.path.join(self.dir, "ca.pem") if tls else None
        self.password_file = os.path.join(self.dir, "amqp-password")
        try:
            self._configure()
            self._start_epmd()
            self.start_broker()
        except Exception:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _configure(self):
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        for folder in ("mnesia", "log"):
            os.mkdir(os.path.join(self.dir, folder))
        private_file(self.password_file, self.password)
        # The first boot makes this user instead of "guest", so no broker of a test ever has the
        # well-known account, and the password stays off every command line.
        self.config = os.path.join(self.dir, "rabbitmq.conf")
        private_file(self.config,
                     f"listeners.tcp.1 = 127.0.0.1:{self.amqp_port}\n"
                     f"default_user = {self.user}\n"
                     f"default_pass = {self.password}\n"
                     "default_vhost = /\n"
                     "default_permissions.configure = .*\n"
                     "default_permissions.read = .*\n"
                     "default_permissions.write = .*\n"
                     "loopback_users = none\n"
                     "disk_free_limit.absolute = 1MB\n"
                     + (f"stomp.listeners.tcp.1 = 127.0.0.1:{self.stomp_port}\n"
                        if self.stomp_port else "")
                     + (self._tls_config() if self.tls_port else ""))
        private_file(os.path.join(self.dir, "enabled_plugins"),
                     "[rabbitmq_stomp].\n" if self.stomp_port else "[].\n")
        private_file(os.path.join(self.dir, "rabbitmq-env.conf"), "")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "ERL_EPMD_PORT": str(self.epmd_port),
            "ERL_EPMD_ADDRESS": "127.0.0.1",
            "RABBITMQ_NODENAME": self.node,
            "RABBITMQ_USE_LONGNAME": "false",
            "RABBITMQ_NODE_IP_ADDRESS": "127.0.0.1",
            "RABBITMQ_NODE_PORT": str(self.amqp_port),
            "RABBITMQ_DIST_PORT": str(self.dist_port),
            "RABBITMQ_MNESIA_BASE": os.path.join(self.dir, "mnesia"),
            "RABBITMQ_LOG_BASE": os.path.join(self.dir, "log"),
            "RABBITMQ_CONFIG_FILE": self.config,
            "RABBITMQ_ADVANCED_CONFIG_FILE": os.path.join(self.dir, "advanced.config"),
            "RABBITMQ_ENABLED_PLUGINS_FILE": os.path.join(self.dir, "enabled_plugins"),
            "RABBITMQ_CONF_ENV_FILE": os.path.join(self.dir, "rabbitmq-env.conf"),
            "RABBITMQ_PID_FILE": os.path.join(self.dir, "rabbit.pid"),
            # The runtime's schedulers spin while idle by default, and it starts a scheduler a core
            # and ten for file work: beside the tests, that is cores taken from the programs under
            # test, for a broker that carries a few messages. One scheduler (two for files) boots
            # the node on a fifth less CPU and keeps it idle between the tests' polls.
            # Unbound: the broker's scripts bind schedulers to cores by default, which puts the one
            # scheduler of every node of a run on the first core, and brokers booting at once then
            # take turns on it (eight of them took 45 s each instead of 6).
            "RABBITMQ_SCHEDULER_BIND_TYPE": "u",
            "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS":
                "-kernel inet_dist_use_interface {127,0,0,1} +sbwt none +sbwtdcpu none +sbwtdio none"
                " +S 1:1 +SDcpu 1:1 +SDio 2 +A 1",
        })

    def _tls_config(self):
        """A certificate authority and a certificate for "localhost" it signed, made for the run;
        the broker's TLS listeners (AMQP, and STOMP with --stomp) with them."""
        def openssl(*args):
            subprocess.run(["openssl", *args], cwd=self.dir, check=True, capture_output=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                "ca.pem", "-days", "2", "-subj", "/CN=hqtest-ca")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                "server.csr", "-subj", "/CN=localhost")
        private_file(os.path.join(self.dir, "server.ext"),
                     "subjectAltName=DNS:localhost\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
        stomp = (f"stomp.listeners.ssl.1 = 127.0.0.1:{self.stomp_tls_port}\n"
                 if self.stomp_tls_port else "")
        return (stomp + f"listeners.ssl.default = 127.0.0.1:{self.tls_port}\n"
                f"ssl_options.cacertfile = {self.tls_ca}\n"
                f"ssl_options.certfile = {os.path.join(self.dir, 'server.pem')}\n"
                f"ssl_options.keyfile = {os.path.join(self.dir, 'server.key')}\n"
                "ssl_options.verify = verify_none\n"
                "ssl_options.fail_if_no_peer_cert = false\n")

    def _start_epmd(self):
        self.epmd = subprocess.Popen(["epmd", "-port", str(self.epmd_port), "-address",
                                      "127.0.0.1"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self._wait_port(self.epmd_port, self.epmd, "epmd", 20)

    def _wait_port(self, port, process, what, seconds):
        def listening():
            if process.poll() is not None:
                raise RuntimeError(f"{what} ended at start (status {process.returncode}): "
                                   + self.log())
            return harness.accepting(port)
        wait_for(listening, f"{what} to listen on port {port}", seconds, detail=self.log)

    def start_broker(self):
        """Starts the broker on the node's data; returns once it takes AMQP connections."""
        if self.broker is not None and self.broker.poll() is None:
            return
        log = open(os.path.join(self.dir, "log", "console.log"), "a")
        self.broker = subprocess.Popen([os.path.join(RABBIT_BIN, "rabbitmq-server")],
                                       env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log, start_new_session=True)
        log.close()
        self._wait_port(self.amqp_port, self.broker, "the broker", START_SECONDS)
        for port, what in ((self.stomp_port, "STOMP"), (self.tls_port, "TLS"),
                           (self.stomp_tls_port, "STOMP TLS")):
            if port:
                self._wait_port(port, self.broker, f"the broker's {what} listener", START_SECONDS)

    def stop_broker(self):
        """Stops the broker as an operator would (its data kept); the port is closed on return."""
        kill_group(self.broker, STOP_SECONDS)
        self.broker = None
        self._wait_closed()

    def kill_broker(self):
        """Kills the broker at once, as a crash would: what it confirmed must survive this."""
        kill_group(self.broker, 0)
        self.broker = None
        self._wait_closed()

    def _wait_closed(self):
        """A killed broker's sockets close a moment after its processes were signalled; a start
        before that would find the old broker's port open."""
        wait_for(lambda: not harness.accepting(self.amqp_port),
                 "the stopped broker's port to close", STOP_SECONDS)

    def restart(self):
        self.stop_broker()
        self.start_broker()

    def ctl(self, *args):
        """rabbitmqctl on this node; its output, or RuntimeError with it."""
        done = subprocess.run([os.path.join(RABBIT_BIN, "rabbitmqctl"), "-n", self.node, *args],
                              env=self.env, cwd=self.dir, capture_output=True, text=True,
                              timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"rabbitmqctl {' '.join(args)}: {done.stdout}{done.stderr}")
        return done.stdout

    def amqp_args(self):
        """The connection options of amqp-tools for this node. The password goes on their command
        line: their --authfile option refuses every file in this version, and the password is a
        throwaway of a private broker that only loopback reaches."""
        return ["--server", "127.0.0.1", "--port", str(self.amqp_port), "--vhost", "/",
                "--username", self.user, "--password", self.password]

    def write_settings(self, path, queue_manager=QUEUE_MANAGER):
        """A queue-manager settings file naming this node as `queue_manager`."""
        private_file(path, f"[qmgr {queue_manager}]\n"
                           "host=127.0.0.1\n"
                           f"port={self.amqp_port}\n"
                           "vhost=/\n"
                           f"user={self.user}\n"
                           f"password-file={self.password_file}\n")

    def log(self):
        texts = []
        folder = os.path.join(self.dir, "log")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                texts.append(f"--- {name}\n" + f.read()[-4000:])
        return "\n".join(texts)

    def stop(self):
        try:
            kill_group(self.broker, STOP_SECONDS if self.broker else 0)
        finally:
            self.broker = None
            kill_group(self.epmd, 5)
            self.epmd = None
            shutil.rmtree(self.dir, ignore_errors=True)


class Control:
    """The local socket through which a program run under the node stops and starts it."""

    COMMANDS = {"stop": "stop_broker", "start": "start_broker", "restart": "restart",
                "kill": "kill_broker"}

    def __init__(self, node):
        self.node = node
        # Held while a command runs, so that a broker being stopped is not taken for one that
        # ended by itself.
        self.lock = threading.Lock()
        self.path = os.path.join(node.dir, "control")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        old = os.umask(0o177)
        try:
            self.server.bind(self.path)
        finally:
            os.umask(old)
        self.server.listen(4)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with conn:
                command = conn.makefile().readline().strip()
                try:
                    with self.lock:
                        getattr(self.node, self.COMMANDS[command])()
                    answer = "ok"
                except KeyError:
                    answer = f"error: unknown command {command!r}"
                except Exception as e:  # the answer names the failure; the run goes on
                    answer = f"error: {e}".replace("\n", " ")[:2000]
                conn.sendall((answer + "\n").encode())

    def close(self):
        self.server.close()


def send_control(command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.environ["HQ_TEST_RABBIT_CONTROL"])
        s.sendall((command + "\n").encode())
        answer = s.makefile().readline().strip()
    print(answer)
    return 0 if answer == "ok" else 1


def run(command, stomp, tls):
    try:
        node = RabbitNode(stomp=stomp, tls=tls)
    except Exception as e:
        print(f"rabbitmq.py: the broker did not start: {e}", file=sys.stderr)
        return 1
    with node:
        control = Control(node)
        settings = os.path.join(node.dir, "mq.conf")
        node.write_settings(settings)
        env = dict(os.environ)
        env.update({"HQ_MQ_SETTINGS": settings,
                    "HQ_TEST_AMQP_PORT": str(node.amqp_port),
                    "HQ_TEST_AMQP_USER": node.user,
                    "HQ_TEST_AMQP_PASSWORD_FILE": node.password_file,
                    "HQ_TEST_RABBIT_CONTROL": control.path})
        if node.stomp_port:
            env["HQ_TEST_STOMP_PORT"] = str(node.stomp_port)
        if node.tls_port:
            env.update({"HQ_TEST_AMQP_TLS_PORT": str(node.tls_port), "HQ_TEST_TLS_CA": node.tls_ca})
        if node.stomp_tls_port:
            env["HQ_TEST_STOMP_TLS_PORT"] = str(node.stomp_tls_port)
        child = subprocess.Popen(command, env=env)
        try:
            status = child.wait()
        except KeyboardInterrupt:
            child.terminate()
            status = child.wait()
        control.close()
        return status if status >= 0 else 128 - status


def serve(parent, settings, info, stomp):
    stopped = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopped.set())
    try:
        node = RabbitNode(parent, stomp)
    except Exception as e:
        print(f"rabbitmq.py: the broker did not start: {e}", file=sys.stderr)
        return 1
    with node:
        control = Control(node)
        node.write_settings(settings)
        description = {"amqpPort": node.amqp_port, "user": node.user,
                       "passwordFile": node.password_file, "node": node.node,
                       "control": control.path}
        if node.stomp_port:
            description["stompPort"] = node.stomp_port
        private_file(info, json.dumps(description) + "\n")
        print("rabbitmq.py: serving", flush=True)
        try:
            while not stopped.wait(1):
                with control.lock:
                    broker = node.broker
                    if broker is not None and broker.poll() is not None:
                        print(f"rabbitmq.py: the broker ended (status {broker.returncode})",
                              file=sys.stderr)
                        return 1
        finally:
            control.close()
    return 0


def main():
    parser = argparse.ArgumentParser(description="A private RabbitMQ node for tests.")
    sub = parser.add_subparsers(dest="what", required=True)
    run_parser = sub.add_parser("run", help="run a command beside a private node")
    run_parser.add_argument("--stomp", action="store_true",
                            help="the broker also listens for STOMP")
    run_parser.add_argument("--tls", action="store_true",
                            help="the broker also takes AMQP (and with --stomp, STOMP) over TLS")
    run_parser.add_argument("command", nargs=argparse.REMAINDER)
    serve_parser = sub.add_parser("serve", help="run a node until SIGTERM")
    serve_parser.add_argument("--stomp", action="store_true",
                              help="the broker also listens for STOMP")
    serve_parser.add_argument("--dir", required=True, help="the folder to make the node's in")
    serve_parser.add_argument("--settings", required=True,
                              help="the queue-manager settings file to write")
    serve_parser.add_argument("--info", required=True,
                              help="the file to write the node's port and user to")
    control_parser = sub.add_parser("control", help="stop or start the node of this run")
    control_parser.add_argument("command", choices=sorted(Control.COMMANDS))
    args = parser.parse_args()
    if args.what == "control":
        return send_control(args.command)
    if args.what == "serve":
        return serve(args.dir, args.settings, args.info, args.stomp)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("run needs a command after --")
    return run(command, args.stomp, args.tls)


if __name__ == "__main__":
    sys.exit(main())
