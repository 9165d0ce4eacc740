"""The private RabbitMQ broker of an example that asks for one (example.json "broker":
"rabbitmq", or "rabbitmq-stomp" for one that also listens for STOMP, the JMS transport's wire):
the test harness's node (tests/e2e/rabbitmq.py serve) started in the run's folder, on free
loopback ports with a user of its own, and the queue-manager settings file naming it as the queue
manager HQTEST. Work messages reach its queues through hqqueue, the project's own MQI
client. The broker can be stopped and started again on its folder (its data, ports and user
kept), as an operator's restart would, through the node's control socket."""

import json
import os
import subprocess
import sys

import cluster_processes

BROKER_READY = "rabbitmq.py: serving"
CALL_SECONDS = 120
CONTROL_SECONDS = 300  # a broker's stop (60 s) and start (120 s) bounds, and some room


class QueueError(Exception):
    pass


def start(source, folder, state, stomp=False):
    """Starts the broker and waits until it serves; its entry of the state file, with "stompUrl"
    when it listens for STOMP."""
    log = os.path.join(folder, "broker.log")
    settings = os.path.join(folder, "mq.conf")
    info = os.path.join(folder, "broker.json")
    command = [sys.executable, os.path.join(source, "tests", "e2e", "rabbitmq.py"), "serve",
               "--dir", folder, "--settings", settings, "--info", info] + (["--stomp"] if stomp else [])
    pid = cluster_processes.start(command, log, dict(os.environ))
    state["broker"] = {"pid": pid, "log": log, "settings": settings, "info": info}
    if not cluster_processes.wait_line(log, BROKER_READY):
        raise RuntimeError(f"the broker did not start (see {log})")
    if stomp:
        with open(info, encoding="utf-8") as f:
            state["broker"]["stompUrl"] = f"stomp://127.0.0.1:{json.load(f)['stompPort']}"
    return state["broker"]


def control(source, state, command):
    """Stops ("stop") or starts ("start") the run's broker on its folder; returns once it is done
    (a started broker takes connections)."""
    if not state.get("broker"):
        raise QueueError("the run has no broker (its example names none)")
    with open(state["broker"]["info"], encoding="utf-8") as f:
        socket = json.load(f)["control"]
    done = subprocess.run([sys.executable, os.path.join(source, "tests", "e2e", "rabbitmq.py"),
                           "control", command], env=dict(os.environ, HQ_TEST_RABBIT_CONTROL=socket),
                          capture_output=True, text=True, errors="replace",
                          timeout=CONTROL_SECONDS)
    if done.returncode != 0:
        raise QueueError(f"broker {command}: {(done.stdout + done.stderr).strip()}")


def queue_of(state, name):
    """(queue manager, queue) of the run's queue NAME, the first one when NAME is None."""
    queues = state.get("queues") or []
    if not state.get("broker") or not queues:
        raise QueueError("the run has no message queue (its example names none)")
    for queue in queues:
        if name is None or queue["queue"] == name:
            return queue["manager"], queue["queue"]
    known = ", ".join(q["queue"] for q in queues)
    raise QueueError(f"the run has no queue {name!r} (it has {known})")


def hqqueue(program, state, *arguments):
    """Runs hqqueue on the run's broker: its standard output."""
    env = dict(os.environ, HQ_MQ_SETTINGS=state["broker"]["settings"])
    done = subprocess.run([program, *arguments], env=env, capture_output=True, text=True,
                          errors="replace", timeout=CALL_SECONDS)
    if done.returncode != 0:
        raise QueueError(f"hqqueue: {done.stderr.strip()}")
    return done.stdout


def put(program, state, name, count):
    manager, queue = queue_of(state, name)
    hqqueue(program, state, "put", manager, queue, "--count", str(count))


def depth(program, state, name):
    manager, queue = queue_of(state, name)
    return int(hqqueue(program, state, "depth", manager, queue).strip())

