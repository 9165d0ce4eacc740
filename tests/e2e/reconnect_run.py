"""The reconnect tests' run (tests/e2e/reconnect through hqcluster): a hatcher on the machine
reconnect-host with a port bank, a pooled cluster and a server that offers an object, and
hqconnect reaching them by the run's host names."""

import os
import subprocess

import cluster_run

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reconnect")
HOST = "reconnect-host"
PATIENCE = 120  # a bound against hangs, not a speed requirement


def start(case, example=EXAMPLE):
    """The run, up, with its hatcher logging at TRACE."""
    run = cluster_run.ClusterRun(case, example, "--log-level", "trace")
    run.assert_up()
    return run


def bridge_port(run, connection):
    return run.state()["hatchers"][0]["ports"][connection]


def hqconnect_command(run, port, *args):
    program = os.path.join(os.path.dirname(cluster_run.hqcluster()), "hqconnect")
    return [program, "--host", HOST, "--port", str(port), *args]


def environment(run):
    """hqconnect's: the run's hosts file names reconnect-host."""
    return dict(os.environ, HQ_HOSTS_FILE=os.path.join(run.dir, "hosts"))


def connect(run, port, text, *args):
    """hqconnect with `text` as its input, to its end: (exit status, output, errors)."""
    done = subprocess.run(hqconnect_command(run, port, *args), input=text, capture_output=True,
                          text=True, timeout=PATIENCE, env=environment(run))
    return done.returncode, done.stdout, done.stderr


def stop(case, run):
    status, stopped = run.down()
    case.assertEqual(status, 0, (stopped, run.logs()))
    run.assert_clean_logs()
