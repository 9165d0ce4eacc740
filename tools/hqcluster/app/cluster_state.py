"""DIR/state.json, which tests and benches read:
{"example": NAME, "repository": FILE,
 "hatchers": [{"name", "pid", "address", "socket", "log", "machine", "peerName", "ports",
               "command", "env" (what it was started with, for `restart`)}],
 "metaserver": {"pid", "socket", "log"},
 "peers": {"login", "passwordFile", "ca"} (an example with a peer login),
 "grid": {"dir" (of the cluster's record), "log", "conf" (SLURM_CONF, once it started),
 "settings" (the grid settings file), "nodes"} (an example with a Slurm cluster)}
An LDIF example has "ldif" (the run's configuration file) instead of "repository" and
"metaserver", "clusters" (the example's), "queues" ([{"manager", "queue"}]) and, when it asks for
a broker, "broker": {"pid", "log", "settings" (the queue-manager settings file), "info"}.
Processes are listed in start order and the file is rewritten after each start, so that `down`
finds everything a failed `up` left running."""

import json
import os

STATE_FILE = "state.json"


def path(folder):
    return os.path.join(folder, STATE_FILE)


def read(folder):
    with open(path(folder), encoding="utf-8") as f:
        return json.load(f)


def write(folder, state):
    temporary = path(folder) + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2)
        f.write("\n")
    os.replace(temporary, path(folder))


def hatcher(state, index):
    hatchers = state.get("hatchers", [])
    if not 0 <= index < len(hatchers):
        raise IndexError(f"no hatcher {index}: the run has {len(hatchers)} (counted from 0)")
    return hatchers[index]
