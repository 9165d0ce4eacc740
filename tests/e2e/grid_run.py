"""What the tests of examples/clusters/grid share: the run's Slurm cluster asked through its own
commands, the processes it runs (daemons, job steps and their jobs), and a Bridge client of the
grid cluster that finds the nodes through the run's hosts file."""

import os
import re
import subprocess

import bridge_wire as bw
import cluster_run
from waiting import wait_for

CLUSTER = "G6LS0001.GW000001"
SERVER = "G6SV0001.GZ000011"
BRIDGE = "G6CN0011.GZ000011"
PATIENCE = 120  # a bound against hangs, not a speed requirement
CLIENT_IN = re.compile(r": client \S+ is entering\.")
CLIENT_OUT = re.compile(r": client \S+ is leaving\.")


def slurm(conf, *args):
    done = subprocess.run(list(args), env=dict(os.environ, SLURM_CONF=conf), capture_output=True,
                          text=True, timeout=60)
    return done.stdout


def processes_of(conf):
    """Live processes started with this SLURM_CONF: the daemons, the job steps and their jobs."""
    marker = f"SLURM_CONF={conf}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat", "rb") as f:
                zombie = f.read().rpartition(b")")[2].split()[0] == b"Z"
        except OSError:
            continue
        if marker in environment and not zombie:
            found.append(int(entry))
    return found


def job_of(pid):
    """The Slurm job id a process runs in, or None (also when it has ended)."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            environment = f.read().split(b"\0")
    except OSError:
        return None
    for entry in environment:
        if entry.startswith(b"SLURM_JOB_ID="):
            return entry.partition(b"=")[2].decode()
    return None


def job_fields(conf, job):
    """`scontrol show job -o` of a job: name -> value (the first value of each name)."""
    fields = {}
    for word in slurm(conf, "scontrol", "show", "job", "-o", job).split():
        name, _, value = word.partition("=")
        fields.setdefault(name, value)
    return fields


def bridge_port(run):
    return run.state()["hatchers"][0]["ports"][BRIDGE]


def connect(run, stdin=b"", timeout=PATIENCE, host="127.0.0.2", port=None, args=()):
    """hqconnect to the grid cluster's Bridge port (or the host and port given, names looked up in
    the run's hosts file) with further `args`, its input given: the finished process."""
    command = [os.path.join(os.path.dirname(cluster_run.hqcluster()), "hqconnect"),
               "--host", host, "--port", str(port or bridge_port(run)), *args]
    return subprocess.run(command, input=stdin, capture_output=True, timeout=timeout,
                          env=dict(os.environ, HQ_HOSTS_FILE=os.path.join(run.dir, "hosts")))


def served_pid(case, run, done, line):
    """The pid of the hqserver that served a client whose input was `line`: its greeting, the line
    back, and exit status 0."""
    pid = bw.greeting_pid(done.stdout)
    case.assertEqual((done.returncode, done.stdout), (0, b"hqserver grid %d\n%s" % (pid or 0, line)),
                     (done.stderr, run.logs()))
    return pid


def assert_down_leaves_nothing(case, run, conf):
    """`hqcluster down` stops the run: no daemon, job or job step of its Slurm cluster (the grid
    servers among them) is left, and the logs hold nothing from the sanitizers."""
    status, stopped = run.down()
    case.assertEqual(status, 0, (stopped, run.logs()))
    case.assertEqual(processes_of(conf), [])
    run.assert_clean_logs()


def wait_clients_gone(run):
    """Until every server has told the hatcher that each client it reported has left: its
    servers are free for the next client."""
    def counts():
        log = run.hatcher_log()
        return len(CLIENT_IN.findall(log)), len(CLIENT_OUT.findall(log))
    wait_for(counts, "every served client gone", PATIENCE, until=lambda c: c[0] == c[1], detail=run.logs)
