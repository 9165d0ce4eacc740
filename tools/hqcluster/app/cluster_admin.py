"""hqcluster admin: the administration of one cluster of a run through one of its hatchers, as an
administrator reaches it with hqcall:

- running: LoadBalanceAdministration's GetRunningInstances CLUSTER, one member UUID a line;
- stop: GetClusterInstance CLUSTER, then StopCluster on the cluster object it returns;
- cluster METHOD [ARGS]: GetClusterInstance, then any ClusterAdministration method;
- server UUID METHOD [ARGS]: GetClusterInstance, UseClusterServer UUID, then METHOD of the
  ClusterServer it returns;
- session SERVER SESSION METHOD [ARGS]: GetClusterInstance, UseClusterSession SERVER SESSION,
  then METHOD of the ClusterSession.

All calls of one command run in one hqcall session (--then), so the objects handed out in
between live as long as the command. ARGS are hqcall's: they may chain further calls with
--then (UseCategory Information "" --then GetItems value). What is printed is the answer of the
first call after the cluster object and member objects, and of the calls chained after it; a
refused call prints `status 0x%08x` and exits with 1 (hqcall's own words go to standard error).

The caller is this process's user on the hatcher's local socket, or with --user and
--password-file that login over TLS on the hatcher's LoadBalance port, trusting the run's
certificate authority (a run of an example with a peer login)."""

import os
import re
import subprocess

import cluster_example

STATUS = re.compile(r"status (0x[0-9a-fA-F]{8})")
CALL_SECONDS = 600


class AdminError(Exception):
    pass


def endpoint(state, hatcher, user=None, password_file=None):
    """hqcall's options that reach the hatcher as the caller asked."""
    if user is None and password_file is None:
        return ["--socket", hatcher["socket"]]
    if user is None or password_file is None:
        raise AdminError("--user and --password-file go together")
    peers = state.get("peers")
    if not peers:
        raise AdminError("a login needs TLS: this run has no certificate authority "
                         "(only an example with a peer login makes one)")
    repository = cluster_example.Repository(state["repository"])
    port = repository.rux_port(repository.hatcher(hatcher["name"]))
    return ["--host", hatcher["address"], "--port", str(port), "--tls", "--ca", peers["ca"],
            "--user", user, "--password-file", os.path.abspath(password_file)]


def calls(cluster, command, arguments):
    """(hqcall's method and arguments, how many leading answer lines are the cluster and member
    objects handed out on the way) for one admin command."""
    if command == "running":
        if arguments:
            raise AdminError("running takes no arguments")
        return ["GetRunningInstances", cluster], 0
    object_first = ["GetClusterInstance", cluster, "--then"]
    if command == "stop":
        if arguments:
            raise AdminError("stop takes no arguments")
        return object_first + ["StopCluster"], 1
    if command == "cluster":
        if not arguments:
            raise AdminError("cluster needs a METHOD of ClusterAdministration")
        return object_first + arguments, 1
    if command == "server":
        if len(arguments) < 2:
            raise AdminError("server needs a member UUID and a METHOD of ClusterServer")
        return object_first + ["UseClusterServer", arguments[0], "--then"] + arguments[1:], 2
    if command == "session":
        if len(arguments) < 3:
            raise AdminError("session needs a member UUID, a session UUID and a METHOD of "
                             "ClusterSession")
        return object_first + ["UseClusterSession", arguments[0], arguments[1],
                               "--then"] + arguments[2:], 2
    raise AdminError(f"unknown admin command {command!r}")


def member_uuids(text):
    """The uuids column of GetRunningInstances' answer (its header, then a row per member), the
    last of its two: a UUID has no blanks, so it is each row's last word."""
    lines = text.splitlines()
    if not lines:
        return []
    if lines[0].split() != ["running", "uuids"]:
        raise AdminError(f"unexpected answer {text!r}")
    return [line.split()[-1] for line in lines[1:] if line.strip()]


def answer_lines(text, skipped):
    """The answer after the `skipped` "reference ..." lines of the objects handed out on the way."""
    lines = text.splitlines()
    if len(lines) < skipped or not all(l.startswith("reference ") for l in lines[:skipped]):
        raise AdminError(f"unexpected answer {text!r}")
    return lines[skipped:]


def refused_status(returncode, stderr):
    """The status of a call hqcall says was refused, or None (usage or connection trouble)."""
    match = STATUS.search(stderr)
    return int(match.group(1), 16) if returncode == 1 and match else None


def run(hqcall, options, command, arguments, cluster):
    """Runs the command: (exit status, standard output lines, standard error text)."""
    method, skipped = calls(cluster, command, arguments)
    done = subprocess.run([hqcall, *options, *method], capture_output=True, text=True,
                          errors="replace", timeout=CALL_SECONDS)
    if done.returncode == 0:
        lines = answer_lines(done.stdout, skipped)
        return 0, member_uuids("\n".join(lines)) if command == "running" else lines, ""
    status = refused_status(done.returncode, done.stderr)
    if status is None:
        return 2, [], f"hqcluster: hqcall: {done.stderr.strip()}"
    return 1, [f"status 0x{status:08x}"], done.stderr.strip()
