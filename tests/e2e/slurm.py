#!/usr/bin/env python3
"""A private Slurm cluster for end-to-end tests: one node (this host, at 127.0.0.1) in one
partition "hqtest", authenticated by a munge daemon of its own with a per-run key and socket,
slurmctld and slurmd in the foreground on ports chosen at run time, all state, spool, pid and
log files in one temporary folder. Nothing of the installed services is used or started.
More nodes can be asked for: each is a slurmd of its own on this host, at its own loopback
address (127.0.0.2, 127.0.0.3, ...) and port, with its own CPU count and node features, so that
Slurm's view of several hosts (idle CPUs, features, states) can be shown on one machine; their
jobs run on this host like the first node's.

As a module: `with SlurmCluster() as cluster: ...` (cluster.env() for the commands' environment,
cluster.drain(node) / cluster.resume(node), cluster.pause_controller() / resume_controller()
(SIGSTOP / SIGCONT: a controller that accepts and never answers), cluster.stop() kills what it
started even after a failed start). As a command: `python3 tests/e2e/slurm.py run -- CMD ARGS`
starts a cluster, writes a grid settings file for the tests' application servers, runs CMD with
SLURM_CONF, HQ_GRID_SETTINGS, HQ_TEST_SLURM_NODE (the first node), HQ_TEST_SLURM_NODES (every
node, joined by ",") and HQ_TEST_SLURMCTLD_PID exported, stops the cluster and exits with CMD's
status.

For a cluster that outlives the command that starts it (hqcluster's grid example, whose `up`
and `down` are separate processes): `python3 tests/e2e/slurm.py serve --dir DIR --node
NAME:CPUS[:FEATURES] ... --settings FILE` starts the daemons detached from it, in a session of
their own, with their files in a temporary folder as above (munged wants every folder above its
socket passable by all, which a private DIR is not); the folder, each daemon's pid (and its
start time, so that a pid used again later is not taken for it), the SLURM_CONF path, the node
names and the grid settings file are written to DIR/slurm.json, a daemon as soon as it is
started. It prints "slurm.py: serving"
once every node is idle and exits 0; a failed start stops what it started and exits 1.
`python3 tests/e2e/slurm.py stop --dir DIR` cancels the cluster's jobs and ends the daemons
recorded there, whatever state a start left them in, and removes their folder and the record."""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import srvhatch_test as harness
from waiting import wait_for

START_SECONDS = 60
STOP_SECONDS = 15
PARTITION = "hqtest"
RECORD = "slurm.json"
# Application servers the grid tests launch for, with their grid kind.
TEST_APP_SERVERS = {"Grid Test": "slurm", "Orders": "slurm"}


def tool(name):
    for folder in ("/usr/sbin", "/usr/bin"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return name


def _end_with_parent():
    """Run in each daemon before exec: it gets SIGTERM when this process dies, however it dies
    (a test runner's kill included), so no daemon outlives its cluster."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def node_name():
    return socket.gethostname().split(".")[0]


def grid_settings_text(app_servers, user_map=None, partition=PARTITION):
    """The grid settings file's text: one section per application server (name -> kind), and a
    user map section per application server when users are given (hatcher user -> grid user)."""
    lines = ["# Written by tests/e2e/slurm.py for a private cluster."]
    for name, kind in app_servers.items():
        lines += ["", f"[appserver {name}]", f"kind={kind}", f"partition={partition}",
                  "timeout=30"]
    for name, users in (user_map or {}).items():
        lines += ["", f"[usermap {name}]"]
        lines += [f"{user} = {grid_user}" for user, grid_user in users.items()]
    return "\n".join(lines) + "\n"


class Node:
    """A node of the cluster: its name, CPU count and node features (names)."""

    def __init__(self, name, cpus, features=()):
        self.name = name
        self.cpus = cpus
        self.features = list(features)

    @staticmethod
    def parse(text):
        """NAME:CPUS[:FEATURE,FEATURE...]"""
        name, _, rest = text.partition(":")
        cpus, _, features = rest.partition(":")
        if not name or not cpus.isdigit() or int(cpus) < 1:
            raise ValueError(f"a node is NAME:CPUS[:FEATURES], not {text!r}")
        return Node(name, int(cpus), [f for f in features.split(",") if f])


def _start_time(pid):
    """The process's start time in clock ticks since boot, or None when it is gone or a zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else int(fields[19])


class RecordedProcess:
    """A daemon started by another process, known by its recorded pid and start time: what
    SlurmCluster.stop needs of a subprocess.Popen. A pid that now names another process counts
    as ended and is never signalled."""

    def __init__(self, pid, started):
        self.pid = pid
        self.started = started
        self.returncode = None

    def poll(self):
        if self.returncode is None and _start_time(self.pid) != self.started:
            self.returncode = 0
        return self.returncode

    def send_signal(self, signum):
        if self.poll() is None:
            try:
                os.kill(self.pid, signum)
            except ProcessLookupError:
                self.returncode = 0

    def terminate(self):
        self.send_signal(signal.SIGTERM)

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.05)
        return self.returncode


class SlurmCluster:
    def __init__(self, cpus=None, features=(), extra_nodes=(), name=None, record=None,
                 network="127.0.0."):
        """`cpus` and `features`: the first node's, named `name` (default this host's name);
        `extra_nodes`: Node records of the further nodes. `record`: a file to record the cluster
        in for `attach`; with one, the daemons do not end with this process. `network`: the
        loopback addresses of the nodes, the first node's ending in 1, the next in 2, ..."""
        self.cpus = cpus or os.cpu_count() or 1
        self.node = name or node_name()
        self.features = list(features)
        self.extra_nodes = list(extra_nodes)
        self.record = record
        self.network = network
        self.detached = record is not None
        self.dir = None
        self.processes = {}
        self.started = False
        self.settings = None

    @staticmethod
    def attach(path):
        """The cluster a detached start recorded in the file `path`, to stop it."""
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
        cluster = SlurmCluster(name=record["nodes"][0])
        cluster.dir = record["dir"]
        cluster.conf = record["conf"]
        cluster.processes = {name: RecordedProcess(d["pid"], d["started"])
                             for name, d in record["daemons"].items()}
        cluster.started = True
        return cluster

    def nodes(self):
        """Every node's name, the first node's first."""
        return [self.node] + [n.name for n in self.extra_nodes]

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # Start ---------------------------------------------------------------------------------

    def start(self):
        # The munge socket's folder must be passable by every user (jobs run as other accounts);
        # the key stays readable by root alone.
        self.dir = tempfile.mkdtemp(prefix="hq-e2e-slurm-")
        os.chmod(self.dir, 0o711)
        self.conf = os.path.join(self.dir, "slurm.conf")
        try:
            if self.detached:
                self._record()
            self._start_munge()
            self._write_conf()
            self._start_daemons()
            self._wait_idle()
            self.started = True
        except Exception:
            self.stop()
            raise

    def path(self, name):
        return os.path.join(self.dir, name)

    def _spawn(self, name, argv, env=None):
        log = open(self.path(name + ".out"), "w")
        if self.detached:
            process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        else:
            process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=env,
                                       preexec_fn=_end_with_parent)
        self.processes[name] = process
        log.close()
        if self.detached:
            self._record()

    def _record(self):
        """slurm.json rewritten whole after each start, so a stop finds every daemon started."""
        daemons = {}
        for name, process in self.processes.items():
            started = _start_time(process.pid)
            if started is not None:
                daemons[name] = {"pid": process.pid, "started": started}
        addresses = [f"{self.network}{number}" for number in range(1, len(self.nodes()) + 1)]
        record = {"dir": self.dir, "conf": self.conf, "nodes": self.nodes(),
                  "addresses": addresses, "settings": self.settings, "daemons": daemons}
        temporary = self.record + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(record, f, indent=2)
            f.write("\n")
        os.replace(temporary, self.record)

    def _start_munge(self):
        key = self.path("munge.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400), "wb") as f:
            f.write(os.urandom(1024))
        self.munge_socket = self.path("munge.socket")
        self._spawn("munged", [tool("munged"), "--foreground", f"--key-file={key}",
                               f"--socket={self.munge_socket}",
                               f"--pid-file={self.path('munged.pid')}",
                               f"--log-file={self.path('munged.log')}",
                               f"--seed-file={self.path('munged.seed')}", "--num-threads=4"])
        self._until(lambda: os.path.exists(self.munge_socket), "munged", "its socket")

    def _write_conf(self):
        ports = harness.free_ports(2 + len(self.extra_nodes))
        self.ctld_port, self.slurmd_port = ports[:2]
        for folder in ("state", "spool"):
            os.mkdir(self.path(folder), 0o755)
        # Each slurmd its own spool (the folder of its step sockets), pid and log file.
        for name in self.nodes():
            os.mkdir(self.path(os.path.join("spool", name)), 0o755)
        open(self.path("plugstack.conf"), "w").close()  # none of the system's SPANK plugins
        d = self.dir
        text = f"""ClusterName=hqtest
SlurmctldHost=localhost(127.0.0.1)
AuthType=auth/munge
AuthInfo=socket={self.munge_socket}
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SlurmctldPort={self.ctld_port}
SlurmdPort={self.slurmd_port}
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool/%n
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.%n.pid
SlurmctldLogFile={d}/slurmctld.log
SlurmdLogFile={d}/slurmd.%n.log
PlugStackConfig={d}/plugstack.conf
SlurmUser=root
SlurmdUser=root
ReturnToService=2
SchedulerParameters=sched_interval=1,sched_min_interval=0
SlurmctldTimeout=10
SlurmdTimeout=30
KillWait=2
InactiveLimit=0
MaxJobCount=10000
MinJobAge=300
{self._node_line(self.node, self.network + "1", None, self.cpus, self.features)}
"""
        for number, (node, port) in enumerate(zip(self.extra_nodes, ports[2:]), start=2):
            text += self._node_line(node.name, f"{self.network}{number}", port, node.cpus,
                                    node.features) + "\n"
        text += f"PartitionName={PARTITION} Default=YES Nodes=ALL State=UP MaxTime=INFINITE\n"
        with open(self.conf, "w") as f:
            f.write(text)

    @staticmethod
    def _node_line(name, address, port, cpus, features):
        line = f"NodeName={name} NodeAddr={address} CPUs={cpus}"
        if port:
            line += f" Port={port}"
        if features:
            line += " Features=" + ",".join(features)
        return line + " State=UNKNOWN"

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["SLURM_CONF"] = self.conf
        return env

    def _start_daemons(self):
        self._spawn("slurmctld", [tool("slurmctld"), "-D", "-i"], self.env())
        self._spawn("slurmd", [tool("slurmd"), "-D", "-N", self.node], self.env())
        for node in self.extra_nodes:
            self._spawn("slurmd-" + node.name, [tool("slurmd"), "-D", "-N", node.name], self.env())

    def _until(self, ready, name, what, seconds=START_SECONDS):
        def daemons_running_and_ready():
            for daemon, process in self.processes.items():
                if process.poll() is not None:
                    raise RuntimeError(f"{daemon} ended at start ({process.returncode}): "
                                       + self.log(daemon))
            return ready()
        wait_for(daemons_running_and_ready, f"{name} to show {what}", seconds,
                 detail=lambda: self.log(name))

    def _wait_idle(self):
        for node in self.nodes():
            self._until(lambda: self.node_state(node) == "idle", "slurmd", f"node {node} idle")

    # Commands ------------------------------------------------------------------------------

    def run(self, *argv, check=True):
        """A Slurm command run against this cluster; its output as text."""
        result = subprocess.run([tool(argv[0]), *argv[1:]], env=self.env(), capture_output=True,
                                text=True, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr}")
        return result.stdout

    def node_state(self, node=None):
        """The node's state as sinfo prints it ("idle", "alloc", "drain", ...), or "" when
        slurmctld does not answer."""
        try:
            out = self.run("sinfo", "-h", "-N", "-n", node or self.node, "-o", "%T", check=False)
        except subprocess.TimeoutExpired:
            return ""
        return out.strip().rstrip("*~#")

    def drain(self, node=None):
        """Drains the node: jobs submitted to it stay pending until resume()."""
        self.run("scontrol", "update", f"NodeName={node or self.node}", "State=DRAIN",
                 "Reason=hqtest")
        self._until(lambda: self.node_state(node) in ("drained", "draining", "drain"), "slurmctld",
                    "the node drained")

    def resume(self, node=None):
        self.run("scontrol", "update", f"NodeName={node or self.node}", "State=RESUME")
        self._until(lambda: self.node_state(node) in ("idle", "mixed", "allocated"), "slurmctld",
                    "the node back")

    def pause_controller(self):
        """slurmctld stopped (SIGSTOP): it keeps its port, accepts, and answers nothing."""
        os.kill(self.processes["slurmctld"].pid, signal.SIGSTOP)

    def resume_controller(self):
        os.kill(self.processes["slurmctld"].pid, signal.SIGCONT)

    def jobs(self):
        """Ids of the jobs squeue lists (pending, running or finishing)."""
        return self.run("squeue", "-h", "-o", "%i", check=False).split()

    def job_fields(self, job_id):
        """`scontrol show job -o` of the job as a dict, empty when Slurm no longer knows it."""
        out = self.run("scontrol", "show", "job", "-o", str(job_id), check=False)
        fields = {}
        for word in out.split():
            name, _, value = word.partition("=")
            fields.setdefault(name, value)
        return fields

    # Stop ----------------------------------------------------------------------------------

    def _cancel_all(self):
        """Every job of this cluster is cancelled and waited for, so that no job step (whose
        slurmstepd outlives slurmd) is left running."""
        controller = self.processes.get("slurmctld")
        if not self.started or controller is None or controller.poll() is not None:
            return  # no controller to ask (a test may have ended it): its steps end with slurmd
        try:
            jobs = self.jobs()
            if jobs:
                self.run("scancel", *jobs, check=False)
            wait_for(lambda: not self.jobs(), "the cancelled jobs to end", STOP_SECONDS)
        except (OSError, subprocess.TimeoutExpired, RuntimeError, AssertionError):
            pass  # the stop goes on: a job step left over ends with its slurmd

    def stop(self):
        controller = self.processes.get("slurmctld")
        if controller is not None and controller.poll() is None:
            controller.send_signal(signal.SIGCONT)  # a paused controller ends too
        self._cancel_all()
        slurmds = [name for name in self.processes if name.startswith("slurmd")]
        for name in slurmds + ["slurmctld", "munged"]:
            process = self.processes.pop(name, None)
            if process is None or process.poll() is not None:
                continue
            process.terminate()
            try:
                process.wait(timeout=STOP_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.started = False
        if self.dir and not os.environ.get("HQ_KEEP_SLURM_DIR"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def log(self, name):
        parts = []
        files = [name + ".out", name + ".log"]
        if name.startswith("slurmd"):
            files[1] = "slurmd." + (name[len("slurmd-"):] if "-" in name else self.node) + ".log"
        for file in files:
            try:
                with open(self.path(file), errors="replace") as f:
                    parts.append(f.read()[-4000:])
            except OSError:
                pass
        return "\n".join(parts)


def _stop_on_signal(signum, frame):
    raise SystemExit(128 + signum)


def run_command(argv, app_servers, extra_nodes=(), cpus=None, features=()):
    # A test runner's SIGTERM (or a closed terminal) still stops the cluster on the way out.
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _stop_on_signal)
    with SlurmCluster(cpus=cpus, features=features, extra_nodes=extra_nodes) as cluster:
        settings = cluster.path("grid.conf")
        with open(settings, "w") as f:
            f.write(grid_settings_text(app_servers))
        env = cluster.env()
        env["HQ_GRID_SETTINGS"] = settings
        env["HQ_TEST_SLURM_NODE"] = cluster.node
        env["HQ_TEST_SLURM_NODES"] = ",".join(cluster.nodes())
        env["HQ_TEST_SLURMCTLD_PID"] = str(cluster.processes["slurmctld"].pid)
        try:
            return subprocess.run(argv, env=env, preexec_fn=_end_with_parent).returncode
        except KeyboardInterrupt:
            return 130


def serve(folder, nodes, settings, app_servers, network):
    """Starts a detached cluster of `nodes` (the first at NETWORK1, the next at NETWORK2, ...)
    recorded in `folder` and writes the grid settings file: 0 once every node is idle, 1
    (nothing left running) when the start failed."""
    first, extra = nodes[0], nodes[1:]
    os.makedirs(folder, mode=0o700, exist_ok=True)
    cluster = SlurmCluster(cpus=first.cpus, features=first.features, extra_nodes=extra,
                           name=first.name, record=os.path.join(os.path.abspath(folder), RECORD),
                           network=network)
    cluster.settings = os.path.abspath(settings)
    try:
        cluster.start()
    except (OSError, RuntimeError, AssertionError, subprocess.SubprocessError) as error:
        print(f"slurm.py: the cluster did not start: {error}", file=sys.stderr)
        return 1
    with open(settings, "w", encoding="utf-8") as f:
        f.write(grid_settings_text(app_servers))
    print(f"slurm.py: serving {','.join(cluster.nodes())} with SLURM_CONF={cluster.conf}",
          flush=True)
    return 0


def stop_served(folder):
    """Stops what a `serve` recorded in `folder`, even a start that ended half way: 0."""
    record = os.path.join(folder, RECORD)
    try:
        cluster = SlurmCluster.attach(record)
    except FileNotFoundError:
        return 0  # nothing was started
    cluster.stop()
    os.unlink(record)
    return 0


def app_servers_of(items):
    """NAME[=KIND] items as a dict (default: the tests' application servers)."""
    if not items:
        return dict(TEST_APP_SERVERS)
    found = {}
    for item in items:
        name, _, kind = item.partition("=")
        found[name] = kind or "slurm"
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="verb", required=True)
    serving = sub.add_parser("serve", help="start a detached cluster and leave it running")
    serving.add_argument("--dir", required=True,
                         help="the folder of the cluster's record (made if missing)")
    serving.add_argument("--node", action="append", required=True, type=Node.parse,
                         metavar="NAME:CPUS[:FEATURE,...]",
                         help="a node, the first at NETWORK1, the next at NETWORK2, ...")
    serving.add_argument("--network", default="127.0.0.",
                         help="the nodes' loopback addresses without their last number "
                              "(default 127.0.0.)")
    serving.add_argument("--settings", required=True, help="the grid settings file to write")
    serving.add_argument("--appserver", action="append", default=[], metavar="NAME[=KIND]",
                         help="an application server of the grid settings file")
    stopping = sub.add_parser("stop", help="stop the cluster a serve left in DIR")
    stopping.add_argument("--dir", required=True, help="the folder given to serve")
    run = sub.add_parser("run", help="run CMD beside a private Slurm cluster")
    run.add_argument("--appserver", action="append", default=[], metavar="NAME[=KIND]",
                     help="an application server of the grid settings file (default: the tests')")
    run.add_argument("--cpus", type=int, help="the first node's CPUs (default: this host's)")
    run.add_argument("--features", default="", metavar="FEATURE,...",
                     help="the first node's node features")
    run.add_argument("--node", action="append", default=[], type=Node.parse,
                     metavar="NAME:CPUS[:FEATURE,...]",
                     help="a further node: its own slurmd at its own loopback address")
    run.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.verb == "serve":
        if not re.fullmatch(r"127\.\d{1,3}\.\d{1,3}\.", args.network):
            parser.error("--network is 127.X.Y. (a loopback network)")
        return serve(args.dir, args.node, args.settings, app_servers_of(args.appserver),
                     args.network)
    if args.verb == "stop":
        return stop_served(args.dir)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command after --")
    app_servers = app_servers_of(args.appserver)
    features = [f for f in args.features.split(",") if f]
    return run_command(command, app_servers, args.node, args.cpus, features)


if __name__ == "__main__":
    sys.exit(main())
