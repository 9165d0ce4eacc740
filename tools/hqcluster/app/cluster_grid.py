"""The private Slurm cluster of an example that asks for one (example.json "grid": "slurm"): the
test harness's daemons (tests/e2e/slurm.py serve) started detached and recorded in the run's
folder (DIR/slurm/slurm.json; their own files in a temporary folder munged accepts), one
slurmd per node the example names, each at a loopback address of its own, and the grid settings
file of the example's application servers. Its daemons outlive `up`; `down` stops them after the
hatchers (tests/e2e/slurm.py stop), with every job still running on them."""

import json
import os
import subprocess
import sys

CALL_SECONDS = 180
# The nodes' loopback network: apart from the hatchers' 127.0.0.2, 127.0.0.3, ..., so that no
# node is taken for a hatcher's machine.
NODE_NETWORK = "127.0.1."


def _run(source, folder, verb, *arguments):
    """slurm.py VERB on the run's cluster folder, its output added to grid.log: its exit status,
    None when it did not end within CALL_SECONDS."""
    log = os.path.join(folder, "grid.log")
    with open(log, "a", encoding="utf-8") as out:
        try:
            return subprocess.run([sys.executable, os.path.join(source, "tests", "e2e", "slurm.py"),
                               verb, "--dir", os.path.join(folder, "slurm"), *arguments],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                  timeout=CALL_SECONDS).returncode
        except subprocess.TimeoutExpired:
            out.write(f"hqcluster: slurm.py {verb} did not end within {CALL_SECONDS} s\n")
            return None


def start(source, folder, example, state):
    """Starts the cluster and records it in the state (before it is up, so that `down` stops a
    start that ended half way); RuntimeError when it did not start."""
    settings = os.path.join(folder, "grid.conf")
    record = os.path.join(folder, "slurm")
    state["grid"] = {"dir": record, "log": os.path.join(folder, "grid.log"), "settings": settings,
                     "nodes": [node.partition(":")[0] for node in example.grid_nodes]}
    arguments = ["--settings", settings, "--network", NODE_NETWORK]
    for node in example.grid_nodes:
        arguments += ["--node", node]
    for name in example.grid_app_servers:
        arguments += ["--appserver", name]
    if _run(source, folder, "serve", *arguments) != 0:
        raise RuntimeError(f"the Slurm cluster did not start (see {state['grid']['log']})")
    with open(os.path.join(record, "slurm.json"), encoding="utf-8") as f:
        served = json.load(f)
    state["grid"]["conf"] = served["conf"]
    # The hatchers resolve the nodes, the grid machines of their servers, through the run's hosts
    # file.
    with open(os.path.join(folder, "hosts"), "a", encoding="utf-8") as f:
        for node, address in zip(served["nodes"], served["addresses"]):
            f.write(f"{address}\t{node}\n")


def stop(source, state):
    """Stops the run's cluster, if it has one: 0, else the stop's exit status."""
    grid = state.get("grid")
    if not grid:
        return 0
    return _run(source, os.path.dirname(grid["dir"]), "stop")


def running(state):
    """Whether the run's cluster may still run: its record stays until a stop ended it."""
    grid = state.get("grid")
    return bool(grid) and os.path.exists(os.path.join(grid["dir"], "slurm.json"))


def hatcher_arguments(state):
    """srvhatch's options and environment for the run's cluster: (arguments, env additions)."""
    grid = state.get("grid")
    if not grid:
        return [], {}
    return ["--grid-settings", grid["settings"]], {"SLURM_CONF": grid["conf"]}
