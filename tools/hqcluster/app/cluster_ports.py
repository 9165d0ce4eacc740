"""Ports chosen at run time. They are drawn at random below the system's range of local ports (a
port of that range may go to any outgoing connection before the server binds it) and claimed
for ten minutes in a folder shared with the end-to-end tests, so that runs beside each other do
not pick the same port between the check and the bind. The folder is the user's own: another
user's claims are not ours to take over, and a folder another user made is not ours to write."""

import os
import random
import socket
import tempfile
import time

LOW, HIGH = 20000, 32000
CLAIM_FOLDER = os.path.join(tempfile.gettempdir(), f"hq-e2e-ports-{os.getuid()}")
CLAIM_SECONDS = 600
_random = random.SystemRandom()


def _claim(port):
    os.makedirs(CLAIM_FOLDER, exist_ok=True)
    path = os.path.join(CLAIM_FOLDER, str(port))
    try:
        if time.time() - os.stat(path).st_mtime < CLAIM_SECONDS:
            return False
        os.unlink(path)
    except FileNotFoundError:
        pass
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
        return True
    except FileExistsError:
        return False


def _bindable(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def free_ports(count):
    chosen = []
    while len(chosen) < count:
        port = _random.randrange(LOW, HIGH)
        if port not in chosen and _bindable(port) and _claim(port):
            chosen.append(port)
    return chosen
